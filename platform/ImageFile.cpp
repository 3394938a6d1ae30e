#include "ImageFile.h"

#include "DecodedSamples.h"
#include "ImageInspect.h"
#include "Jp2Decoder.h"
#include "JpegDecoder.h"
#include "TiffDecoder.h"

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

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

// --- Decoded samples to our bitmap ---------------------------------------------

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
    case CV_16U: m.convertTo(out, CV_8U, 1.0 / 257.0); return out;
    // Signed samples are shifted up by half their range (zero is mid-grey).
    case CV_8S: m.convertTo(out, CV_8U, 1.0, 128.0); return out;
    case CV_16S: m.convertTo(out, CV_8U, 255.0 / 65535.0, 32768.0 * 255.0 / 65535.0); return out;
    case CV_32S: m.convertTo(out, CV_8U, 255.0 / 4294967295.0, 2147483648.0 * 255.0 / 4294967295.0); return out;
    default: break;
  }
  // Floating point: [0, 1] is the displayable range. Samples of other
  // widths are taken to single precision a row at a time, so that no second
  // picture of floats is ever held.
  out.create(m.rows, m.cols, CV_MAKETYPE(CV_8U, m.channels()));
  const int cn = m.channels();
  const bool lastIsAlpha = cn == 4 || cn == 2;
  cv::Mat row;
  for (int y = 0; y < m.rows; ++y) {
    const float* src;
    if (m.depth() == CV_32F) {
      src = m.ptr<float>(y);
    } else {
      m.row(y).convertTo(row, CV_32F);
      src = row.ptr<float>(0);
    }
    uint8_t* dst = out.ptr<uint8_t>(y);
    for (int i = 0; i < m.cols * cn; ++i) {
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

int exifOrientation(const QByteArray& data) { return inspectOrientation(data); }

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
  // is far larger), and before anything is made for the decoder: the
  // inspection itself allocates nothing in proportion to the picture.
  const ImageInspection inspection = inspectImage(data);
  if (inspection.width >= 0 && inspection.height >= 0 && !withinSizeLimits(inspection.width, inspection.height)) {
    setError(error, QStringLiteral("The picture is too large."));
    return std::nullopt;
  }
  if (!inspection.refusal.isEmpty()) {
    setError(error, inspection.refusal);
    return std::nullopt;
  }
  const bool exr = inspection.format == ImageFormat::Exr;
  const int orientation = inspection.orientation;
  // A file made again may be larger than the file: within eight times the
  // announced picture's RGBA bytes.
  DecoderInput source;
  try {
    if (!inspection.tiffThroughLibtiff) {
      const long long rgba = std::max(inspection.width, 0LL) * std::max(inspection.height, 0LL) * 4;
      source = decoderInput(data, inspection, (64ull << 20) + 8 * std::uint64_t(rgba));
    }
  } catch (const std::bad_alloc&) {
    setError(error, QStringLiteral("Not enough memory for the picture."));
    return std::nullopt;
  }
  if (!source.refusal.isEmpty()) {
    setError(error, source.refusal);
    return std::nullopt;
  }
  if (source.bytes.size() > INT_MAX) {
    setError(error, QStringLiteral("The picture is too large."));
    return std::nullopt;
  }
  // JPEG and JPEG 2000 go through decoders of our own (JpegDecoder.h,
  // Jp2Decoder.h), which report the damage they meet and refuse what they
  // cannot decode; the other formats through imgcodecs.
  cv::Mat decoded;
  bool decoderLostData = false;
  const QString noMemory = QStringLiteral("Not enough memory for the picture.");
  try {
    if (inspection.tiffThroughLibtiff) {
      QString why;
      decoded = decodeTiffThroughLibtiff(data, kMaxImagePixels, &decoderLostData, &why);
      if (decoded.empty()) {
        setError(error, why);
        return std::nullopt;
      }
    } else if (exr) {
      decoded = decodeThroughPrivateFile(source.bytes);
    } else if (inspection.format == ImageFormat::Jpeg || inspection.format == ImageFormat::Jp2) {
      DecodedPicture d =
          inspection.format == ImageFormat::Jpeg ? decodeJpeg(source.bytes) : decodeJpeg2000(source.bytes);
      if (!d.refusal.isEmpty()) {
        setError(error, d.refusal);
        return std::nullopt;
      }
      decoded = d.picture;
      decoderLostData = d.dataLost;
    } else {
      const cv::Mat buffer(1, int(source.bytes.size()), CV_8UC1, const_cast<char*>(source.bytes.constData()));
      decoded = cv::imdecode(buffer, cv::IMREAD_UNCHANGED);
    }
  } catch (const cv::Exception& e) {
    // imgcodecs' own text (with its version and source line) is no reason
    // to show: running out of memory is said as such, anything else is a
    // picture that could not be decoded.
    setError(error, e.code == cv::Error::StsNoMem ? noMemory : QStringLiteral("The picture could not be decoded."));
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    setError(error, noMemory);
    return std::nullopt;
  } catch (const std::exception&) {
    setError(error, QStringLiteral("The picture could not be decoded."));
    return std::nullopt;
  }
  source.bytes = QByteArray();  // decoded: let go of it before the conversions below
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
    completeDecodedSamples(decoded, inspection);
    cv::Mat eight = toEightBit(decoded, exr);
    decoded.release();  // held on by `eight` only where it is already 8-bit
    const int cn = eight.channels();
    if (cn < 1 || cn > 4) {
      setError(error, QStringLiteral("The picture has an unsupported number of channels."));
      return std::nullopt;
    }
    // Decoded samples (grey, grey+alpha, BGR or BGRA) to premultiplied RGBA in
    // one serial sweep: a picture may be opened while the engine keeps OpenCV's
    // parallel loop busy, and the main thread must not join it.
    const bool premultiplied = inspection.alphaPremultiplied;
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
        } else if (premultiplied) {
          dst[0] = uint8_t(std::min(r, a)), dst[1] = uint8_t(std::min(g, a)), dst[2] = uint8_t(std::min(b, a));
          dst[3] = uint8_t(a);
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
    if ((inspection.dataLost || source.dataLost || decoderLostData) && warning)
      *warning = QStringLiteral("The file is damaged: part of the picture is missing.");
    return out;
  } catch (const cv::Exception& e) {
    setError(error, e.code == cv::Error::StsNoMem ? noMemory : QStringLiteral("The picture could not be decoded."));
  } catch (const std::bad_alloc&) {
    setError(error, noMemory);
  }
  return std::nullopt;
}

