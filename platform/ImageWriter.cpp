#include "ImageWriter.h"

#include <gif_lib.h>

#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <numeric>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <unordered_map>
#include <unordered_set>

#include <unistd.h>

#include "ImageFile.h"

namespace mv {

ImageWriteType imageWriteTypeForExtension(const QString& extension, bool* known) {
  const QString ext = extension.toLower();
  if (known) *known = true;
  if (ext == QLatin1String("bmp")) return ImageWriteType::Bmp;
  if (ext == QLatin1String("png")) return ImageWriteType::Png;
  if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") || ext == QLatin1String("jpe"))
    return ImageWriteType::Jpeg;
  if (ext == QLatin1String("gif")) return ImageWriteType::Gif;
  if (ext == QLatin1String("tif") || ext == QLatin1String("tiff")) return ImageWriteType::Tiff;
  if (known) *known = false;
  return ImageWriteType::Png;
}

QString extensionForImageWriteType(ImageWriteType type) {
  switch (type) {
    case ImageWriteType::Bmp: return QStringLiteral("bmp");
    case ImageWriteType::Png: return QStringLiteral("png");
    case ImageWriteType::Jpeg: return QStringLiteral("jpg");
    case ImageWriteType::Gif: return QStringLiteral("gif");
    case ImageWriteType::Tiff: return QStringLiteral("tif");
  }
  return QStringLiteral("png");
}

namespace {

void setError(QString* error, const QString& text) {
  if (error) *error = text;
}

// Waits until the written data is on the disk; false (errno set) when the
// system reports that it could not be stored.
bool syncToDisk(int fd) {
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

inline uint8_t unpremultiply(uint8_t c, uint8_t a) {
  if (a == 0) return 0;
  if (a == 255) return c;
  const int v = (int(c) * 255 + a / 2) / a;
  return uint8_t(v > 255 ? 255 : v);
}

bool isOpaque(const Bitmap& bitmap) {
  const uint8_t* p = bitmap.bytes();
  for (std::size_t i = 3; i < bitmap.byteCount(); i += 4)
    if (p[i] != 255) return false;
  return true;
}

// Straight (not premultiplied) colour in OpenCV's channel order.
cv::Mat toOpenCV(const Bitmap& bitmap, bool withAlpha) {
  const int w = bitmap.width(), h = bitmap.height();
  cv::Mat mat(h, w, withAlpha ? CV_8UC4 : CV_8UC3);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = bitmap.row(y);
    uint8_t* dst = mat.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x, src += 4) {
      const uint8_t a = src[3];
      *dst++ = unpremultiply(src[2], a);
      *dst++ = unpremultiply(src[1], a);
      *dst++ = unpremultiply(src[0], a);
      if (withAlpha) *dst++ = a;
    }
  }
  return mat;
}

QByteArray encodeWithOpenCV(const Bitmap& bitmap, ImageWriteType type, QString* error) {
  configureImageCodecs();
  const bool alpha = (type == ImageWriteType::Png || type == ImageWriteType::Tiff) && !isOpaque(bitmap);
  const cv::Mat mat = toOpenCV(bitmap, alpha);
  std::vector<int> params;
  const char* ext = ".png";
  switch (type) {
    case ImageWriteType::Bmp: ext = ".bmp"; break;
    case ImageWriteType::Png: ext = ".png"; break;
    case ImageWriteType::Jpeg:
      ext = ".jpg";
      params = {cv::IMWRITE_JPEG_QUALITY, 100};
      break;
    case ImageWriteType::Tiff:
      ext = ".tif";
      params = {cv::IMWRITE_TIFF_COMPRESSION, 1};  // 1: no compression
      break;
    case ImageWriteType::Gif: break;
  }
  std::vector<uchar> buffer;
  try {
    if (!cv::imencode(ext, mat, buffer, params) || buffer.empty()) {
      setError(error, QStringLiteral("The picture could not be encoded."));
      return {};
    }
  } catch (const cv::Exception& e) {
    setError(error, QStringLiteral("The picture could not be encoded: %1").arg(QString::fromStdString(e.msg)));
    return {};
  }
  return QByteArray(reinterpret_cast<const char*>(buffer.data()), qsizetype(buffer.size()));
}

// --- Palette ----------------------------------------------------------------

struct ColourCount {
  uint8_t c[3];       // the (mean) colour the splits sort by
  uint32_t key;
  uint64_t count;
  uint64_t sum[3];    // exact channel sums, for the palette's means
};

struct Box {
  std::size_t begin, end;  // range of distinct colours
  double error = 0;        // count-weighted squared distance to the mean
  int axis = 0;            // channel of the widest spread
  bool splittable = false;
};

void measure(Box& box, const std::vector<ColourCount>& colours) {
  double sum[3] = {0, 0, 0}, sq[3] = {0, 0, 0}, n = 0;
  uint8_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  for (std::size_t i = box.begin; i < box.end; ++i) {
    const ColourCount& e = colours[i];
    const double w = double(e.count);
    n += w;
    for (int k = 0; k < 3; ++k) {
      sum[k] += w * e.c[k];
      sq[k] += w * double(e.c[k]) * e.c[k];
      lo[k] = std::min(lo[k], e.c[k]);
      hi[k] = std::max(hi[k], e.c[k]);
    }
  }
  box.error = 0;
  int widest = 0;
  for (int k = 0; k < 3; ++k) {
    box.error += sq[k] - sum[k] * sum[k] / n;
    if (hi[k] - lo[k] > hi[widest] - lo[widest]) widest = k;
  }
  box.axis = widest;
  box.splittable = box.end - box.begin > 1;
}

}  // namespace

