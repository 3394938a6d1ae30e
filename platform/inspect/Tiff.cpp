// TIFF and BigTIFF: one directory walker for the structure check, the
// orientation tag and the EXIF blocks of JPEG and PNG files.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include <zlib.h>

#include "../ImageFile.h"
#include "../TiffDecoder.h"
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


// --- The same picture as one contiguous, uncompressed, stripped TIFF -------
//
// Some layouts of uncompressed data the decoder reads wrongly although they
// are valid: it reads samples of more than 8 bits straight from the strips as
// interleaved pixels, so separate planes show scrambled (or as memory it never
// filled); it reads 8-bit tiles through libtiff's RGBA tile reader, which,
// reading from memory rather than from a mapped file, fails on every
// uncompressed tile whose byte count is not a multiple of 1 kB ("Invalid tile
// byte count for tile 0. Expected 768, got 1024": libtiff 4.5 rounds its read
// buffer up to 1 kB and then takes the buffer's size for the tile's); and it
// shows grey with alpha as grey alone. For these the walk makes the file again in the layout the decoder
// does read: the samples interleaved (grey and alpha as RGBA), in strips, the
// directory's other fields copied, the same byte order and offset size.

struct Layout {
  std::uint64_t width, height, bits, samples, planar;
  bool tiled;
  std::uint64_t tileWidth, tileHeight, rowsPerStrip;
  bool greyToRgb;  // grey and alpha become RGBA
  bool associate;  // ExtraSamples marked associated (see the alpha note in inspectTiff)
  std::uint64_t compression, predictor;  // 1 (none), 5 (LZW), 8 or 32946 (deflate); predictor 1 or 2
};

// New-style LZW data (see lzwDecodedSize()) decoded to at most `limit` bytes:
// as much as the codes hold, up to their end or the first code that breaks.
std::vector<std::uint8_t> lzwDecoded(const Bytes& s, std::size_t limit) {
  std::vector<std::uint8_t> out;
  if (s.n >= 2 && s.u8(0) == 0 && (s.u8(1) & 1)) return out;  // old-style
  std::vector<std::uint16_t> prefix(4096, 0);
  std::vector<std::uint8_t> last(4096, 0), head(4096, 0);  // a string's last and first bytes
  std::vector<std::uint32_t> length(4096, 0);
  for (unsigned c = 0; c < 256; ++c) last[c] = head[c] = std::uint8_t(c), length[c] = 1;
  out.reserve(std::min<std::size_t>(limit, s.n * 4));
  std::uint32_t bits = 0;
  unsigned have = 0, width = 9, next = 258;
  std::size_t at = 0;
  int previous = -1;
  bool first = true;
  auto put = [&](unsigned code) {  // the string, written from its last byte back
    const std::size_t start = out.size(), end = start + length[code];
    out.resize(end);
    for (std::size_t i = end; i-- > start; code = prefix[code]) out[i] = last[code];
  };
  while (out.size() < limit) {
    while (have < width && at < s.n) {
      bits = (bits << 8) | s.u8(at++);
      have += 8;
    }
    if (have < width) break;
    const unsigned code = (bits >> (have - width)) & ((1u << width) - 1);
    have -= width;
    if (first && code != 256) break;
    first = false;
    if (code == 257) break;
    if (code == 256) {
      width = 9;
      next = 258;
      previous = -1;
      continue;
    }
    if (previous < 0) {
      if (code >= 256) break;
      put(code);
    } else if (code < next || (code == next && next < 4096)) {
      if (next < 4096) {
        prefix[next] = std::uint16_t(previous);
        last[next] = code < next ? head[code] : head[previous];
        head[next] = head[previous];
        length[next] = length[std::size_t(previous)] + 1;
        ++next;
      }
      put(code);
    } else {
      break;
    }
    previous = int(code);
    if (next + 1 >= (1u << width) && width < 12) ++width;  // libtiff widens one code early
  }
  out.resize(std::min(out.size(), limit));
  return out;
}

