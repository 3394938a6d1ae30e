// TIFF and BigTIFF: one directory walker for the structure check, the
// orientation tag and the EXIF blocks of JPEG and PNG files.
#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "../ImageFile.h"
#include "Formats.h"

namespace mv::inspect {
namespace {

struct Entry {
  unsigned tag = 0, type = 0;
  std::uint64_t count = 0;
  std::size_t field = 0;    // where the value field sits in the directory
  std::size_t valueAt = 0;  // where the values are: in the field, or where it points
  bool inFile = true;       // the values lie inside the file
};

// Bytes per value of each field type; 0 for types readers skip.
unsigned typeSize(unsigned type) {
  static const unsigned kSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  return type < sizeof kSize / sizeof kSize[0] ? kSize[type] : 0;
}

class Walker {
 public:
  // The header: byte order, classic (42, 4-byte offsets) or BigTIFF (43,
  // 8-byte offsets). EXIF blocks are classic TIFF only.
  static std::optional<Walker> open(Bytes b, bool allowBig) {
    if (!b.has(0, 8)) return std::nullopt;
    if (b.startsWith(0, "II", 2))
      b.little = true;
    else if (b.startsWith(0, "MM", 2))
      b.little = false;
    else
      return std::nullopt;
    Walker w;
    w.b_ = b;
    const unsigned version = b.u16(2);
    if (version == 42) {
      w.first_ = b.u32(4);
    } else if (version == 43 && allowBig) {
      if (!b.has(0, 16) || b.u16(4) != 8 || b.u16(6) != 0) return std::nullopt;
      w.big_ = true;
      w.first_ = b.u64(8);
    } else {
      return std::nullopt;
    }
    return w;
  }

  const Bytes& bytes() const { return b_; }
  bool big() const { return big_; }