Palette quantisePalette(const uint8_t* rgb, std::size_t count, int maxColours) {
  Palette palette;
  maxColours = std::clamp(maxColours, 1, 256);
  if (count == 0) return palette;

  // A picture of few colours keeps them exactly (found without sorting the
  // whole picture: the scan stops at the first colour too many).
  {
    std::unordered_set<uint32_t> seen;
    bool few = true;
    for (std::size_t i = 0; i < count && few; ++i) {
      seen.insert((uint32_t(rgb[3 * i]) << 16) | (uint32_t(rgb[3 * i + 1]) << 8) | rgb[3 * i + 2]);
      few = seen.size() <= std::size_t(maxColours);
    }
    if (few) {
      std::vector<uint32_t> keys(seen.begin(), seen.end());
      std::sort(keys.begin(), keys.end());
      for (uint32_t k : keys) palette.rgb.insert(palette.rgb.end(), {uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k)});
      return palette;
    }
  }

  // Otherwise the cut works on a histogram of 6 bits per channel, each cell
  // carrying the exact sums of its pixels.
  constexpr int kBits = 6;
  constexpr std::size_t kCells = std::size_t(1) << (3 * kBits);
  std::vector<uint64_t> cellCount(kCells, 0), cellSum(3 * kCells, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* c = rgb + 3 * i;
    const std::size_t cell = (std::size_t(c[0] >> (8 - kBits)) << (2 * kBits)) |
                             (std::size_t(c[1] >> (8 - kBits)) << kBits) | std::size_t(c[2] >> (8 - kBits));
    ++cellCount[cell];
    for (int k = 0; k < 3; ++k) cellSum[3 * cell + std::size_t(k)] += c[k];
  }
  std::vector<ColourCount> colours;
  for (std::size_t cell = 0; cell < kCells; ++cell) {
    const uint64_t n = cellCount[cell];
    if (n == 0) continue;
    ColourCount e{};
    e.key = uint32_t(cell);
    e.count = n;
    for (int k = 0; k < 3; ++k) {
      e.sum[k] = cellSum[3 * cell + std::size_t(k)];
      e.c[k] = uint8_t((e.sum[k] + n / 2) / n);
    }
    colours.push_back(e);
  }
  if (colours.size() <= std::size_t(maxColours)) {
    for (const ColourCount& e : colours) palette.rgb.insert(palette.rgb.end(), e.c, e.c + 3);
    return palette;
  }

  std::vector<Box> boxes;
  boxes.push_back({0, colours.size()});
  measure(boxes.back(), colours);
  while (int(boxes.size()) < maxColours) {
    // The box with the largest error goes next (the first of equals).
    int pick = -1;
    for (int i = 0; i < int(boxes.size()); ++i)
      if (boxes[i].splittable && (pick < 0 || boxes[i].error > boxes[pick].error)) pick = i;
    if (pick < 0) break;
    Box box = boxes[pick];
    const int axis = box.axis;
    std::sort(colours.begin() + std::ptrdiff_t(box.begin), colours.begin() + std::ptrdiff_t(box.end),
              [axis](const ColourCount& a, const ColourCount& b) {
                return a.c[axis] != b.c[axis] ? a.c[axis] < b.c[axis] : a.key < b.key;
              });
    // Split where the two halves' summed squared error is least (prefix sums
    // over the sorted colours), so that a box holding two clusters is cut
    // between them rather than at the median count.
    const std::size_t len = box.end - box.begin;
    std::vector<double> pn(len + 1, 0.0), ps(3 * (len + 1), 0.0), pq(len + 1, 0.0);
    for (std::size_t i = 0; i < len; ++i) {
      const ColourCount& e = colours[box.begin + i];
      const double w = double(e.count);
      pn[i + 1] = pn[i] + w;
      double q = 0;
      for (int k = 0; k < 3; ++k) {
        ps[3 * (i + 1) + k] = ps[3 * i + k] + w * e.c[k];
        q += w * double(e.c[k]) * e.c[k];
      }
      pq[i + 1] = pq[i] + q;
    }
    auto sse = [&](std::size_t a, std::size_t b) {  // colours [a, b) of the box
      const double n = pn[b] - pn[a];
      double e = pq[b] - pq[a];
      for (int k = 0; k < 3; ++k) {
        const double t = ps[3 * b + k] - ps[3 * a + k];
        e -= t * t / n;
      }
      return e;
    };
    std::size_t split = box.begin + 1;
    double best = -1;
    for (std::size_t i = 1; i < len; ++i) {
      // Only between different values of the axis channel (a clean plane cut).
      if (colours[box.begin + i].c[axis] == colours[box.begin + i - 1].c[axis]) continue;
      const double e = sse(0, i) + sse(i, len);
      if (best < 0 || e < best) {
        best = e;
        split = box.begin + i;
      }
    }
    Box left{box.begin, split}, right{split, box.end};
    measure(left, colours);
    measure(right, colours);
    boxes[pick] = left;
    boxes.push_back(right);
  }

  for (const Box& box : boxes) {
    double sum[3] = {0, 0, 0}, n = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) {
      n += double(colours[i].count);
      for (int k = 0; k < 3; ++k) sum[k] += double(colours[i].sum[k]);
    }
    for (int k = 0; k < 3; ++k) palette.rgb.push_back(uint8_t(std::clamp(int(sum[k] / n + 0.5), 0, 255)));
  }
  return palette;
}