// Deflate data (a zlib stream) inflated to at most `limit` bytes: as much as
// the stream holds, up to where it ends or breaks.
std::vector<std::uint8_t> inflated(const Bytes& s, std::size_t limit) {
  std::vector<std::uint8_t> out(limit);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  z.next_in = const_cast<Bytef*>(s.d);
  z.avail_in = uInt(std::min<std::size_t>(s.n, UINT_MAX));
  z.next_out = out.data();
  z.avail_out = uInt(std::min<std::size_t>(limit, UINT_MAX));
  inflate(&z, Z_FINISH);
  out.resize(limit - z.avail_out);
  inflateEnd(&z);
  return out;
}

// Undoes horizontal differencing (predictor 2) in rows of `rowBytes`: each
// sample of `bytes` bytes (in the file's byte order) is the sum of the ones
// `samples` before it in its row.
void undoDifferencing(std::vector<std::uint8_t>& d, std::uint64_t rowBytes, std::uint64_t samples, unsigned bytes,
                      bool little) {
  const std::uint64_t step = samples * bytes;
  auto get = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (unsigned k = 0; k < bytes; ++k) v |= std::uint32_t(d[at + k]) << (8 * (little ? k : bytes - 1 - k));
    return v;
  };
  auto set = [&](std::size_t at, std::uint32_t v) {
    for (unsigned k = 0; k < bytes; ++k) d[at + k] = std::uint8_t(v >> (8 * (little ? k : bytes - 1 - k)));
  };
  for (std::uint64_t row = 0; row < d.size(); row += rowBytes) {
    const std::uint64_t end = std::min<std::uint64_t>(d.size(), row + rowBytes) / bytes * bytes;
    for (std::uint64_t at = row + step; at + bytes <= end; at += bytes)
      set(std::size_t(at), get(std::size_t(at)) + get(std::size_t(at - step)));
  }
}

// Fields not copied: the layout of the data (written anew), what points
// elsewhere in the old file, and what only compressed data uses.
bool copiedField(const Entry& e, const Layout& l) {
  switch (e.tag) {
    case 259: case 273: case 274: case 278: case 279: case 284: case 288: case 289: case 317: case 322: case 323:
    case 324: case 325: case 330: case 347: case 34665: case 34853: case 40965:
      return false;
    case 258: case 262: case 277: case 339: case 340: case 341:
      return !l.greyToRgb;
    default:
      return typeSize(e.type) != 0 && e.type != 13 && e.type != 18;
  }
}

struct OutField {
  unsigned tag, type;
  std::uint64_t count;
  QByteArray value;  // count values in the file's byte order
};

