#include "ImageFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <cerrno>
#include <string>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/mman.h>
#include <unistd.h>

namespace mv {

QStringList openableImageExtensions() {
  return {"png", "bmp", "jpg", "jpeg", "jpe", "pbm", "pgm", "ppm", "tiff", "tif", "exr", "jp2"};
}

bool hasOpenableImageExtension(const QString& path) {
  return openableImageExtensions().contains(QFileInfo(path).suffix().toLower());
}

void configureImageCodecs() {
  static std::once_flag once;
  std::call_once(once, [] {
    // OpenCV reads this once, when its EXR codec is first used. (Its header
    // size limits are read when the library loads, so they stay as they are;
    // decodeImageData() applies ours after decoding.)
    ::setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 1);
  });
}

namespace {
// Once more while the program starts, before any thread reads the environment,
// so that the setenv() above never runs beside another thread's getenv().
[[maybe_unused]] const bool s_codecsConfigured = (configureImageCodecs(), true);
}  // namespace

namespace {

void setError(QString* error, const QString& text) {
  if (error) *error = text;
}

// --- EXIF orientation -------------------------------------------------------

struct Reader {
  const uint8_t* data;
  std::size_t size;
  bool little = false;
  bool ok(std::size_t off, std::size_t n) const { return off <= size && n <= size - off; }
  uint16_t u16(std::size_t off) const {
    return little ? uint16_t(data[off] | (data[off + 1] << 8)) : uint16_t((data[off] << 8) | data[off + 1]);
  }
  uint32_t u32(std::size_t off) const {
    return little ? uint32_t(data[off]) | (uint32_t(data[off + 1]) << 8) | (uint32_t(data[off + 2]) << 16) |
                        (uint32_t(data[off + 3]) << 24)
                  : (uint32_t(data[off]) << 24) | (uint32_t(data[off + 1]) << 16) |
                        (uint32_t(data[off + 2]) << 8) | uint32_t(data[off + 3]);
  }
};

// Where the orientation tag of a TIFF structure's first directory keeps its
// value (a TIFF file or the body of an EXIF block): offset and field type.
struct OrientationField {
  std::size_t offset = 0;
  uint16_t type = 0;
  bool little = false;
  int value = 1;
};

std::optional<OrientationField> tiffOrientationField(const uint8_t* data, std::size_t size) {
  Reader r{data, size};
  if (!r.ok(0, 8)) return std::nullopt;
  if (data[0] == 'I' && data[1] == 'I')
    r.little = true;
  else if (data[0] == 'M' && data[1] == 'M')
    r.little = false;
  else
    return std::nullopt;
  if (r.u16(2) != 42) return std::nullopt;
  const std::size_t ifd = r.u32(4);
  if (!r.ok(ifd, 2)) return std::nullopt;
  const unsigned count = r.u16(ifd);
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + std::size_t(i) * 12;
    if (!r.ok(entry, 12)) return std::nullopt;
    if (r.u16(entry) != 0x0112) continue;
    OrientationField f;
    f.offset = entry + 8;
    f.type = r.u16(entry + 2);
    f.little = r.little;
    if (f.type == 3)  // SHORT, kept in the first two bytes of the value field
      f.value = r.u16(entry + 8);
    else if (f.type == 4)
      f.value = int(r.u32(entry + 8));
    else
      return std::nullopt;
    if (f.value < 1 || f.value > 8) f.value = 1;
    return f;
  }
  return std::nullopt;
}

int tiffOrientation(const uint8_t* data, std::size_t size) {
  const auto f = tiffOrientationField(data, size);
  return f ? f->value : 1;
}