namespace {

// --- GIF ----------------------------------------------------------------------

int appendToBuffer(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<QByteArray*>(gif->UserData);
  out->append(reinterpret_cast<const char*>(data), length);
  return length;
}

QByteArray encodeGif(const Bitmap& bitmap, QString* error) {
  const int w = bitmap.width(), h = bitmap.height();
  if (w > 65535 || h > 65535) {
    setError(error, QStringLiteral("The picture is too large for GIF."));
    return {};
  }
  const std::size_t n = std::size_t(w) * std::size_t(h);
  // Fully transparent pixels get a palette entry of their own.
  std::vector<uint8_t> rgb(3 * n);
  std::vector<uint8_t> transparent(n, 0);
  std::vector<uint8_t> visible;
  bool anyTransparent = false;
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = bitmap.row(y);
    for (int x = 0; x < w; ++x, p += 4) {
      const std::size_t i = std::size_t(y) * w + x;
      rgb[3 * i] = unpremultiply(p[0], p[3]);
      rgb[3 * i + 1] = unpremultiply(p[1], p[3]);
      rgb[3 * i + 2] = unpremultiply(p[2], p[3]);
      if (p[3] == 0) {
        transparent[i] = 1;
        anyTransparent = true;
      }
    }
  }
  Palette palette;
  if (anyTransparent) {
    for (std::size_t i = 0; i < n; ++i)
      if (!transparent[i]) visible.insert(visible.end(), &rgb[3 * i], &rgb[3 * i] + 3);
    palette = quantisePalette(visible.data(), visible.size() / 3, 255);
  } else {
    palette = quantisePalette(rgb.data(), n, 256);
  }
  const int colours = palette.size();
  const int transparentIndex = anyTransparent ? colours : -1;
  const int used = colours + (anyTransparent ? 1 : 0);
  int mapSize = 2;
  while (mapSize < used) mapSize *= 2;

