#include "ImageFile.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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

bool isExr(const QByteArray& data) {
  return data.size() >= 4 && uint8_t(data[0]) == 0x76 && uint8_t(data[1]) == 0x2f && uint8_t(data[2]) == 0x31 &&
         uint8_t(data[3]) == 0x01;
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

// Reads only the header, for the formats Qt's readers know; the others are
// checked after decoding.
std::uint32_t readBe32(const uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::int32_t readLe32(const uint8_t* p) {
  return std::int32_t(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                      (std::uint32_t(p[3]) << 24));
}

// The size an OpenEXR header (its dataWindow) or a JPEG 2000 file (its image
// header box) announces, found by a scan of the first bytes; Qt reads neither.
std::optional<QSize> announcedSize(const QByteArray& data) {
  const auto* d = reinterpret_cast<const uint8_t*>(data.constData());
  const qsizetype n = std::min<qsizetype>(data.size(), 1 << 16);
  const QByteArray head = QByteArray::fromRawData(data.constData(), n);
  if (isExr(data)) {
    static const QByteArray key("dataWindow\0box2i\0", 17);
    const qsizetype at = head.indexOf(key);
    if (at < 0 || at + key.size() + 4 + 16 > n || readLe32(d + at + key.size()) != 16) return std::nullopt;
    const uint8_t* box = d + at + key.size() + 4;
    const long long w = (long long)readLe32(box + 8) - readLe32(box) + 1;
    const long long h = (long long)readLe32(box + 12) - readLe32(box + 4) + 1;
    if (w <= 0 || h <= 0 || w > INT_MAX || h > INT_MAX) return QSize(INT_MAX, INT_MAX);
    return QSize(int(w), int(h));
  }
  static const QByteArray jp2Signature("\0\0\0\x0cjP  \r\n\x87\n", 12);
  if (!data.startsWith(jp2Signature)) return std::nullopt;
  const qsizetype at = head.indexOf("ihdr");
  if (at >= 4 && at + 12 <= n) {
    const std::uint32_t h = readBe32(d + at + 4), w = readBe32(d + at + 8);
    return QSize(int(std::min<std::uint32_t>(w, INT_MAX)), int(std::min<std::uint32_t>(h, INT_MAX)));
  }
  return std::nullopt;
}

// Reads only the header: through Qt's readers where they know the format,
// else the few fields above; what neither knows is checked after decoding.
bool fitsSizeLimits(const QByteArray& data) {
  QSize size;
  if (const auto announced = announcedSize(data)) {
    size = *announced;
  } else {
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) return true;
    QImageReader reader(&buffer);
    size = reader.size();
  }
  if (!size.isValid()) return true;
  return size.width() <= kMaxImageSide && size.height() <= kMaxImageSide &&
         (long long)size.width() * size.height() <= kMaxImagePixels;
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
  const int orientation = isExr(data) ? 1 : exifOrientation(data);
  // libtiff applies part of a TIFF's orientation on some decoding paths and not
  // on others; mark the data top-left so that the whole orientation is applied
  // below, once, whatever path the decoder takes.
  QByteArray source = data;
  if (isTiff(data) && orientation != 1) {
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
  // Refuse a picture whose header announces more than we take before the
  // decoder allocates for it (OpenCV's own limit is far larger).
  if (!fitsSizeLimits(source)) {
    setError(error, QStringLiteral("The picture is too large."));
    return std::nullopt;
  }
  cv::Mat decoded;
  try {
    const cv::Mat buffer(1, int(source.size()), CV_8UC1, const_cast<char*>(source.constData()));
    decoded = cv::imdecode(buffer, cv::IMREAD_UNCHANGED);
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
    cv::Mat eight = toEightBit(decoded, isExr(data));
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