int jpegOrientation(const uint8_t* d, std::size_t n) {
  std::size_t pos = 2;
  while (pos + 4 <= n) {
    if (d[pos] != 0xFF) return 1;
    const uint8_t marker = d[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      pos += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 1;  // image data starts: no EXIF before it
    const std::size_t len = (std::size_t(d[pos + 2]) << 8) | d[pos + 3];
    if (len < 2 || pos + 2 + len > n) return 1;
    if (marker == 0xE1 && len >= 8 && std::memcmp(d + pos + 4, "Exif\0\0", 6) == 0)
      return tiffOrientation(d + pos + 10, len - 8);
    pos += 2 + len;
  }
  return 1;
}

int pngOrientation(const uint8_t* d, std::size_t n) {
  std::size_t pos = 8;
  while (pos + 12 <= n) {
    const std::size_t len = (std::size_t(d[pos]) << 24) | (std::size_t(d[pos + 1]) << 16) |
                            (std::size_t(d[pos + 2]) << 8) | d[pos + 3];
    if (len > n - pos - 12) return 1;
    const uint8_t* type = d + pos + 4;
    if (std::memcmp(type, "eXIf", 4) == 0) {
      const uint8_t* body = d + pos + 8;
      // Some writers keep the "Exif\0\0" prefix of the JPEG block.
      if (len >= 6 && std::memcmp(body, "Exif\0\0", 6) == 0) return tiffOrientation(body + 6, len - 6);
      return tiffOrientation(body, len);
    }
    if (std::memcmp(type, "IEND", 4) == 0) return 1;
    pos += 12 + len;
  }
  return 1;
}

// Applies orientation o to a picture so that it shows upright.
void applyOrientation(cv::Mat& m, int o) {
  switch (o) {
    case 2: cv::flip(m, m, 1); break;
    case 3: cv::rotate(m, m, cv::ROTATE_180); break;
    case 4: cv::flip(m, m, 0); break;
    case 5: cv::transpose(m, m); break;
    case 6: cv::rotate(m, m, cv::ROTATE_90_CLOCKWISE); break;
    case 7: cv::transpose(m, m); cv::rotate(m, m, cv::ROTATE_180); break;
    case 8: cv::rotate(m, m, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    default: break;
  }
}

bool isTiff(const QByteArray& data) {
  return data.size() >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                              (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42));
}

uint8_t srgbEncode(float v) {
  if (!(v > 0)) return 0;  // negatives and NaN
  if (v >= 1) return 255;
  const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
  return uint8_t(std::lround(e * 255.0f));
}

// Any decoded matrix to 8-bit samples, the channel count unchanged.
cv::Mat toEightBit(const cv::Mat& m, bool sceneLinear) {
  cv::Mat out;
  switch (m.depth()) {
    case CV_8U: return m;
    case CV_8S: m.convertTo(out, CV_8U, 1.0, 128.0); return out;
    case CV_16U: m.convertTo(out, CV_8U, 1.0 / 257.0); return out;
    case CV_16S: m.convertTo(out, CV_8U, 255.0 / 32767.0); return out;
    case CV_32S: m.convertTo(out, CV_8U, 255.0 / 2147483647.0); return out;
    default: break;
  }
  // Floating point: [0, 1] is the displayable range.
  cv::Mat f;
  m.convertTo(f, CV_32F);
  out.create(f.rows, f.cols, CV_MAKETYPE(CV_8U, f.channels()));
  const int cn = f.channels();
  const bool lastIsAlpha = cn == 4 || cn == 2;
  for (int y = 0; y < f.rows; ++y) {
    const float* src = f.ptr<float>(y);
    uint8_t* dst = out.ptr<uint8_t>(y);
    for (int i = 0; i < f.cols * cn; ++i) {
      const bool alpha = lastIsAlpha && (i % cn) == cn - 1;
      const float v = src[i];
      if (sceneLinear && !alpha)
        dst[i] = srgbEncode(v);
      else
        dst[i] = !(v > 0) ? 0 : v >= 1 ? 255 : uint8_t(std::lround(v * 255.0f));
    }
  }
  return out;
}

// --- What a file is, and whether its structure holds together ----------------
//
// OpenCV picks its decoder by the data's first bytes, among many more formats
// than the open list (DICOM, WebP, Radiance HDR, Sun raster, PAM, PFM ...), and
// its decoders allocate from header fields before they find out that the file
// cannot hold what the header claims. So every file is looked at here first:
// only the signatures of the open list pass, and a structure that claims more
// bytes than the file holds (or buffers far beyond what its pixels need) is
// refused before any decoder allocates. Lost data that a decoder would make up
// (a file cut off, a broken restart sequence) is noted for a warning.

std::uint32_t readBe32(const uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint16_t readBe16(const uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }

std::uint32_t readLe32u(const uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

std::int32_t readLe32(const uint8_t* p) { return std::int32_t(readLe32u(p)); }

std::uint16_t readLe16(const uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

enum class Format { Unknown, Png, Bmp, Jpeg, Pnm, Tiff, Exr, Jp2 };

const QString kDamaged = QStringLiteral("The file is damaged.");
const QString kNotSupported = QStringLiteral("The file is not a picture of a supported format.");

struct Inspection {
  Format format = Format::Unknown;
  long long width = -1, height = -1;  // as announced; -1 when not known
  QString refusal;                    // set: the file must not be decoded
  bool dataLost = false;              // decodable, but the decoder fills in missing data
};

Format formatOf(const uint8_t* d, std::size_t n) {
  auto starts = [&](const char* s, std::size_t len) { return n >= len && std::memcmp(d, s, len) == 0; };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return Format::Png;
  if (starts("BM", 2)) return Format::Bmp;
  if (starts("\xFF\xD8\xFF", 3)) return Format::Jpeg;
  if (n >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6' && std::isspace(d[2])) return Format::Pnm;
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return Format::Tiff;
  if (starts("\x76\x2f\x31\x01", 4)) return Format::Exr;
  if (starts("\0\0\0\x0cjP  \r\n\x87\n", 12)) return Format::Jp2;
  return Format::Unknown;
}

// PNG: a chunk other than image data is read whole into memory, so its length
// must fit in the file; image data may be cut off (decoded as far as it goes).
// The image data must also be able to inflate to the announced picture
// (deflate packs at most about 1032 to 1).
void inspectPng(const uint8_t* d, std::size_t n, Inspection& r) {
  if (n < 33 || readBe32(d + 8) != 13 || std::memcmp(d + 12, "IHDR", 4) != 0) {
    r.refusal = kDamaged;
    return;
  }
  r.width = readBe32(d + 16);
  r.height = readBe32(d + 20);
  const int depth = d[24], colour = d[25];
  const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  std::size_t pos = 8;
  unsigned long long imageData = 0;
  bool ended = false;
  while (pos + 8 <= n) {
    const std::uint32_t length = readBe32(d + pos);
    const bool isData = std::memcmp(d + pos + 4, "IDAT", 4) == 0;
    if (length > 0x7FFFFFFFu) {
      r.refusal = kDamaged;
      return;
    }
    if (length + 12ull > n - pos) {
      if (!isData) {
        r.refusal = kDamaged;  // a chunk that claims more than the file holds
        return;
      }
      imageData += n - pos - 8;
      break;  // cut off inside the image data
    }
    if (isData) imageData += length;
    if (std::memcmp(d + pos + 4, "IEND", 4) == 0) {
      ended = true;
      break;
    }
    pos += 12 + std::size_t(length);
  }
  if (!ended) r.dataLost = true;
  const unsigned long long bitsPerRow = (unsigned long long)r.width * channels * std::max(depth, 1);
  const unsigned long long rawBytes = (unsigned long long)r.height * (bitsPerRow / 8);
  if (rawBytes > imageData * 1100 + 4096) r.refusal = kDamaged;
}

// BMP: an uncompressed picture must be in the file whole (the decoder stops
// at a short file anyway, after allocating the whole picture).
void inspectBmp(const uint8_t* d, std::size_t n, Inspection& r) {
  if (n < 26) {
    r.refusal = kDamaged;
    return;
  }
  const std::uint32_t offset = readLe32u(d + 10), header = readLe32u(d + 14);
  long long bits = 0;
  std::uint32_t compression = 0;
  if (header == 12) {
    r.width = readLe16(d + 18);
    r.height = readLe16(d + 20);
    bits = readLe16(d + 24);
  } else if (header >= 40 && n >= 34) {
    r.width = readLe32(d + 18);
    r.height = std::llabs((long long)readLe32(d + 22));
    bits = readLe16(d + 28);
    compression = readLe32u(d + 30);
  } else {
    r.refusal = kDamaged;
    return;
  }
  if (r.width < 0) {
    r.refusal = kDamaged;
    return;
  }
  const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
  if (uncompressed) {
    const unsigned long long stride = ((unsigned long long)r.width * bits + 31) / 32 * 4;
    if ((unsigned long long)offset + stride * (unsigned long long)r.height > n) r.refusal = kDamaged;
  }
}

// PBM, PGM, PPM: the samples the header announces must be in the file.
void inspectPnm(const uint8_t* d, std::size_t n, Inspection& r) {
  const char kind = char(d[1]);
  const bool bitmap = kind == '1' || kind == '4';
  std::size_t pos = 2;
  long long fields[3] = {0, 0, 1};
  const int count = bitmap ? 2 : 3;
  for (int i = 0; i < count; ++i) {
    while (pos < n && (std::isspace(d[pos]) || d[pos] == '#')) {
      if (d[pos] == '#')
        while (pos < n && d[pos] != '\n' && d[pos] != '\r') ++pos;
      else
        ++pos;
    }
    if (pos >= n || !std::isdigit(d[pos])) {
      r.refusal = kDamaged;
      return;
    }
    long long v = 0;
    while (pos < n && std::isdigit(d[pos])) {
      v = v * 10 + (d[pos++] - '0');
      if (v > INT_MAX) {
        r.refusal = kDamaged;
        return;
      }
    }
    fields[i] = v;
  }
  r.width = fields[0];
  r.height = fields[1];
  const long long maxval = fields[2];
  if (maxval < 1 || maxval > 65535) {
    r.refusal = kDamaged;
    return;
  }
  ++pos;  // the one whitespace before the samples
  const unsigned long long left = pos <= n ? n - pos : 0;
  const unsigned long long samples =
      (unsigned long long)r.width * (unsigned long long)r.height * (kind == '3' || kind == '6' ? 3 : 1);
  unsigned long long needed = samples;  // text: at least a digit per sample
  if (kind == '4')
    needed = (unsigned long long)(r.width + 7) / 8 * (unsigned long long)r.height;
  else if (kind == '5' || kind == '6')
    needed = samples * (maxval > 255 ? 2 : 1);
  if (needed > left) r.refusal = kDamaged;
}

// TIFF: every field's values must lie inside the file, and tiles must not
// ask for buffers far beyond the picture.
void inspectTiff(const uint8_t* d, std::size_t n, Inspection& r) {
  Reader t{d, n, d[0] == 'I'};
  if (!t.ok(0, 8)) {
    r.refusal = kDamaged;
    return;
  }
  const std::size_t ifd = t.u32(4);
  if (!t.ok(ifd, 2)) {
    r.refusal = kDamaged;
    return;
  }
  const unsigned entries = t.u16(ifd);
  if (!t.ok(ifd + 2, std::size_t(entries) * 12)) {
    r.refusal = kDamaged;
    return;
  }
  long long tileWidth = 0, tileHeight = 0, samples = 1, bits = 8;
  for (unsigned i = 0; i < entries; ++i) {
    const std::size_t e = ifd + 2 + std::size_t(i) * 12;
    const unsigned tag = t.u16(e), type = t.u16(e + 2);
    const unsigned long long count = t.u32(e + 4);
    static const int kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    if (type == 0 || type >= sizeof kTypeSize / sizeof kTypeSize[0]) continue;  // ignored by readers
    const unsigned long long bytes = count * unsigned(kTypeSize[type]);
    if (bytes > 4 && (t.u32(e + 8) > n || bytes > n - t.u32(e + 8))) {
      r.refusal = kDamaged;  // values that claim more than the file holds
      return;
    }
    if (count == 0) continue;
    const std::size_t valueAt = bytes > 4 ? t.u32(e + 8) : e + 8;
    const long long value = type == 3 ? t.u16(valueAt) : type == 4 ? (long long)t.u32(valueAt) : -1;
    switch (tag) {
      case 256: r.width = value; break;
      case 257: r.height = value; break;
      case 258: bits = value; break;
      case 277: samples = value; break;
      case 322: tileWidth = value; break;
      case 323: tileHeight = value; break;
      default: break;
    }
  }
  if (r.width < 0 || r.height < 0) return;  // the decoder refuses it
  if (tileWidth > 0 || tileHeight > 0) {
    const long long sampleBytes = std::max<long long>(1, (bits + 7) / 8) * std::max<long long>(1, samples);
    const long long tile = std::max<long long>(tileWidth, 1) * std::max<long long>(tileHeight, 1) * sampleBytes;
    const long long picture = r.width * r.height * sampleBytes;
    if (tile > std::max<long long>(4 * picture, 16 << 20)) r.refusal = kDamaged;
  }
}

// OpenEXR (single-part, flat): every attribute and the chunk offset table must
// lie inside the file, and every offset must point into it (a chunk the
// library cannot find would leave part of the picture undefined).
void inspectExr(const uint8_t* d, std::size_t n, Inspection& r) {
  if (n < 8 || d[4] != 2) {
    r.refusal = kNotSupported;
    return;
  }
  const std::uint32_t flags = readLe32u(d + 4) & ~0xFFu;
  if (flags & ~0x600u) {  // deep or multi-part data (or flags we do not know)
    r.refusal = kNotSupported;
    return;
  }
  const bool tiled = flags & 0x200u;
  std::size_t pos = 8;
  bool haveWindow = false, haveTiles = false;
  int compression = -1;
  long long x0 = 0, y0 = 0, x1 = -1, y1 = -1, tileX = 0, tileY = 0;
  int levelMode = 0, rounding = 0;
  auto cString = [&](std::size_t& at) -> std::optional<QByteArray> {
    const void* end = at < n ? std::memchr(d + at, 0, std::min<std::size_t>(n - at, 256)) : nullptr;
    if (!end) return std::nullopt;
    const std::size_t len = std::size_t(static_cast<const uint8_t*>(end) - (d + at));
    QByteArray s(reinterpret_cast<const char*>(d + at), qsizetype(len));
    at += len + 1;
    return s;
  };
  for (;;) {
    const auto name = cString(pos);
    if (!name) {
      r.refusal = kDamaged;
      return;
    }
    if (name->isEmpty()) break;
    const auto type = cString(pos);
    if (!type || pos + 4 > n) {
      r.refusal = kDamaged;
      return;
    }
    const std::int32_t size = readLe32(d + pos);
    pos += 4;
    if (size < 0 || std::size_t(size) > n - pos) {
      r.refusal = kDamaged;  // an attribute that claims more than the file holds
      return;
    }
    const uint8_t* v = d + pos;
    if (*name == "dataWindow" && *type == "box2i" && size == 16) {
      x0 = readLe32(v), y0 = readLe32(v + 4), x1 = readLe32(v + 8), y1 = readLe32(v + 12);
      haveWindow = true;
    } else if (*name == "compression" && *type == "compression" && size == 1) {
      compression = v[0];
    } else if (*name == "tiles" && *type == "tiledesc" && size == 9) {
      tileX = readLe32u(v), tileY = readLe32u(v + 4);
      levelMode = v[8] & 0x0F, rounding = v[8] >> 4;
      haveTiles = true;
    }
    pos += std::size_t(size);
  }
  if (!haveWindow || compression < 0 || (tiled && !haveTiles)) {
    r.refusal = kDamaged;
    return;
  }
  r.width = x1 - x0 + 1;
  r.height = y1 - y0 + 1;
  if (r.width <= 0 || r.height <= 0 || r.width > INT_MAX || r.height > INT_MAX) {
    r.width = r.height = (long long)INT_MAX;  // refused as too large
    return;
  }
  if (r.width > kMaxImageSide || r.height > kMaxImageSide) return;
  unsigned long long chunks = 0;
  if (!tiled) {
    static const int kLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    if (compression >= int(sizeof kLines / sizeof kLines[0])) {
      r.refusal = kNotSupported;
      return;
    }
    chunks = (unsigned long long)(r.height + kLines[compression] - 1) / kLines[compression];
  } else {
    if (tileX < 1 || tileY < 1 || levelMode > 2) {
      r.refusal = kDamaged;
      return;
    }
    auto levels = [&](long long size) {
      int l = 0;
      while ((1LL << (l + 1)) <= size) ++l;  // floor(log2)
      if (rounding && (1LL << l) < size) ++l;
      return l + 1;
    };
    auto levelSize = [&](long long size, int l) {
      const long long s = rounding ? (size + (1LL << l) - 1) >> l : size >> l;
      return std::max<long long>(s, 1);
    };
    auto tiles = [](long long size, long long tile) { return (unsigned long long)((size + tile - 1) / tile); };
    const int lx = levelMode == 0 ? 1 : levels(levelMode == 1 ? std::max(r.width, r.height) : r.width);
    const int ly = levelMode == 0 ? 1 : levelMode == 1 ? lx : levels(r.height);
    for (int i = 0; i < lx; ++i)
      for (int j = 0; j < ly; ++j) {
        if (levelMode == 1 && i != j) continue;
        chunks += tiles(levelSize(r.width, i), tileX) * tiles(levelSize(r.height, j), tileY);
      }
  }
  if (chunks > (n - pos) / 8) {
    r.refusal = kDamaged;  // the offset table alone does not fit
    return;
  }
  const std::size_t tableEnd = pos + std::size_t(chunks) * 8;
  for (unsigned long long i = 0; i < chunks; ++i) {
    const std::uint64_t at = std::uint64_t(readLe32u(d + pos + 8 * i)) |
                             (std::uint64_t(readLe32u(d + pos + 8 * i + 4)) << 32);
    if (at < tableEnd || at >= n || n - at < (tiled ? 20u : 8u)) {
      r.refusal = kDamaged;
      return;
    }
  }
}

// JPEG 2000 (JP2 boxes around a codestream): boxes must fit in the file (the
// codestream may be cut off), at most four components, and no more tiles than
// the codestream has room for (each tile needs a tile-part header).
void inspectJp2(const uint8_t* d, std::size_t n, Inspection& r) {
  std::size_t pos = 12;
  while (pos + 8 <= n) {
    unsigned long long length = readBe32(d + pos);
    std::size_t header = 8;
    if (length == 1) {
      if (pos + 16 > n) {
        r.refusal = kDamaged;
        return;
      }
      length = (std::uint64_t(readBe32(d + pos + 8)) << 32) | readBe32(d + pos + 12);
      header = 16;
    } else if (length == 0) {
      length = n - pos;
    }
    if (length < header) {
      r.refusal = kDamaged;
      return;
    }
    const bool codestream = std::memcmp(d + pos + 4, "jp2c", 4) == 0;
    if (length > n - pos) {
      if (!codestream) {
        r.refusal = kDamaged;
        return;
      }
      length = n - pos;
      r.dataLost = true;
    }
    const uint8_t* box = d + pos + header;
    const std::size_t size = std::size_t(length) - header;
    if (std::memcmp(d + pos + 4, "jp2h", 4) == 0) {
      // The image header box sits first in the header box: height, width, components.
      if (size >= 22 && std::memcmp(box + 4, "ihdr", 4) == 0) {
        r.height = std::max<long long>(r.height, readBe32(box + 8));
        r.width = std::max<long long>(r.width, readBe32(box + 12));
        if (readBe16(box + 16) > 4) {
          r.refusal = kNotSupported;
          return;
        }
      }
    } else if (codestream) {
      // SOC, then SIZ: sizes, offsets, tile sizes and components.
      if (size < 4 + 38 || readBe16(box) != 0xFF4F || readBe16(box + 2) != 0xFF51) {
        r.refusal = kDamaged;
        return;
      }
      const uint8_t* siz = box + 6;
      const long long xs = readBe32(siz + 2), ys = readBe32(siz + 6), xo = readBe32(siz + 10),
                      yo = readBe32(siz + 14), tx = readBe32(siz + 18), ty = readBe32(siz + 22),
                      txo = readBe32(siz + 26), tyo = readBe32(siz + 30);
      const unsigned components = readBe16(siz + 34);
      if (xs <= xo || ys <= yo || tx < 1 || ty < 1 || txo > xo || tyo > yo || components < 1) {
        r.refusal = kDamaged;
        return;
      }
      if (components > 4) {
        r.refusal = kNotSupported;
        return;
      }
      r.width = std::max(r.width, xs - xo);
      r.height = std::max(r.height, ys - yo);
      const unsigned long long tiles =
          (unsigned long long)((xs - txo + tx - 1) / tx) * (unsigned long long)((ys - tyo + ty - 1) / ty);
      if (tiles > size / 14) {
        r.refusal = kDamaged;
        return;
      }
      if (size < 2 || readBe16(box + size - 2) != 0xFFD9) r.dataLost = true;  // no end of codestream
    }
    pos += std::size_t(length);
  }
}

// JPEG: the picture size from the frame header, and whether data was lost: a
// file that ends before its end marker, or restart markers out of sequence.
void inspectJpeg(const uint8_t* d, std::size_t n, Inspection& r) {
  std::size_t pos = 2;
  bool ended = false;
  while (pos + 1 < n) {
    if (d[pos] != 0xFF) {  // bytes between segments: the decoder skips them
      r.dataLost = true;
      const void* next = std::memchr(d + pos, 0xFF, n - pos);
      if (!next) break;
      pos = std::size_t(static_cast<const uint8_t*>(next) - d);
      continue;
    }
    const uint8_t marker = d[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0xD9) {
      ended = true;
      break;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (pos + 4 > n) break;
    const std::size_t length = readBe16(d + pos + 2);
    if (length < 2 || length > n - pos - 2) break;  // cut off inside a segment
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && length >= 8 && r.width < 0) {
      r.height = readBe16(d + pos + 5);
      r.width = readBe16(d + pos + 7);
    }
    pos += 2 + length;
    if (marker != 0xDA) continue;
    // Entropy-coded data up to the next marker; restart markers count 0..7.
    int restart = 0;
    for (;;) {
      const void* next = pos < n ? std::memchr(d + pos, 0xFF, n - pos) : nullptr;
      if (!next) {
        pos = n;
        break;
      }
      pos = std::size_t(static_cast<const uint8_t*>(next) - d);
      if (pos + 1 >= n) {
        pos = n;
        break;
      }
      const uint8_t m = d[pos + 1];
      if (m == 0x00) {
        pos += 2;
      } else if (m == 0xFF) {
        ++pos;
      } else if (m >= 0xD0 && m <= 0xD7) {
        if (m - 0xD0 != restart) r.dataLost = true;
        restart = (m - 0xD0 + 1) & 7;
        pos += 2;
      } else {
        break;  // the next segment
      }
    }
  }
  if (!ended) r.dataLost = true;
}

Inspection inspect(const QByteArray& data) {
  const auto* d = reinterpret_cast<const uint8_t*>(data.constData());
  const std::size_t n = std::size_t(data.size());
  Inspection r;
  r.format = formatOf(d, n);
  // OpenCV tries DICOM ("DICM" after a 128-byte preamble) before its JPEG 2000
  // and OpenEXR decoders: such data must not reach it under their signatures.
  const bool dicom = n >= 132 && std::memcmp(d + 128, "DICM", 4) == 0;
  if (r.format == Format::Unknown || (dicom && (r.format == Format::Jp2 || r.format == Format::Exr))) {
    r.format = Format::Unknown;
    r.refusal = kNotSupported;
    return r;
  }
  switch (r.format) {
    case Format::Png: inspectPng(d, n, r); break;
    case Format::Bmp: inspectBmp(d, n, r); break;
    case Format::Jpeg: inspectJpeg(d, n, r); break;
    case Format::Pnm: inspectPnm(d, n, r); break;
    case Format::Tiff: inspectTiff(d, n, r); break;
    case Format::Exr: inspectExr(d, n, r); break;
    case Format::Jp2: inspectJp2(d, n, r); break;
    case Format::Unknown: break;
  }
  return r;
}

bool withinSizeLimits(long long width, long long height) {
  return width <= kMaxImageSide && height <= kMaxImageSide && width * height <= kMaxImagePixels;
}

// --- Decoding without copies of the file --------------------------------------
//
// OpenCV's OpenEXR decoder reads only from a named file; given data in memory
// it would copy it to a world-readable file in /tmp (and leave it there when
// decoding fails). Instead the data goes into an anonymous in-memory file of
// this process, named for the decoder through /proc.

cv::Mat decodeThroughPrivateFile(const QByteArray& data) {
#ifdef __linux__
  const int fd = ::memfd_create("morvane-picture", MFD_CLOEXEC);
  if (fd >= 0) {
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    qsizetype written = 0;
    while (written < data.size()) {
      const ssize_t k = ::write(fd, data.constData() + written, std::size_t(data.size() - written));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return {};
      written += k;
    }
    return cv::imread("/proc/self/fd/" + std::to_string(fd), cv::IMREAD_UNCHANGED);
  }
#endif
  // No anonymous files here: a folder of our own, readable by us alone.
  QTemporaryDir dir(QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).filePath("morvane-XXXXXX"));
  if (!dir.isValid()) return {};
  QFile file(dir.filePath("picture"));
  if (!file.open(QIODevice::WriteOnly) ||
      !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || file.write(data) != data.size())
    return {};
  file.close();
  return cv::imread(QFile::encodeName(file.fileName()).toStdString(), cv::IMREAD_UNCHANGED);
}

}  // namespace

int exifOrientation(const QByteArray& data) {
  const auto* d = reinterpret_cast<const uint8_t*>(data.constData());
  const std::size_t n = std::size_t(data.size());
  if (n >= 4 && d[0] == 0xFF && d[1] == 0xD8) return jpegOrientation(d, n);
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return pngOrientation(d, n);
  if (isTiff(data)) return tiffOrientation(d, n);
  return 1;
}

std::optional<Bitmap> decodeImageData(const QByteArray& data, QString* error, QString* warning) {
  if (warning)
    warning->clear();
  configureImageCodecs();
  if (data.isEmpty()) {
    setError(error, QStringLiteral("The file is empty."));
    return std::nullopt;
  }
  if (data.size() > INT_MAX) {
    setError(error, QStringLiteral("The file is too large."));
    return std::nullopt;
  }
  // Only the formats of the open list reach a decoder, and only when their
  // structure fits in the file; a picture whose header announces more than we
  // take is refused before the decoder allocates for it (OpenCV's own limit
  // is far larger).
  const Inspection inspection = inspect(data);
  if (inspection.width >= 0 && inspection.height >= 0 && !withinSizeLimits(inspection.width, inspection.height)) {
    setError(error, QStringLiteral("The picture is too large."));
    return std::nullopt;
  }
  if (!inspection.refusal.isEmpty()) {
    setError(error, inspection.refusal);
    return std::nullopt;
  }
  const bool exr = inspection.format == Format::Exr;
  const int orientation = exr ? 1 : exifOrientation(data);
  // libtiff applies part of a TIFF's orientation on some decoding paths and not
  // on others; mark the data top-left so that the whole orientation is applied
  // below, once, whatever path the decoder takes.
  QByteArray source = data;
  if (inspection.format == Format::Tiff && orientation != 1) {
    const auto f = tiffOrientationField(reinterpret_cast<const uint8_t*>(data.constData()), std::size_t(data.size()));
    if (f) {
      char* v = source.data() + f->offset;
      if (f->type == 3) {
        v[0] = f->little ? 1 : 0;
        v[1] = f->little ? 0 : 1;
      } else {
        v[0] = v[1] = v[2] = v[3] = 0;
        v[f->little ? 0 : 3] = 1;
      }
    }
  }
  cv::Mat decoded;
  try {
    if (exr) {
      decoded = decodeThroughPrivateFile(source);
    } else {
      const cv::Mat buffer(1, int(source.size()), CV_8UC1, const_cast<char*>(source.constData()));
      decoded = cv::imdecode(buffer, cv::IMREAD_UNCHANGED);
    }
  } catch (const cv::Exception& e) {
    setError(error, QString::fromStdString(e.msg));
    return std::nullopt;
  } catch (const std::exception& e) {
    setError(error, QString::fromLocal8Bit(e.what()));
    return std::nullopt;
  }
  if (decoded.empty() || decoded.dims != 2) {
    setError(error, QStringLiteral("The picture could not be decoded."));
    return std::nullopt;
  }
  if (decoded.cols > kMaxImageSide || decoded.rows > kMaxImageSide ||
      (long long)decoded.cols * decoded.rows > kMaxImagePixels) {
    setError(error, QStringLiteral("The picture is too large."));
    return std::nullopt;
  }
  try {
    cv::Mat eight = toEightBit(decoded, exr);
    const int cn = eight.channels();
    if (cn < 1 || cn > 4) {
      setError(error, QStringLiteral("The picture has an unsupported number of channels."));
      return std::nullopt;
    }
    // Decoded samples (grey, grey+alpha, BGR or BGRA) to premultiplied RGBA in
    // one serial sweep: a picture may be opened while the engine keeps OpenCV's
    // parallel loop busy, and the main thread must not join it.
    cv::Mat rgba(eight.rows, eight.cols, CV_8UC4);
    for (int y = 0; y < eight.rows; ++y) {
      const uint8_t* src = eight.ptr<uint8_t>(y);
      uint8_t* dst = rgba.ptr<uint8_t>(y);
      for (int x = 0; x < eight.cols; ++x, src += cn, dst += 4) {
        unsigned r, g, b, a = 255;
        switch (cn) {
          case 1: r = g = b = src[0]; break;
          case 2: r = g = b = src[0]; a = src[1]; break;
          case 3: b = src[0], g = src[1], r = src[2]; break;
          default: b = src[0], g = src[1], r = src[2], a = src[3]; break;
        }
        if (a == 255) {
          dst[0] = uint8_t(r), dst[1] = uint8_t(g), dst[2] = uint8_t(b), dst[3] = 255;
        } else {
          dst[0] = uint8_t((r * a + 127) / 255);
          dst[1] = uint8_t((g * a + 127) / 255);
          dst[2] = uint8_t((b * a + 127) / 255);
          dst[3] = uint8_t(a);
        }
      }
    }
    applyOrientation(rgba, orientation);

    Bitmap out(rgba.cols, rgba.rows);
    for (int y = 0; y < rgba.rows; ++y)
      std::memcpy(out.row(y), rgba.ptr<uint8_t>(y), std::size_t(rgba.cols) * 4);
    if (inspection.dataLost && warning)
      *warning = QStringLiteral("The file is damaged: part of the picture is missing.");
    return out;
  } catch (const cv::Exception& e) {
    setError(error, QString::fromStdString(e.msg));
  } catch (const std::bad_alloc&) {
    setError(error, QStringLiteral("Not enough memory for the picture."));
  }
  return std::nullopt;
}

std::optional<Bitmap> readImageFile(const QString& path, QString* error, QString* warning) {
  if (warning)
    warning->clear();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    setError(error, file.errorString());
    return std::nullopt;
  }
  QByteArray data;
  try {
    data = file.readAll();
  } catch (const std::bad_alloc&) {
    setError(error, QStringLiteral("Not enough memory for the file."));
    return std::nullopt;
  }
  if (file.error() != QFileDevice::NoError) {
    setError(error, file.errorString());
    return std::nullopt;
  }
  return decodeImageData(data, error, warning);
}

}  // namespace mv