  // The entries of the first directory; nullopt when the directory does not
  // fit in the data.
  std::optional<std::vector<Entry>> firstDirectory() const {
    const std::size_t countSize = big_ ? 8 : 2, entrySize = big_ ? 20 : 12, fieldSize = big_ ? 8 : 4;
    if (!b_.has64(first_, countSize)) return std::nullopt;
    const std::size_t at = std::size_t(first_);
    const std::uint64_t count = big_ ? b_.u64(at) : b_.u16(at);
    if (count > (b_.n - at - countSize) / entrySize) return std::nullopt;
    std::vector<Entry> entries;
    entries.reserve(std::size_t(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::size_t e = at + countSize + std::size_t(i) * entrySize;
      Entry entry;
      entry.tag = b_.u16(e);
      entry.type = b_.u16(e + 2);
      entry.count = big_ ? b_.u64(e + 4) : b_.u32(e + 4);
      entry.field = e + (big_ ? 12 : 8);
      const unsigned size = typeSize(entry.type);
      if (size == 0) {
        entry.inFile = false;
        entries.push_back(entry);
        continue;
      }
      // count <= n keeps count * size from overflowing.
      if (entry.count > b_.n || entry.count * size > fieldSize) {
        const std::uint64_t offset = big_ ? b_.u64(entry.field) : b_.u32(entry.field);
        entry.inFile = entry.count <= b_.n && b_.has64(offset, entry.count * size);
        entry.valueAt = entry.inFile ? std::size_t(offset) : 0;
      } else {
        entry.valueAt = entry.field;
      }
      entries.push_back(entry);
    }
    return entries;
  }

  // The i-th value of an integer field (BYTE, SHORT, LONG, LONG8, IFD), or
  // nullopt for other types or values outside the file.
  std::optional<std::uint64_t> value(const Entry& e, std::uint64_t i = 0) const {
    if (!e.inFile || i >= e.count) return std::nullopt;
    const std::size_t at = e.valueAt + std::size_t(i) * typeSize(e.type);
    switch (e.type) {
      case 1: return b_.u8(at);
      case 3: return b_.u16(at);
      case 4:
      case 13: return b_.u32(at);
      case 16:
      case 18: return b_.u64(at);
      default: return std::nullopt;
    }
  }

 private:
  Bytes b_;
  bool big_ = false;
  std::uint64_t first_ = 0;
};

const Entry* find(const std::vector<Entry>& entries, unsigned tag) {
  for (const Entry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

int orientationOf(const Walker& w, const std::vector<Entry>& entries) {
  const Entry* e = find(entries, 274);
  if (!e || (e->type != 3 && e->type != 4)) return 1;
  const auto v = w.value(*e);
  return v && *v >= 1 && *v <= 8 ? int(*v) : 1;
}

// New-style LZW (what every writer since 1991 writes): walks the codes of one
// strip or tile without producing its bytes, and gives how many bytes it
// would decode to; nullopt for a code the table can not hold or a stream
// that does not start with a clear code. Old-style LZW is not walked.
std::optional<std::uint64_t> lzwDecodedSize(const Bytes& s) {
  if (s.n >= 2 && s.u8(0) == 0 && (s.u8(1) & 1)) return UINT64_MAX;
  std::vector<std::uint32_t> length(4096, 0);
  std::uint64_t total = 0;
  std::uint32_t bits = 0;  // the next unread bits, most significant first
  unsigned have = 0;       // how many of them
  std::size_t at = 0;
  unsigned width = 9, next = 258;
  int previous = -1;
  bool first = true;
  for (;;) {
    while (have < width) {
      if (at >= s.n) return total;  // no end code: as far as it goes
      bits = (bits << 8) | s.u8(at++);
      have += 8;
    }
    const unsigned code = (bits >> (have - width)) & ((1u << width) - 1);
    have -= width;
    if (first && code != 256) return std::nullopt;
    first = false;
    if (code == 257) return total;
    if (code == 256) {
      width = 9;
      next = 258;
      previous = -1;
      continue;
    }
    std::uint32_t len;
    if (code < 256)
      len = 1;
    else if (code < next)
      len = length[code];
    else if (code == next && previous >= 0)
      len = (previous < 256 ? 1 : length[std::size_t(previous)]) + 1;
    else
      return std::nullopt;
    total += len;
    if (previous >= 0 && next < 4096) {
      length[next] = (previous < 256 ? 1 : length[std::size_t(previous)]) + 1;
      ++next;
    }
    previous = int(code);
    // libtiff widens one code early.
    if (next + 1 >= (1u << width) && width < 12) ++width;
  }
}

}  // namespace

int tiffStructureOrientation(const Bytes& b) {
  const auto w = Walker::open(b, false);
  if (!w) return 1;
  const auto entries = w->firstDirectory();
  return entries ? orientationOf(*w, *entries) : 1;
}

// Every field's values must lie inside the file; tiles must not ask for
// buffers far beyond the picture; layouts the decoder shows wrongly are
// refused; strips the decoder would make up are noted.
void inspectTiff(const Bytes& b, ImageInspection& r) {
  const auto w = Walker::open(b, true);
  const auto entries = w ? w->firstDirectory() : std::nullopt;
  if (!entries) {
    r.refusal = damaged();
    return;
  }
  for (const Entry& e : *entries)
    if (typeSize(e.type) != 0 && !e.inFile) {
      r.refusal = damaged();  // values that claim more than the file holds
      return;
    }
  auto first = [&](unsigned tag, std::uint64_t fallback) -> std::uint64_t {
    const Entry* e = find(*entries, tag);
    const auto v = e ? w->value(*e) : std::nullopt;
    return v ? *v : fallback;
  };
  const bool haveWidth = find(*entries, 256) && w->value(*find(*entries, 256));
  const bool haveHeight = find(*entries, 257) && w->value(*find(*entries, 257));
  if (!haveWidth || !haveHeight) return;  // the decoder refuses it
  const std::uint64_t width = first(256, 0), height = first(257, 0);
  r.width = (long long)std::min<std::uint64_t>(width, INT_MAX);
  r.height = (long long)std::min<std::uint64_t>(height, INT_MAX);

  // Orientation, and where its value sits: the decoder is handed the file
  // marked top-left, so that the whole orientation is applied once after
  // decoding whatever path the decoder takes (libtiff applies part of it on
  // some paths and not on others).
  r.orientation = orientationOf(*w, *entries);
  if (r.orientation != 1) {
    const Entry* e = find(*entries, 274);
    QByteArray one(int(typeSize(e->type)), '\0');
    one[w->bytes().little ? 0 : one.size() - 1] = 1;
    r.patches.push_back({e->valueAt, one});
  }

  // Beyond our limits the picture is refused as too large; the sums below
  // then stay far from overflowing.
  if (width > std::uint64_t(kMaxImageSide) || height > std::uint64_t(kMaxImageSide) || width == 0 || height == 0)
    return;
  const std::uint64_t bits = first(258, 1), samples = first(277, 1), planar = first(284, 1),
                      compression = first(259, 1), photometric = first(262, 1);
  if (bits == 0 || bits > 64 || samples == 0 || samples > 64) {
    r.refusal = damaged();
    return;
  }
  // OpenCV reads samples of more than 8 bits straight from the strips as
  // interleaved pixels: separate planes, or a sample count it has no
  // picture type for, would show as scrambled or leftover memory.
  if (bits > 8 && samples > 1 && planar == 2) {
    r.refusal = QStringLiteral("TIFF files with separate colour planes of more than 8 bits are not supported.");
    return;
  }
  if (bits > 8 && samples > 4) {
    r.refusal = QStringLiteral("TIFF files with more than four samples per pixel are not supported.");
    return;
  }

  // Alpha: OpenCV hands on the file's samples as they are, except on its
  // 8-bit path (libtiff's RGBA reader), which premultiplies unassociated
  // alpha. Marked associated, the samples pass unchanged there too; whether
  // they still need premultiplying is said here.
  if (const Entry* extra = find(*entries, 338); extra && samples > 1 && w->value(*extra)) {
    const std::uint64_t kind = *w->value(*extra);
    r.alphaPremultiplied = kind != 2;
    if (kind == 2 && bits <= 8 && extra->type == 3) {
      QByteArray associated(2, '\0');
      associated[w->bytes().little ? 0 : 1] = 1;
      r.patches.push_back({extra->valueAt, associated});
    }
  }

  const std::uint64_t tileWidth = first(322, 0), tileHeight = first(323, 0);
  const bool tiled = find(*entries, 322) || find(*entries, 323);
  const std::uint64_t pixelBytes = (bits * (planar == 2 ? 1 : samples) + 7) / 8;
  if (tiled) {
    // No tile is ever larger than the largest picture by more than a tile's
    // rounding (tile sides are multiples of 16).
    if (tileWidth == 0 || tileHeight == 0 || tileWidth > 65536 || tileHeight > 65536) {
      r.refusal = damaged();
      return;
    }
    const std::uint64_t tile = tileWidth * tileHeight * pixelBytes;
    const std::uint64_t picture = width * height * pixelBytes;
    if (tile > std::max<std::uint64_t>(4 * picture, 16u << 20)) {
      r.refusal = damaged();
      return;
    }
  }

    // Strips or tiles: the data each one needs, whether it is in the file, for
  // LZW whether its codes decode to that much, for deflate whether it starts
  // as a zlib stream.
  const Entry* offsets = find(*entries, tiled ? 324 : 273);
  const Entry* counts = find(*entries, tiled ? 325 : 279);
  if (!offsets || !counts) return;
  const std::uint64_t rowsPerStrip = std::min<std::uint64_t>(std::max<std::uint64_t>(first(278, height), 1), height);
  const std::uint64_t stripsPerPlane = tiled ? 0 : (height + rowsPerStrip - 1) / rowsPerStrip;
  const std::uint64_t rowBytes = (width * bits * (planar == 2 ? 1 : samples) + 7) / 8;
  const std::uint64_t chunks = std::min(offsets->count, counts->count);
  for (std::uint64_t i = 0; i < chunks; ++i) {
    const auto at = w->value(*offsets, i), size = w->value(*counts, i);
    if (!at || !size) return;
    std::uint64_t needed;
    if (tiled) {
      needed = ((tileWidth * bits * (planar == 2 ? 1 : samples) + 7) / 8) * tileHeight;
    } else {
      const std::uint64_t strip = i % stripsPerPlane;
      needed = std::min(rowsPerStrip, height - strip * rowsPerStrip) * rowBytes;
    }
    if (*size == 0 || !b.has64(*at, *size)) {
      r.dataLost = true;  // a strip the file does not hold
      continue;
    }
    if (photometric == 6) continue;  // subsampled: sizes not walked
    if (compression == 1 && *size < needed) {
      r.dataLost = true;
    } else if (compression == 5) {
      const auto decoded = lzwDecodedSize(b.sub(std::size_t(*at), std::size_t(*size)));
      if (!decoded || *decoded < needed) r.dataLost = true;
    } else if (compression == 8 || compression == 32946) {
      // Deflate: a zlib stream header (method 8, check bits) or nothing.
      const Bytes s = b.sub(std::size_t(*at), std::size_t(*size));
      if (s.n < 2 || (s.u8(0) & 0x0F) != 8 || (s.u8(0) >> 4) > 7 || s.be16(0) % 31 != 0) r.dataLost = true;
    }
  }
}

}  // namespace mv::inspect
