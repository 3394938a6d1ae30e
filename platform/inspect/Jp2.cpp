// JPEG 2000 (JP2 boxes around a codestream, or a raw codestream): boxes, the
// image header and the codestream's size and tiles.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Formats.h"

namespace mv::inspect {
namespace {

QString tooManyComponents() { return QStringLiteral("JPEG 2000 pictures of more than four components are not supported."); }

// How a component is coded (COD, COC): its decomposition levels, its
// code-blocks' sides and each resolution's precincts' sides, as powers of two.
struct CodingStyle {
  unsigned levels = 5, blockWidth = 6, blockHeight = 6;
  unsigned precinctWidth[33], precinctHeight[33];
  CodingStyle() { std::fill_n(precinctWidth, 33, 15u), std::fill_n(precinctHeight, 33, 15u); }
};

// The style in a COD or COC segment's parameters (from the levels on), or
// false when they do not fit or are out of range.
bool readStyle(const Bytes& s, std::size_t at, bool precincts, CodingStyle& style) {
  if (!s.has(at, 5)) return false;
  style.levels = s.u8(at);
  style.blockWidth = (s.u8(at + 1) & 0x0F) + 2u;
  style.blockHeight = (s.u8(at + 2) & 0x0F) + 2u;
  if (style.levels > 32) return false;
  for (unsigned r = 0; r <= style.levels; ++r) {
    unsigned w = 15, h = 15;
    if (precincts) {
      if (!s.has(at + 5 + r, 1)) return false;
      w = s.u8(at + 5 + r) & 0x0F, h = s.u8(at + 5 + r) >> 4;
    }
    style.precinctWidth[r] = w, style.precinctHeight[r] = h;
  }
  return true;
}

// About how many code-blocks and precincts the decoder keeps for a component
// of w x h samples in this style: each takes some hundred bytes of its own,
// so code-blocks of a few samples (or precincts of one) cost far more than
// the samples.
double codingUnits(const CodingStyle& style, double w, double h) {
  double units = 0;
  for (unsigned r = 0; r <= style.levels; ++r) {
    const double scale = std::ldexp(1.0, -int(style.levels - r));
    const double rw = std::ceil(w * scale), rh = std::ceil(h * scale);
    const unsigned pw = style.precinctWidth[r], ph = style.precinctHeight[r];
    // Below the lowest resolution, a precinct holds code-blocks of half its sides.
    const unsigned bw = std::min(style.blockWidth, r ? (pw ? pw - 1 : 0) : pw);
    const unsigned bh = std::min(style.blockHeight, r ? (ph ? ph - 1 : 0) : ph);
    const double bands = r ? 3 : 1, bandW = r ? std::ceil(rw / 2) : rw, bandH = r ? std::ceil(rh / 2) : rh;
    units += bands * (std::ceil(bandW / std::ldexp(1.0, int(bw))) + 1) * (std::ceil(bandH / std::ldexp(1.0, int(bh))) + 1);
    units += (std::ceil(rw / std::ldexp(1.0, int(pw))) + 1) * (std::ceil(rh / std::ldexp(1.0, int(ph))) + 1);
  }
  return units;
}

// The finest coding style of each component anywhere in the codestream: in
// the main header and in every tile-part header (COD for every component,
// COC for one). Walks the markers only, tile-parts by their lengths, so it
// takes time in the headers' size.
void finestStyles(const Bytes& box, std::size_t at, unsigned components, CodingStyle* finest) {
  auto take = [&](const Bytes& seg, unsigned marker) {
    CodingStyle style;
    int component = -1;
    if (marker == 0xFF52) {  // COD: Scod, progression, layers, transform, then the style
      if (seg.n < 12 || !readStyle(seg, 7, seg.u8(2) & 1, style)) return;
    } else if (marker == 0xFF53) {  // COC: the component, Scoc, then the style
      if (seg.n < 9 || seg.u8(2) >= components || !readStyle(seg, 4, seg.u8(3) & 1, style)) return;
      component = seg.u8(2);
    } else {
      return;
    }
    // Finer: more units in a picture of the largest side.
    for (unsigned c = 0; c < components; ++c)
      if ((component < 0 || unsigned(component) == c) &&
          codingUnits(style, 32768, 32768) > codingUnits(finest[c], 32768, 32768))
        finest[c] = style;
  };
  // The markers of a header up to `end` (SOT or SOD); where they stop.
  auto header = [&](std::size_t from, unsigned end) -> std::size_t {
    while (box.has(from, 4) && box.u8(from) == 0xFF && box.be16(from) != end) {
      const std::size_t length = box.be16(from + 2);
      if (length < 2 || !box.has(from + 2, length)) return box.n;
      take(box.sub(from + 2, length), box.be16(from));
      from += 2 + length;
    }
    return from;
  };
  at = header(at, 0xFF90);
  // Tile-parts: SOT (its length, tile, Psot: the tile-part's bytes from SOT on), its header, its data.
  while (box.has(at, 12) && box.be16(at) == 0xFF90) {
    const std::uint32_t psot = box.be32(at + 6);
    header(at + 12, 0xFF93);
    if (psot < 14) return;  // 0: the last tile-part, to the end
    at += psot;
  }
}

// A codestream: SOC, then SIZ with the sizes, offsets, tile sizes and
// components. The codestream may be cut off (no end marker): data is lost.
void inspectCodestream(const Bytes& box, ImageInspection& r) {
  const std::size_t size = box.n;
  if (size < 4 + 38 || box.be16(0) != 0xFF4F || box.be16(2) != 0xFF51) {
    r.refusal = damaged();
    return;
  }
  const Bytes siz = box.sub(6, box.n - 6);
  const long long xs = siz.be32(2), ys = siz.be32(6), xo = siz.be32(10),
                  yo = siz.be32(14), tx = siz.be32(18), ty = siz.be32(22),
                  txo = siz.be32(26), tyo = siz.be32(30);
  const unsigned components = siz.be16(34);
  if (xs <= xo || ys <= yo || tx < 1 || ty < 1 || txo > xo || tyo > yo || components < 1) {
    r.refusal = damaged();
    return;
  }
  if (components > 4) {
    r.refusal = tooManyComponents();
    return;
  }
  r.width = std::max(r.width, xs - xo);
  r.height = std::max(r.height, ys - yo);
  // Each count is below 2^32, and the product is taken only when both
  // are below the bound.
  const unsigned long long across = (unsigned long long)((xs - txo + tx - 1) / tx),
                           down = (unsigned long long)((ys - tyo + ty - 1) / ty), room = size / 14;
  if (across > room || down > room || across * down > room) {
    r.refusal = damaged();
    return;
  }
  // What the decoder keeps of code-blocks and precincts stays within a
  // fixed room plus two bytes a sample.
  CodingStyle finest[4];
  finestStyles(box, 4 + std::size_t(box.be16(4)), components, finest);  // after SIZ
  const double w = double(xs - xo), h = double(ys - yo);
  double units = 0;
  for (unsigned c = 0; c < components; ++c) units += codingUnits(finest[c], w, h) + double(across * down) * 64;
  if (units * 256 > double(64u << 20) + 8 * w * h) {
    r.refusal = QStringLiteral("JPEG 2000 pictures coded in blocks this small are not supported.");
    return;
  }
  if (box.be16(size - 2) != 0xFFD9) r.dataLost = true;  // no end of codestream
}

}  // namespace

// Boxes must fit in the file (the codestream may be cut off), at most four
// components, and no more tiles than the codestream has room for (each tile
// needs a tile-part header). A raw codestream, without the boxes around it
// (as some programs write .jp2 files), is walked as a codestream box.
void inspectJp2(const Bytes& b, ImageInspection& r) {
  if (b.startsWith(0, "\xFF\x4F\xFF\x51", 4)) {
    inspectCodestream(b, r);
    return;
  }
  const std::uint8_t* d = b.d;
  const std::size_t n = b.n;
  std::size_t pos = 12;
  while (pos + 8 <= n) {
    unsigned long long length = b.be32(pos);
    std::size_t header = 8;
    if (length == 1) {
      if (pos + 16 > n) {
        r.refusal = damaged();
        return;
      }
      length = (std::uint64_t(b.be32(pos + 8)) << 32) | b.be32(pos + 12);
      header = 16;
    } else if (length == 0) {
      length = n - pos;
    }
    if (length < header) {
      r.refusal = damaged();
      return;
    }
    const bool codestream = std::memcmp(d + pos + 4, "jp2c", 4) == 0;
    if (length > n - pos) {
      if (!codestream) {
        r.refusal = damaged();
        return;
      }
      length = n - pos;
      r.dataLost = true;
    }
    const Bytes box = b.sub(pos + header, std::size_t(length) - header);
    const std::size_t size = std::size_t(length) - header;
    if (std::memcmp(d + pos + 4, "jp2h", 4) == 0) {
      // The image header box sits first in the header box: height, width, components.
      if (size >= 22 && box.startsWith(4, "ihdr", 4)) {
        r.height = std::max<long long>(r.height, box.be32(8));
        r.width = std::max<long long>(r.width, box.be32(12));
        if (box.be16(16) > 4) {
          r.refusal = tooManyComponents();
          return;
        }
      }
      // A colour box of an enumerated colour space: CMYK (12) is not
      // converted by the decoder.
      for (std::size_t at = 0; at + 8 <= size;) {
        const std::size_t inner = box.be32(at);
        if (inner < 8 || inner > size - at) break;
        if (inner >= 15 && box.startsWith(at + 4, "colr", 4) && box.u8(at + 8) == 1 && box.be32(at + 11) == 12) {
          r.refusal = QStringLiteral("CMYK JPEG 2000 pictures are not supported.");
          return;
        }
        at += inner;
      }
    } else if (codestream) {
      inspectCodestream(box, r);
      if (!r.refusal.isEmpty()) return;
    }
    pos += std::size_t(length);
  }
}

}  // namespace mv::inspect