  std::vector<GifColorType> entries(std::size_t(mapSize), GifColorType{0, 0, 0});
  for (int i = 0; i < colours; ++i)
    entries[std::size_t(i)] = GifColorType{palette.rgb[3 * i], palette.rgb[3 * i + 1], palette.rgb[3 * i + 2]};

  // Nearest palette entry per distinct colour. The colour cube is cut into
  // 16 x 16 x 16 cells; a cell keeps the entries that can be nearest to some
  // colour inside it (those whose least distance to the cell is no more than
  // the smallest greatest distance of any entry), in index order, so that a
  // lookup scans a handful of entries and ties still go to the lower index.
  // Answers are cached per colour (a flat table for large pictures, a hash map
  // for small ones).
  constexpr int kCellBits = 4;
  constexpr int kCellSide = 1 << (8 - kCellBits);
  constexpr int kCellsPerAxis = 1 << kCellBits;
  std::vector<std::vector<uint8_t>> candidates(std::size_t(kCellsPerAxis) * kCellsPerAxis * kCellsPerAxis);
  {
    std::vector<long> nearMin(static_cast<std::size_t>(colours)), farMax(static_cast<std::size_t>(colours));
    for (int r = 0; r < kCellsPerAxis; ++r)
      for (int g = 0; g < kCellsPerAxis; ++g)
        for (int b = 0; b < kCellsPerAxis; ++b) {
          const int lo[3] = {r * kCellSide, g * kCellSide, b * kCellSide};
          long bound = -1;
          for (int i = 0; i < colours; ++i) {
            long dn = 0, df = 0;
            for (int k = 0; k < 3; ++k) {
              const long v = palette.rgb[3 * i + k];
              const long a = lo[k], z = lo[k] + kCellSide - 1;
              const long below = v < a ? a - v : v > z ? v - z : 0;
              const long far = std::max(v - a, z - v);
              dn += below * below;
              df += far * far;
            }
            nearMin[std::size_t(i)] = dn;
            farMax[std::size_t(i)] = df;
            if (bound < 0 || df < bound) bound = df;
          }
          std::vector<uint8_t>& list = candidates[(std::size_t(r) * kCellsPerAxis + g) * kCellsPerAxis + b];
          for (int i = 0; i < colours; ++i)
            if (nearMin[std::size_t(i)] <= bound) list.push_back(uint8_t(i));
        }
  }
  auto search = [&](const uint8_t* c) -> uint8_t {
    const std::vector<uint8_t>& list =
        candidates[(std::size_t(c[0] >> (8 - kCellBits)) * kCellsPerAxis + (c[1] >> (8 - kCellBits))) * kCellsPerAxis +
                   (c[2] >> (8 - kCellBits))];
    long best = -1;
    int bestIndex = 0;
    for (const uint8_t i : list) {
      const long dr = long(c[0]) - palette.rgb[3 * i], dg = long(c[1]) - palette.rgb[3 * i + 1],
                 db = long(c[2]) - palette.rgb[3 * i + 2];
      const long d = dr * dr + dg * dg + db * db;
      if (best < 0 || d < best) {  // ascending index: the first of equals stays
        best = d;
        bestIndex = i;
      }
    }
    return uint8_t(bestIndex);
  };
  const bool flatCache = n > (std::size_t(1) << 20);
  std::vector<uint16_t> table(flatCache ? (std::size_t(1) << 24) : 0, uint16_t(0xFFFF));
  std::unordered_map<uint32_t, uint8_t> nearest;
  auto indexOf = [&](const uint8_t* c) -> uint8_t {
    const uint32_t key = (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2];
    if (flatCache) {
      uint16_t& slot = table[key];
      if (slot == 0xFFFF) slot = search(c);
      return uint8_t(slot);
    }
    if (auto it = nearest.find(key); it != nearest.end()) return it->second;
    const uint8_t index = search(c);
    nearest.emplace(key, index);
    return index;
  };

