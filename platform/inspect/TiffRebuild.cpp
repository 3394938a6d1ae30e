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
// shows grey with alpha as grey alone. For these the file is made again in the
// layout the decoder does read: the samples interleaved (grey and alpha as
// RGBA), in strips, the directory's other fields copied, the same byte order
// and offset size.
//
// The new file is sized before anything is written to it, and filled a row
// at a time: each chunk (strip or tile) is decoded as far as the picture
// needs it, row by row, each row put in its place at once. Nothing holds a
// decoded chunk, and a chunk's rows below the picture are never decoded.
#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include <zlib.h>

#include "TiffDirectory.h"

namespace mv::inspect {

// --- LZW ----------------------------------------------------------------------

Lzw::Lzw(const Bytes& s, bool writes) : s_(s), writes_(writes) {
  if (s.n >= 2 && s.u8(0) == 0 && (s.u8(1) & 1)) done_ = broken_ = true;  // old-style
  for (unsigned c = 0; c < 256; ++c) last_[c] = head_[c] = std::uint8_t(c), length_[c] = 1, prefix_[c] = 0;
}

bool Lzw::nextCode() {
  for (;;) {
    while (have_ < width_) {
      if (at_ >= s_.n) return false;  // no end code: as far as it goes
      bits_ = (bits_ << 8) | s_.u8(at_++);
      have_ += 8;
    }
    const unsigned code = (bits_ >> (have_ - width_)) & ((1u << width_) - 1);
    have_ -= width_;
    if (first_ && code != 256) {
      broken_ = true;
      return false;
    }
    first_ = false;
    if (code == 257) return false;
    if (code == 256) {
      width_ = 9;
      next_ = 258;
      previous_ = -1;
      continue;
    }
    if (previous_ < 0) {
      if (code >= 256) {
        broken_ = true;
        return false;
      }
    } else if (code < next_ || (code == next_ && next_ < 4096)) {
      if (next_ < 4096) {
        const auto p = std::size_t(previous_);
        prefix_[next_] = std::uint16_t(p);
        last_[next_] = code < next_ ? head_[code] : head_[p];
        head_[next_] = head_[p];
        length_[next_] = std::uint16_t(length_[p] + 1);
        ++next_;
      }
    } else {
      broken_ = true;
      return false;
    }
    previous_ = int(code);
    if (next_ + 1 >= (1u << width_) && width_ < 12) ++width_;  // libtiff widens one code early
    stringLength_ = length_[code];
    stringAt_ = 0;
    if (writes_) {  // the string, written from its last byte back
      unsigned c = code;
      for (std::size_t i = stringLength_; i-- > 0; c = prefix_[c]) string_[i] = last_[c];
    }
    return true;
  }
}

std::size_t Lzw::read(std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    if (stringAt_ == stringLength_ && (done_ || !nextCode())) {
      done_ = true;
      break;
    }
    const std::size_t k = std::min(n - got, stringLength_ - stringAt_);
    if (writes_) std::memcpy(out + got, string_.data() + stringAt_, k);
    stringAt_ += k;
    got += k;
  }
  return got;
}

namespace {

// Deflate data (a zlib stream) inflated a piece at a time, up to where it
// ends or breaks.
class Inflater {
 public:
  explicit Inflater(const Bytes& s) {
    ok_ = inflateInit(&z_) == Z_OK;
    z_.next_in = const_cast<Bytef*>(s.d);
    z_.avail_in = uInt(std::min<std::size_t>(s.n, UINT_MAX));
  }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;  // zlib's state points back at z_
  Inflater& operator=(const Inflater&) = delete;

  std::size_t read(std::uint8_t* out, std::size_t n) {
    if (!ok_ || done_) return 0;
    z_.next_out = out;
    z_.avail_out = uInt(n);
    while (z_.avail_out > 0)
      if (inflate(&z_, Z_NO_FLUSH) != Z_OK) {  // the end, a break, or no input left
        done_ = true;
        break;
      }
    return n - z_.avail_out;
  }

 private:
  z_stream z_{};
  bool ok_ = false, done_ = false;
};

// The bytes of one strip or tile in order, decoded as they are read.
class ChunkReader {
 public:
  ChunkReader(const Bytes& raw, std::uint64_t compression) : raw_(raw) {
    if (compression == 5)
      lzw_.emplace(raw, true);
    else if (compression != 1)
      inflater_.emplace(raw);
  }
  std::size_t read(std::uint8_t* out, std::size_t n) {
    if (lzw_) return lzw_->read(out, n);
    if (inflater_) return inflater_->read(out, n);
    const std::size_t k = at_ < raw_.n ? std::min(n, raw_.n - at_) : 0;
    if (k > 0) std::memcpy(out, raw_.d + at_, k);
    at_ += k;
    return k;
  }