// Empty when the picture can not be made within the file's size (once more
// for grey made RGBA): a layout the decoder reads needs no more bytes than
// the file's own, unless chunks are missing. *lost: chunks or rows the file
// does not hold, made black.
QByteArray contiguousStrips(const Walker& w, const std::vector<Entry>& entries, const Layout& l, const Entry& offsets,
                            const Entry& counts, bool* lost) {
  const bool deflated = l.compression != 1;  // or LZW
  const Bytes& b = w.bytes();
  const std::uint64_t bytesPerSample = l.bits / 8;  // when the samples are whole bytes
  const std::uint64_t planes = l.planar == 2 ? l.samples : 1, perPlane = l.planar == 2 ? 1 : l.samples;
  const std::uint64_t outSamples = l.greyToRgb ? 4 : l.samples;
  const std::uint64_t planeRow = (l.width * l.bits * perPlane + 7) / 8;
  const std::uint64_t outRow = (l.width * l.bits * outSamples + 7) / 8;
  const std::uint64_t total = outRow * l.height;
  // Deflate makes at most 1032 bytes of one, LZW less than 2048 (a code of
  // 9 to 12 bits adds at most one byte to the longest string so far, and
  // there are at most 3838 before the table is full); uncompressed, the file
  // holds the picture's samples.
  const std::uint64_t ratio = l.compression == 1 ? 1 : l.compression == 5 ? 2048 : 1032;
  if (total > b.n * (l.greyToRgb ? 2 : 1) * ratio) return {};
  const std::uint64_t chunkRow = l.tiled ? (l.tileWidth * l.bits * perPlane + 7) / 8 : planeRow;
  const std::uint64_t across = l.tiled ? (l.width + l.tileWidth - 1) / l.tileWidth : 1;
  const std::uint64_t down = l.tiled ? (l.height + l.tileHeight - 1) / l.tileHeight
                                     : (l.height + l.rowsPerStrip - 1) / l.rowsPerStrip;
  const std::uint64_t chunkRows = l.tiled ? l.tileHeight : l.rowsPerStrip;

  // The header, the pixels, then the directory: the pixels are put in place.
  const bool little = b.little, big = w.big();
  const std::uint64_t header = big ? 16 : 8;
  QByteArray out(qsizetype(header + total), '\0');
  std::uint8_t* const pixels = reinterpret_cast<std::uint8_t*>(out.data()) + header;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(planeRow));
  // The data of chunk i as far as the file holds it; compressed chunks are
  // decoded once (a row of tiles at a time) into slot `slot`.
  struct Inflated {
    std::uint64_t index = UINT64_MAX;
    std::vector<std::uint8_t> data;
  };
  std::vector<Inflated> cache(deflated ? std::size_t(across) : 0);
  auto chunk = [&](std::uint64_t i, std::uint64_t slot) -> Bytes {
    const auto at = w.value(offsets, i), size = w.value(counts, i);
    if (!at || !size || *at > b.n) return {};
    const Bytes raw = b.sub(std::size_t(*at), std::size_t(std::min(*size, b.n - *at)));
    if (!deflated) return raw;
    Inflated& c = cache[std::size_t(slot)];
    if (c.index != i) {
      c.index = i;
      const std::size_t limit = std::size_t(chunkRows * chunkRow);
      c.data = l.compression == 5 ? lzwDecoded(raw, limit) : inflated(raw, limit);
      if (l.predictor == 2) undoDifferencing(c.data, chunkRow, perPlane, unsigned(bytesPerSample), b.little);
    }
    return Bytes{c.data.data(), c.data.size(), b.little};
  };
  // Copies len bytes at `from` in chunk i to dst; what the chunk or the file
  // does not hold stays black.
  auto copy = [&](std::uint64_t i, std::uint64_t slot, std::uint64_t from, std::uint8_t* dst, std::uint64_t len) {
    const Bytes c = chunk(i, slot);
    const std::uint64_t got = from < c.n ? std::min(len, c.n - from) : 0;
    if (got > 0) std::memcpy(dst, c.d + from, std::size_t(got));
    std::memset(dst + got, 0, std::size_t(len - got));
    if (got < len) *lost = true;
  };
  for (std::uint64_t p = 0; p < planes; ++p)
    for (std::uint64_t y = 0; y < l.height; ++y) {
      const std::uint64_t first = p * across * down + (y / chunkRows) * across, inChunk = (y % chunkRows) * chunkRow;
      for (std::uint64_t t = 0; t < across; ++t) {
        const std::uint64_t x = t * chunkRow;
        copy(first + t, t, inChunk, row.data() + x, std::min(chunkRow, planeRow - x));
      }
      std::uint8_t* const dst = pixels + y * outRow;
      if (planes == 1 && !l.greyToRgb) {
        std::memcpy(dst, row.data(), std::size_t(planeRow));
        continue;
      }
      // Sample s of each pixel (of plane p, or of the row) to its place.
      for (std::uint64_t x = 0; x < l.width; ++x)
        for (std::uint64_t k = 0; k < perPlane; ++k) {
          const std::uint64_t s = planes == 1 ? k : p;
          const std::uint8_t* src = row.data() + (x * perPlane + k) * bytesPerSample;
          // Grey goes to red, green and blue; alpha last.
          const std::uint64_t firstOut = l.greyToRgb ? (s == 0 ? 0 : 3) : s;
          const std::uint64_t lastOut = l.greyToRgb && s == 0 ? 2 : firstOut;
          for (std::uint64_t o = firstOut; o <= lastOut; ++o)
            std::memcpy(dst + (x * outSamples + o) * bytesPerSample, src, std::size_t(bytesPerSample));
        }
    }

  // The directory: the copied fields and the new layout's, in tag order.
  auto encode = [little](std::uint64_t v, int n) {
    QByteArray out(n, '\0');
    for (int k = 0; k < n; ++k) out[little ? k : n - 1 - k] = char((v >> (8 * k)) & 0xFF);
    return out;
  };
  std::vector<OutField> fields;
  for (const Entry& e : entries) {
    if (!copiedField(e, l)) continue;
    QByteArray value(reinterpret_cast<const char*>(b.d + e.valueAt), qsizetype(e.count * typeSize(e.type)));
    if (e.tag == 338 && l.associate && e.type == 3 && e.count >= 1) value.replace(0, 2, encode(1, 2));
    fields.push_back({e.tag, e.type, e.count, value});
  }
  auto shorts = [&](unsigned tag, std::uint64_t v, std::uint64_t n) {
    QByteArray value;
    for (std::uint64_t i = 0; i < n; ++i) value += encode(v, 2);
    fields.push_back({tag, 3, n, value});
  };
  shorts(259, 1, 1);
  shorts(284, 1, 1);
  if (l.greyToRgb) {
    shorts(258, l.bits, 4);
    shorts(262, 2, 1);
    shorts(277, 4, 1);
    if (const Entry* format = find(entries, 339); format && w.value(*format)) shorts(339, *w.value(*format), 4);
  }
  // Strips of about 1 MB.
  const std::uint64_t rows = std::clamp<std::uint64_t>((1u << 20) / std::max<std::uint64_t>(outRow, 1), 1, l.height);
  const std::uint64_t strips = (l.height + rows - 1) / rows;
  const unsigned offsetType = big ? 16 : 4;
  const int offsetSize = big ? 8 : 4;
  QByteArray stripOffsets, stripCounts;
  for (std::uint64_t i = 0; i < strips; ++i) {
    stripOffsets += encode(header + i * rows * outRow, offsetSize);
    stripCounts += encode(std::min(rows, l.height - i * rows) * outRow, offsetSize);
  }
  fields.push_back({273, offsetType, strips, stripOffsets});
  fields.push_back({278, 4, 1, encode(rows, 4)});
  fields.push_back({279, offsetType, strips, stripCounts});
  std::sort(fields.begin(), fields.end(), [](const OutField& a, const OutField& c) { return a.tag < c.tag; });

  const std::uint64_t directory = (header + total + 1) / 2 * 2;
  QByteArray head(little ? "II" : "MM", 2);
  head += encode(big ? 43 : 42, 2);
  if (big) head += encode(8, 2) + encode(0, 2);
  head += encode(directory, offsetSize);
  out.replace(0, head.size(), head);
  if (out.size() % 2) out.append('\0');
  const std::uint64_t fieldSize = big ? 8 : 4;
  std::uint64_t values = directory + (big ? 8 : 2) + fields.size() * (big ? 20 : 12) + fieldSize;
  QByteArray outOfLine;
  out += encode(fields.size(), big ? 8 : 2);
  for (const OutField& f : fields) {
    out += encode(f.tag, 2) + encode(f.type, 2) + encode(f.count, int(fieldSize));
    if (std::uint64_t(f.value.size()) <= fieldSize) {
      out += f.value + QByteArray(qsizetype(fieldSize) - f.value.size(), '\0');
    } else {
      out += encode(values + std::uint64_t(outOfLine.size()), int(fieldSize));
      outOfLine += f.value;
      if (outOfLine.size() % 2) outOfLine.append('\0');
    }
  }
  out += encode(0, int(fieldSize));  // no next directory
  out += outOfLine;
  return out;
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
  // Kinds OpenCV's decoder does not read go to our reader over libtiff, or
  // are refused by name (TiffDecoder.h).
  const Entry* extras = find(*entries, 338);
  const TiffReader reader = tiffReaderFor({bits, samples, first(339, 1), photometric, planar, compression,
                                           first(317, 1), first(332, 1), extras ? extras->count : 0},
                                          &r.refusal);
  if (reader == TiffReader::Refused) return;
  r.tiffThroughLibtiff = reader == TiffReader::Libtiff;
  // Layouts the decoder reads wrongly (see contiguousStrips()): uncompressed,
  // they are made again in one it reads; otherwise separate planes of more
  // than 8 bits, or a sample count it has no picture type for, would show as
  // scrambled or leftover memory, and are refused.
  const bool planesOfWords = bits > 8 && samples > 1 && planar == 2;
  const bool tiled = find(*entries, 322) || find(*entries, 323);
  const Entry* extraSamples = find(*entries, 338);
  const bool greyAndAlpha = samples == 2 && photometric == 1 && extraSamples && w->value(*extraSamples);
  // Deflated or LZW data is decoded for the layouts the decoder shows wrongly
  // whatever the compression (its 8-bit tile reader fails only on data read
  // as it is).
  const std::uint64_t predictor = first(317, 1);
  const bool inflatable = (compression == 5 || compression == 8 || compression == 32946) && bits % 8 == 0 &&
                          (predictor == 1 || (predictor == 2 && (bits == 8 || bits == 16 || bits == 32)));
  const bool remake = !r.tiffThroughLibtiff && photometric != 6 && ((compression == 1 && (planesOfWords || (tiled && bits <= 8) || greyAndAlpha)) ||
                                           (inflatable && (planesOfWords || greyAndAlpha)));
  if (planesOfWords && !(remake && bits % 8 == 0) && !r.tiffThroughLibtiff) {
    r.refusal = QStringLiteral("TIFF files with separate colour planes of more than 8 bits are not supported.");
    return;
  }
  if (bits > 8 && samples > 4 && !r.tiffThroughLibtiff) {
    r.refusal = QStringLiteral("TIFF files with more than four samples per pixel are not supported.");
    return;
  }

  // Alpha: OpenCV hands on the file's samples as they are, except on its
  // 8-bit path (libtiff's RGBA reader), which premultiplies unassociated
  // alpha. Marked associated, the samples pass unchanged there too; whether
  // they still need premultiplying is said here.
  bool associate = false;
  if (const Entry* extra = extraSamples; extra && samples > 1 && w->value(*extra)) {
    const std::uint64_t kind = *w->value(*extra);
    r.alphaPremultiplied = kind != 2;
    associate = kind == 2 && bits <= 8 && extra->type == 3;
    if (associate) {
      QByteArray associated(2, '\0');
      associated[w->bytes().little ? 0 : 1] = 1;
      r.patches.push_back({extra->valueAt, associated});
    }
  }

  const std::uint64_t tileWidth = first(322, 0), tileHeight = first(323, 0);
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
    if (!at || !size) break;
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

  // Made again in strips: whole-byte samples, or tiles whose rows are whole
  // bytes when the samples stay as they are.
  const std::uint64_t perPlane = planar == 2 ? 1 : samples;
  if (!remake || (bits % 8 != 0 && (planar == 2 || greyAndAlpha || (tileWidth * bits * perPlane) % 8 != 0))) return;
  const Layout layout{width,        height,      bits,          samples,   planar,      tiled,      tileWidth,
                      tileHeight,   rowsPerStrip, greyAndAlpha, associate, compression, predictor};
  bool lost = false;
  try {
    r.replacement = contiguousStrips(*w, *entries, layout, *offsets, *counts, &lost);
  } catch (const std::bad_alloc&) {
    r.refusal = QStringLiteral("Not enough memory for the picture.");
    return;
  }
  if (r.replacement.isEmpty()) {
    r.refusal = damaged();
    return;
  }
  r.dataLost = r.dataLost || lost;
}

}  // namespace mv::inspect
