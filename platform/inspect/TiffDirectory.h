#pragma once
// The TIFF directory walker shared by the structure check (Tiff.cpp) and the
// rebuild in contiguous strips (TiffRebuild.cpp), and the one LZW decoder
// both use.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>

#include "Bytes.h"

namespace mv::inspect {

struct Entry {
  unsigned tag = 0, type = 0;
  std::uint64_t count = 0;
  std::size_t field = 0;    // where the value field sits in the directory
  std::size_t valueAt = 0;  // where the values are: in the field, or where it points
  bool inFile = true;       // the values lie inside the file
};

// The most bytes LZW data can decode to, per byte of codes: a code stands for
// at most one byte more than the longest string before it, so for fewer than
// 4096 bytes, and takes at least 9 bits. Generous on purpose: a picture
// announced beyond it can not be in the file, and one below it is within its
// own budget anyway.
inline constexpr std::uint64_t kLzwMostBytesPerByte = 4096 * 8 / 9;

// Bytes per value of each field type; 0 for types readers skip.
inline unsigned typeSize(unsigned type) {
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

inline const Entry* find(const std::vector<Entry>& entries, unsigned tag) {
  for (const Entry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// New-style LZW (what every writer since 1991 writes) of one strip or tile,
// decoded a piece at a time: into a buffer, or only counted. Old-style LZW,
// a stream that does not start with a clear code, and a code the table can
// not hold end the data (broken() then says so); data without an end code
// ends where the bytes do.
class Lzw {
 public:
  // `writes`: read() is given somewhere to put the bytes; otherwise it only
  // counts them, without making the strings.
  Lzw(const Bytes& s, bool writes);

  // Up to n more bytes, into out when writing; fewer only where the data ends.
  std::size_t read(std::uint8_t* out, std::size_t n);
  bool broken() const { return broken_; }

 private:
  bool nextCode();  // the next code's string: its length, and its bytes when writing

  Bytes s_;
  bool writes_;
  bool done_ = false, broken_ = false, first_ = true;
  std::size_t at_ = 0;
  std::uint32_t bits_ = 0;  // the next unread bits, most significant first
  unsigned have_ = 0;       // how many of them
  unsigned width_ = 9, next_ = 258;
  int previous_ = -1;
  // The table (entries up to next_ are set before they are read) and the
  // current code's string, when writing.
  std::array<std::uint16_t, 4096> prefix_, length_;
  std::array<std::uint8_t, 4096> last_, head_;  // a string's last and first bytes
  std::array<std::uint8_t, 4096> string_;
  std::size_t stringLength_ = 0, stringAt_ = 0;
};

// The layout a TIFF is made again in (see TiffRebuild.cpp): the file's own
// samples interleaved (grey and alpha as RGBA), uncompressed, in strips.
struct TiffLayout {
  std::uint64_t width, height, bits, samples, planar;
  bool tiled;
  std::uint64_t tileWidth, tileHeight, rowsPerStrip;
  bool greyToRgb;  // grey and alpha become RGBA
  bool associate;  // ExtraSamples marked associated (see the alpha note in inspectTiff)
  std::uint64_t compression, predictor;  // 1 (none), 5 (LZW), 8 or 32946 (deflate); predictor 1 or 2
};

// The same picture as the TIFF `b` (whose first directory the layout was
// read from), made again in `layout`, in one buffer sized before it is
// filled: `bytes` is empty when that would take more than `budget` bytes
// (overBudget), or more than the file's data can decode to. lost: chunks or
// rows the file does not hold, made black.
struct TiffRemake {
  QByteArray bytes;
  bool overBudget = false;
  bool lost = false;
};
TiffRemake tiffRemade(const Bytes& b, const TiffLayout& layout, std::uint64_t budget);

}  // namespace mv::inspect