 private:
  Bytes raw_;
  std::size_t at_ = 0;
  std::optional<Lzw> lzw_;
  std::optional<Inflater> inflater_;
};

// Undoes horizontal differencing (predictor 2) in one row: each sample of
// `bytes` bytes (in the file's byte order) is the sum of the one `samples`
// before it.
void undoDifferencing(std::uint8_t* d, std::size_t len, std::uint64_t samples, unsigned bytes, bool little) {
  const std::uint64_t step = samples * bytes, end = len / bytes * bytes;
  auto get = [&](std::uint64_t at) {
    std::uint32_t v = 0;
    for (unsigned k = 0; k < bytes; ++k) v |= std::uint32_t(d[at + k]) << (8 * (little ? k : bytes - 1 - k));
    return v;
  };
  for (std::uint64_t at = step; at + bytes <= end; at += bytes) {
    const std::uint32_t v = get(at) + get(at - step);
    for (unsigned k = 0; k < bytes; ++k) d[at + k] = std::uint8_t(v >> (8 * (little ? k : bytes - 1 - k)));
  }
}

// Fields not copied: the layout of the data (written anew), what points
// elsewhere in the old file, and what only compressed data uses.
bool copiedField(const Entry& e, const TiffLayout& l) {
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

}  // namespace

TiffRemake tiffRemade(const Bytes& file, const TiffLayout& l, std::uint64_t budget) {
  TiffRemake result;
  const auto w = Walker::open(file, true);
  const auto entries = w ? w->firstDirectory() : std::nullopt;
  if (!entries) return result;
  const Entry* offsets = find(*entries, l.tiled ? 324 : 273);
  const Entry* counts = find(*entries, l.tiled ? 325 : 279);
  if (!offsets || !counts) return result;
  const Bytes& b = w->bytes();
  const std::uint64_t bytesPerSample = l.bits / 8;  // when the samples are whole bytes
  const std::uint64_t planes = l.planar == 2 ? l.samples : 1, perPlane = l.planar == 2 ? 1 : l.samples;
  const std::uint64_t outSamples = l.greyToRgb ? 4 : l.samples;
  const std::uint64_t planeRow = (l.width * l.bits * perPlane + 7) / 8;
  const std::uint64_t outRow = (l.width * l.bits * outSamples + 7) / 8;
  const std::uint64_t total = outRow * l.height;
  // Deflate makes at most 1032 bytes of one, LZW at most
  // kLzwMostBytesPerByte; uncompressed, the file
  // holds the picture's samples. A layout the decoder reads needs no more
  // bytes than the file's own (once more for grey made RGBA), unless chunks
  // are missing.
  const std::uint64_t ratio = l.compression == 1 ? 1 : l.compression == 5 ? kLzwMostBytesPerByte : 1032;
  if (total > b.n * (l.greyToRgb ? 2 : 1) * ratio) return result;
  const std::uint64_t chunkWidth = l.tiled ? l.tileWidth : l.width;
  const std::uint64_t chunkRow = (chunkWidth * l.bits * perPlane + 7) / 8;
  const std::uint64_t across = l.tiled ? (l.width + l.tileWidth - 1) / l.tileWidth : 1;
  const std::uint64_t chunkRows = l.tiled ? l.tileHeight : l.rowsPerStrip;
  const std::uint64_t down = (l.height + chunkRows - 1) / chunkRows;

  // The directory first, so that the file is allocated once at its full
  // size: the header, the pixels, then the directory with its values.
  const bool little = b.little, big = w->big();
  auto encode = [little](std::uint64_t v, int n) {
    QByteArray out(n, '\0');
    for (int k = 0; k < n; ++k) out[little ? k : n - 1 - k] = char((v >> (8 * k)) & 0xFF);
    return out;
  };
  std::vector<OutField> fields;
  for (const Entry& e : *entries) {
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
    if (const Entry* format = find(*entries, 339); format && w->value(*format)) shorts(339, *w->value(*format), 4);
  }
  // Strips of about 1 MB.
  const std::uint64_t header = big ? 16 : 8;
  const std::uint64_t rows = std::clamp<std::uint64_t>((1u << 20) / std::max<std::uint64_t>(outRow, 1), 1, l.height);
  const std::uint64_t strips = (l.height + rows - 1) / rows;
  const unsigned offsetType = big ? 16 : 4;
  const int offsetSize = big ? 8 : 4;
  QByteArray stripOffsets, stripCounts;
  stripOffsets.reserve(qsizetype(strips) * offsetSize);
  stripCounts.reserve(qsizetype(strips) * offsetSize);
  for (std::uint64_t i = 0; i < strips; ++i) {
    stripOffsets += encode(header + i * rows * outRow, offsetSize);
    stripCounts += encode(std::min(rows, l.height - i * rows) * outRow, offsetSize);
  }
  fields.push_back({273, offsetType, strips, stripOffsets});
  fields.push_back({278, 4, 1, encode(rows, 4)});
  fields.push_back({279, offsetType, strips, stripCounts});
  std::sort(fields.begin(), fields.end(), [](const OutField& a, const OutField& c) { return a.tag < c.tag; });

  const std::uint64_t directory = (header + total + 1) / 2 * 2;
  const std::uint64_t fieldSize = big ? 8 : 4;
  const std::uint64_t values = directory + (big ? 8 : 2) + fields.size() * (big ? 20 : 12) + fieldSize;
  QByteArray dir, outOfLine;
  dir += encode(fields.size(), big ? 8 : 2);
  for (const OutField& f : fields) {
    dir += encode(f.tag, 2) + encode(f.type, 2) + encode(f.count, int(fieldSize));
    if (std::uint64_t(f.value.size()) <= fieldSize) {
      dir += f.value + QByteArray(qsizetype(fieldSize) - f.value.size(), '\0');
    } else {
      dir += encode(values + std::uint64_t(outOfLine.size()), int(fieldSize));
      outOfLine += f.value;
      if (outOfLine.size() % 2) outOfLine.append('\0');
    }
  }
  dir += encode(0, int(fieldSize));  // no next directory
  dir += outOfLine;
  const std::uint64_t size = directory + std::uint64_t(dir.size());
  if (size > budget || size > std::uint64_t(INT_MAX)) {  // the decoder takes at most INT_MAX bytes
    result.overBudget = true;
    return result;
  }

  QByteArray out(qsizetype(size), '\0');
  QByteArray head(little ? "II" : "MM", 2);
  head += encode(big ? 43 : 42, 2);
  if (big) head += encode(8, 2) + encode(0, 2);
  head += encode(directory, offsetSize);
  std::memcpy(out.data(), head.constData(), std::size_t(head.size()));
  std::memcpy(out.data() + directory, dir.constData(), std::size_t(dir.size()));

  // The pixels: each chunk's rows within the picture, in turn, each to its
  // place in the new rows.
  std::uint8_t* const pixels = reinterpret_cast<std::uint8_t*>(out.data()) + header;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(chunkRow));
  auto place = [&](std::uint64_t p, std::uint64_t t, std::uint64_t y) {
    std::uint8_t* const dst = pixels + y * outRow;
    if (planes == 1 && !l.greyToRgb) {  // the samples as they are: bytes of the row
      const std::uint64_t x = t * chunkRow;
      std::memcpy(dst + x, row.data(), std::size_t(std::min(chunkRow, planeRow - x)));
      return;
    }
    // Sample s of each pixel (of plane p, or of the row) to its place; grey
    // goes to red, green and blue, alpha last.
    const std::uint64_t x0 = t * chunkWidth, x1 = std::min(l.width, x0 + chunkWidth);
    for (std::uint64_t x = x0; x < x1; ++x)
      for (std::uint64_t k = 0; k < perPlane; ++k) {
        const std::uint64_t s = planes == 1 ? k : p;
        const std::uint8_t* src = row.data() + ((x - x0) * perPlane + k) * bytesPerSample;
        const std::uint64_t firstOut = l.greyToRgb ? (s == 0 ? 0 : 3) : s;
        const std::uint64_t lastOut = l.greyToRgb && s == 0 ? 2 : firstOut;
        for (std::uint64_t o = firstOut; o <= lastOut; ++o)
          std::memcpy(dst + (x * outSamples + o) * bytesPerSample, src, std::size_t(bytesPerSample));
      }
  };
  for (std::uint64_t p = 0; p < planes; ++p)
    for (std::uint64_t band = 0; band < down; ++band) {
      const std::uint64_t y0 = band * chunkRows, bandRows = std::min(chunkRows, l.height - y0);
      for (std::uint64_t t = 0; t < across; ++t) {
        const std::uint64_t i = p * across * down + band * across + t;
        const auto at = w->value(*offsets, i), count = w->value(*counts, i);
        const Bytes raw = at && count && *at <= b.n ? b.sub(std::size_t(*at), std::size_t(std::min(*count, b.n - *at)))
                                                    : Bytes{};
        ChunkReader reader(raw, l.compression);
        // What of each row lies inside the picture.
        const std::uint64_t inside = std::min(chunkRow, planeRow - std::min(planeRow, t * chunkRow));
        for (std::uint64_t r = 0; r < bandRows; ++r) {
          const std::size_t got = reader.read(row.data(), std::size_t(chunkRow));
          if (got < inside) result.lost = true;
          if (l.predictor == 2 && l.compression != 1)
            undoDifferencing(row.data(), got, perPlane, unsigned(bytesPerSample), little);
          std::memset(row.data() + got, 0, std::size_t(chunkRow - got));
          place(p, t, y0 + r);
        }
      }
    }
  result.bytes = std::move(out);
  return result;
}

}  // namespace mv::inspect
