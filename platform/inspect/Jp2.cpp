// JPEG 2000 (JP2 boxes around a codestream, or a raw codestream): boxes, the
// image header and the codestream's size and tiles.
#include <algorithm>
#include <cstring>

#include "Formats.h"

namespace mv::inspect {
namespace {

QString tooManyComponents() { return QStringLiteral("JPEG 2000 pictures of more than four components are not supported."); }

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