// The largest file read. Real photographs stay well below it: the largest
// camera pictures (150 megapixels) take about 0.9 GB as uncompressed 16-bit
// RGB TIFF. Anything larger is no photograph, and reading it would take that
// much memory before a decoder even starts.
constexpr long long kMaxFileBytes = 1LL << 30;

std::optional<Bitmap> readImageFile(const QString& path, QString* error, QString* warning) {
  if (warning)
    warning->clear();
  // A pipe, a device or a socket under a picture's name (or a link to one)
  // would block the read or never end it: only regular files are read, and
  // only when their size is within the bound. The file is opened without
  // blocking and looked at again once open, in case it was replaced.
  const QByteArray name = QFile::encodeName(path);
  const QString notAFile = QStringLiteral("The item is not a regular file.");
  struct stat st {};
  if (::stat(name.constData(), &st) != 0) {
    setError(error, QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    setError(error, notAFile);
    return std::nullopt;
  }
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    setError(error, QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    setError(error, notAFile);
    return std::nullopt;
  }
  if (st.st_size > kMaxFileBytes) {
    setError(error, QStringLiteral("The file is too large."));
    return std::nullopt;
  }
  QByteArray data;
  try {
    data.resize(qsizetype(st.st_size));
  } catch (const std::bad_alloc&) {
    setError(error, QStringLiteral("Not enough memory for the file."));
    return std::nullopt;
  }
  qsizetype got = 0;
  while (got < data.size()) {
    const ssize_t k = ::read(fd, data.data() + got, std::size_t(data.size() - got));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      setError(error, QString::fromLocal8Bit(std::strerror(errno)));
      return std::nullopt;
    }
    if (k == 0) break;  // the file shrank while being read
    got += k;
  }
  data.truncate(got);
  return decodeImageData(data, error, warning);
}

}  // namespace mv