  QByteArray out;
  int gifError = 0;
  GifFileType* gif = EGifOpen(&out, appendToBuffer, &gifError);
  if (!gif) {
    setError(error, QStringLiteral("The GIF encoder could not start."));
    return {};
  }
  auto fail = [&](const char* what) {
    int closeError = 0;
    EGifCloseFile(gif, &closeError);
    setError(error, QStringLiteral("The GIF encoder failed (%1).").arg(QLatin1String(what)));
    return QByteArray();
  };
  ColorMapObject* map = GifMakeMapObject(mapSize, entries.data());
  if (!map) return fail("colour map");
  EGifSetGifVersion(gif, anyTransparent);
  const int ok = EGifPutScreenDesc(gif, w, h, 8, 0, map);
  GifFreeMapObject(map);
  if (ok == GIF_ERROR) return fail("screen");
  if (anyTransparent) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.UserInputFlag = false;
    gcb.DelayTime = 0;
    gcb.TransparentColor = transparentIndex;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&gcb, extension);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_ERROR)
      return fail("transparency");
  }
  if (EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_ERROR) return fail("image");
  std::vector<GifPixelType> line(std::size_t(w), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t i = std::size_t(y) * w + x;
      line[std::size_t(x)] = transparent[i] ? GifPixelType(transparentIndex) : indexOf(&rgb[3 * i]);
    }
    if (EGifPutLine(gif, line.data(), w) == GIF_ERROR) return fail("rows");
  }
  if (EGifCloseFile(gif, &gifError) == GIF_ERROR) {
    setError(error, QStringLiteral("The GIF encoder failed (end)."));
    return {};
  }
  return out;
}

}  // namespace

QByteArray encodeImage(const Bitmap& bitmap, ImageWriteType type, QString* error) {
  if (bitmap.isNull()) {
    setError(error, QStringLiteral("There is no picture to save."));
    return {};
  }
  if (type == ImageWriteType::Gif) return encodeGif(bitmap, error);
  return encodeWithOpenCV(bitmap, type, error);
}

bool writeImageFile(const Bitmap& bitmap, const QString& path, QString* error) {
  bool known = true;
  const ImageWriteType type = imageWriteTypeForExtension(QFileInfo(path).suffix(), &known);
  if (!known) std::fprintf(stderr, "Error: unknown filetype!\n");
  const QByteArray data = encodeImage(bitmap, type, error);
  if (data.isEmpty()) return false;

  // QSaveFile writes next to the target and renames over it on commit; on any
  // failure the temporary file is removed and the target left as it was. The
  // file is unbuffered so that a failed write (a full disk, an I/O error) is
  // seen here with its reason, and not lost in a buffer flushed by commit();
  // the data is synced to the disk before the rename replaces the old file.
  QSaveFile file(path);
  file.setDirectWriteFallback(false);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    setError(error, file.errorString());
    return false;
  }
  auto fail = [&](const QString& reason) {
    setError(error, reason.isEmpty() ? QStringLiteral("The file could not be written.") : reason);
    file.cancelWriting();
    file.commit();  // after cancelWriting() this only removes the temporary file
    return false;
  };
  qint64 written = 0;
  while (written < data.size()) {
    const qint64 n = file.write(data.constData() + written, data.size() - written);
    if (n <= 0) return fail(file.errorString());
    written += n;
  }
  if (!file.flush()) return fail(file.errorString());
  if (!syncToDisk(file.handle())) return fail(qt_error_string(errno));
  if (!file.commit()) {
    setError(error, file.errorString());
    return false;
  }
  return true;
}

}  // namespace mv
