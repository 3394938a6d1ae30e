#include "TiffDecoder.h"

#include "ImageFile.h"
#include "inspect/TiffDirectory.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include <tiffio.h>

namespace mv {
namespace {

// Colour samples of each photometric interpretation read here; 0 for others.
unsigned colourSamples(std::uint64_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE: return 1;
    case PHOTOMETRIC_RGB: return 3;
    case PHOTOMETRIC_SEPARATED: return 4;
    default: return 0;
  }
}

bool openCvReads(const TiffKind& k) {
  const bool floating = k.sampleFormat == SAMPLEFORMAT_IEEEFP;
  const bool lzwOrDeflate = k.compression == COMPRESSION_LZW || k.compression == COMPRESSION_ADOBE_DEFLATE ||
                            k.compression == COMPRESSION_DEFLATE;
  // Samples of more than 8 bits it reads as interleaved pixels of at most
  // four: separate planes of them only as inspectTiff() makes them again in
  // contiguous strips (whole bytes, uncompressed or LZW or deflate without
  // the floating-point predictor), and no more than four samples a pixel
  // (nor inks with alpha at 8 bits).
  const bool madeAgain = k.bits % 8 == 0 && (k.compression == COMPRESSION_NONE ||
                                             (lzwOrDeflate && (k.predictor == PREDICTOR_NONE ||
                                                               k.predictor == PREDICTOR_HORIZONTAL)));
  if (k.bits > 8 && k.samples > 1 && k.planar == PLANARCONFIG_SEPARATE && !madeAgain) return false;
  if (k.samples > 4 && (k.bits > 8 || k.photometric == PHOTOMETRIC_SEPARATED)) return false;
  switch (k.bits) {
    case 1:
    case 8: return true;
    case 10:
    case 12:
    case 14: return !floating;
    case 16:
      // Neither half floats nor 16-bit CMYK.
      return !floating && k.photometric != PHOTOMETRIC_SEPARATED;
    case 32: {
      // Signed integers only as grey alone (it converts no other picture of
      // them); no unsigned ones.
      if (k.sampleFormat == SAMPLEFORMAT_INT) return k.samples == 1;
      return floating;
    }
    default: return false;
  }
}

// Whether decodeTiffThroughLibtiff() takes the kind; *reason names it when not.
bool libtiffReads(const TiffKind& k, QString* reason) {
  auto refuse = [reason](const QString& why) {
    if (reason) *reason = why;
    return false;
  };
  const unsigned colour = colourSamples(k.photometric);
  const bool floating = k.sampleFormat == SAMPLEFORMAT_IEEEFP, signedInt = k.sampleFormat == SAMPLEFORMAT_INT;
  const bool integerBits = k.bits <= 16 || k.bits == 32;
  const bool floatBits = k.bits == 16 || k.bits == 32 || k.bits == 64;
  if (floating ? !floatBits : !integerBits)
    return refuse(QStringLiteral("TIFF files with %1-bit %2samples are not supported.")
                      .arg(k.bits)
                      .arg(floating ? QStringLiteral("floating-point ") : QString()));
  if (signedInt && k.bits != 32)
    return refuse(QStringLiteral("TIFF files with signed %1-bit samples are not supported.").arg(k.bits));
  if (colour == 0)
    return refuse(QStringLiteral("TIFF files of this colour space (photometric %1) with %2-bit samples are not "
                                 "supported.")
                      .arg(k.photometric)
                      .arg(k.bits));
  if (k.photometric == PHOTOMETRIC_PALETTE && (k.bits > 8 || floating || signedInt))
    return refuse(QStringLiteral("TIFF palette files with %1-bit indices are not supported.").arg(k.bits));
  if (k.photometric == PHOTOMETRIC_SEPARATED && k.inkSet != INKSET_CMYK)
    return refuse(QStringLiteral("TIFF files of inks other than CMYK are not supported."));
  if (k.samples < colour) return refuse(QStringLiteral("The file is damaged."));
  if (k.compression > 0xFFFF || !TIFFIsCODECConfigured(std::uint16_t(k.compression)))
    return refuse(QStringLiteral("TIFF files compressed by scheme %1 are not supported.").arg(k.compression));
  return true;
}

}  // namespace

TiffReader tiffReaderFor(const TiffKind& k, QString* reason) {
  if (openCvReads(k)) return TiffReader::OpenCv;
  return libtiffReads(k, reason) ? TiffReader::Libtiff : TiffReader::Refused;
}

namespace {

// --- libtiff over bytes in memory ---------------------------------------------

struct Source {
  const char* data;
  toff_t size;
  toff_t at = 0;
  QString firstError;
};

tmsize_t readSource(thandle_t h, void* buffer, tmsize_t n) {
  Source& s = *static_cast<Source*>(h);
  if (n <= 0 || s.at >= s.size) return 0;
  const toff_t k = std::min<toff_t>(toff_t(n), s.size - s.at);
  std::memcpy(buffer, s.data + s.at, std::size_t(k));
  s.at += k;
  return tmsize_t(k);
}

tmsize_t writeSource(thandle_t, void*, tmsize_t) { return 0; }

toff_t seekSource(thandle_t h, toff_t offset, int whence) {
  Source& s = *static_cast<Source*>(h);
  toff_t base = 0;
  if (whence == SEEK_CUR)
    base = s.at;
  else if (whence == SEEK_END)
    base = s.size;
  if (offset > std::numeric_limits<toff_t>::max() - base) return toff_t(-1);
  s.at = base + offset;  // past the end reads nothing
  return s.at;
}

int closeSource(thandle_t) { return 0; }

toff_t sizeOfSource(thandle_t h) { return static_cast<Source*>(h)->size; }

// The bytes are libtiff's "mapped file": strips are decoded from them in place.
int mapSource(thandle_t h, void** base, toff_t* size) {
  Source& s = *static_cast<Source*>(h);
  *base = const_cast<char*>(s.data);
  *size = s.size;
  return 1;
}

void unmapSource(thandle_t, void*, toff_t) {}

// libtiff's messages go to this handle's source, never to its global
// handlers (which print to stderr): the first error is kept, warnings
// (unknown tags and the like) are dropped.
int onError(TIFF*, void* user, const char*, const char* format, va_list args) {
  Source& s = *static_cast<Source*>(user);
  if (s.firstError.isEmpty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    s.firstError = QString::fromUtf8(text);
    if (s.firstError.isEmpty()) s.firstError = QStringLiteral("error");
  }
  return 1;
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFreer {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// --- Samples to levels -----------------------------------------------------------
//
// Each sample the picture keeps is first a 16-bit level (ImageMagick's Q16
// quantum): n-bit values replicated to 0..65535, 32-bit ones divided by
// 65537; floating-point samples as their 8-bit value times 257, so that they
// come out as OpenCV's float path gives them. Palette indices stay indices.

float halfToFloat(std::uint16_t h) {
  const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  float v;
  if (exponent == 0)
    v = std::ldexp(float(mantissa), -24);
  else if (exponent == 31)
    v = mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  else
    v = std::ldexp(float(mantissa | 0x400), exponent - 25);
  return (h & 0x8000) ? -v : v;
}

std::uint16_t floatLevel(float v) {
  const unsigned eight = !(v > 0) ? 0u : v >= 1 ? 255u : unsigned(std::lround(v * 255.0f));
  return std::uint16_t(eight * 257);
}

struct Unpacker {
  unsigned bits;
  std::uint64_t sampleFormat;
  bool index;  // palette indices: no scaling

  // Sample i (counted from the row's start) of a row of packed samples.
  std::uint16_t level(const std::uint8_t* row, std::uint64_t i) const {
    if (bits < 8 || (bits > 8 && bits < 16)) {
      // Packed from the most significant bit, across bytes.
      std::uint64_t bit = i * bits;
      std::uint32_t v = 0;
      for (unsigned left = bits; left > 0;) {
        const unsigned inByte = 8 - unsigned(bit % 8), take = std::min(inByte, left);
        const unsigned byte = row[bit / 8];
        v = (v << take) | ((byte >> (inByte - take)) & ((1u << take) - 1));
        left -= take;
        bit += take;
      }
      if (index) return std::uint16_t(v);
      const double top = double((1u << bits) - 1);
      return std::uint16_t(std::lround(v * 65535.0 / top));
    }
    switch (bits) {
      case 8: return index ? row[i] : std::uint16_t(row[i] * 257u);
      case 16: {
        std::uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        return sampleFormat == SAMPLEFORMAT_IEEEFP ? floatLevel(halfToFloat(v)) : v;
      }
      case 32: {
        if (sampleFormat == SAMPLEFORMAT_IEEEFP) {
          float f;
          std::memcpy(&f, row + 4 * i, 4);
          return floatLevel(f);
        }
        if (sampleFormat == SAMPLEFORMAT_INT) {
          // Signed samples shifted up by half their range, as every signed
          // sample the reader shows: zero is mid-grey.
          std::int32_t s;
          std::memcpy(&s, row + 4 * i, 4);
          return std::uint16_t((std::uint64_t(std::int64_t(s) + 2147483648LL) + 32768) / 65537);
        }
        std::uint32_t v;
        std::memcpy(&v, row + 4 * i, 4);
        return std::uint16_t((std::uint64_t(v) + 32768) / 65537);
      }
      default: {  // 64-bit floats
        double d;
        std::memcpy(&d, row + 8 * i, 8);
        return floatLevel(float(d));
      }
    }
  }
};

std::uint8_t eightBit(unsigned level) { return std::uint8_t((level + 128) / 257); }

}  // namespace

cv::Mat decodeTiffThroughLibtiff(const QByteArray& data, long long maxPixels, bool* lost, QString* error) {
  auto fail = [error](const QString& why) {
    if (error) *error = why;
    return cv::Mat();
  };
  const QString damaged = QStringLiteral("The file is damaged.");
  Source source{data.constData(), toff_t(data.size()), 0, {}};
  std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
  if (!options) return fail(QStringLiteral("Not enough memory for the picture."));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, &source);
  // No single allocation of libtiff's beyond what the file's arrays need.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(64 << 20) + 2 * tmsize_t(data.size()));
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("picture", "r", &source, readSource, writeSource,
                                                          seekSource, closeSource, sizeOfSource, mapSource,
                                                          unmapSource, options.get()));
  if (!tif) return fail(damaged);
  TIFF* t = tif.get();

  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG,
                inkSet = INKSET_CMYK, compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) ||
      !TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric))
    return fail(damaged);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkSet);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
    TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &predictor);
  std::uint16_t extraCount = 0;
  std::uint16_t* extraKinds = nullptr;
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
  // libtiff's view of the directory must be a kind read here.
  QString why;
  if (!libtiffReads({bits, samples, format, photometric, planar, compression, predictor, inkSet, extraCount}, &why))
    return fail(why);
  if (width == 0 || height == 0 || width > std::uint32_t(kMaxImageSide) || height > std::uint32_t(kMaxImageSide) ||
      (long long)width * height > maxPixels)
    return fail(QStringLiteral("The picture is too large."));
  if (samples > 64) return fail(damaged);

  const unsigned colour = colourSamples(photometric);
  const bool palette = photometric == PHOTOMETRIC_PALETTE;
  const bool alpha = !palette && samples > colour;
  const unsigned kept = colour + (alpha ? 1 : 0);  // samples kept of each pixel: the colour, then alpha
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (palette && !TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue)) return fail(damaged);

  // One strip or tile at a time, into a buffer of one; and all of them no
  // more than the picture's samples with the tiles' overhang warrant (tiles
  // far larger than the picture would cost their size each in decoding).
  const bool tiled = TIFFIsTiled(t);
  const bool separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
  const std::uint64_t perChunk = separate ? 1 : samples;  // samples of a pixel in one chunk
  std::uint32_t chunkWidth = width, chunkHeight = height;
  if (tiled) {
    if (!TIFFGetField(t, TIFFTAG_TILEWIDTH, &chunkWidth) || !TIFFGetField(t, TIFFTAG_TILELENGTH, &chunkHeight) ||
        chunkWidth == 0 || chunkHeight == 0 || chunkWidth > 65536 || chunkHeight > 65536)
      return fail(damaged);
  } else {
    std::uint32_t rows = height;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows);
    chunkHeight = std::clamp<std::uint32_t>(rows, 1, height);
  }
  const std::uint64_t chunkRow = (std::uint64_t(chunkWidth) * perChunk * bits + 7) / 8;
  const std::uint64_t chunkBytes = chunkRow * chunkHeight;
  const std::uint64_t pictureBytes = (std::uint64_t(width) * samples * bits + 7) / 8 * height;
  const std::uint64_t across = (std::uint64_t(width) + chunkWidth - 1) / chunkWidth;
  const std::uint64_t down = (std::uint64_t(height) + chunkHeight - 1) / chunkHeight;
  const std::uint64_t planes = separate ? std::min<std::uint64_t>(samples, kept) : 1;  // those read
  const std::uint64_t budget = 4 * pictureBytes + (16u << 20);
  if (chunkBytes == 0 || chunkBytes != (tiled ? TIFFTileSize64(t) : TIFFStripSize64(t)) || chunkBytes > budget ||
      across * down * planes > budget / chunkBytes)
    return fail(damaged);
  // Nor for a picture far beyond what the file's bytes can make: LZW makes
  // at most kLzwMostBytesPerByte of a byte, deflate at most 1032,
  // PackBits 64; uncompressed, a file that holds less than half of its
  // samples is taken as damaged rather than opened mostly black.
  const std::uint64_t ratio = compression == COMPRESSION_NONE       ? 2
                              : compression == COMPRESSION_LZW        ? inspect::kLzwMostBytesPerByte
                              : compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE ? 1032
                              : compression == COMPRESSION_PACKBITS   ? 64
                                                                      : 65536;
  if (pictureBytes > std::uint64_t(data.size()) * ratio + (1u << 20)) return fail(damaged);
  const std::uint64_t chunks = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);

  try {
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(chunkBytes));
    std::vector<std::uint16_t> levels(std::size_t(width) * height * kept, 0);
    const Unpacker unpack{bits, format, palette};
    for (std::uint64_t p = 0; p < planes; ++p) {
      for (std::uint64_t cy = 0; cy < down; ++cy)
        for (std::uint64_t cx = 0; cx < across; ++cx) {
          const std::uint64_t i = p * across * down + cy * across + cx;
          const std::uint64_t x0 = cx * chunkWidth, y0 = cy * chunkHeight;
          const std::uint64_t rows = std::min<std::uint64_t>(chunkHeight, height - y0);
          const std::uint64_t columns = std::min<std::uint64_t>(chunkWidth, width - x0);
          const std::uint64_t expected = tiled ? chunkBytes : rows * chunkRow;
          std::fill(chunk.begin(), chunk.end(), 0);
          tmsize_t got = -1;
          if (i < chunks) {
            source.firstError.clear();
            got = tiled ? TIFFReadEncodedTile(t, std::uint32_t(i), chunk.data(), tmsize_t(chunkBytes))
                        : TIFFReadEncodedStrip(t, std::uint32_t(i), chunk.data(), tmsize_t(chunkBytes));
          }
          if (got < 0 || std::uint64_t(got) < expected || !source.firstError.isEmpty()) *lost = true;
          for (std::uint64_t y = 0; y < rows; ++y) {
            const std::uint8_t* row = chunk.data() + y * chunkRow;
            std::uint16_t* dst = levels.data() + ((y0 + y) * width + x0) * kept;
            for (std::uint64_t x = 0; x < columns; ++x, dst += kept)
              for (std::uint64_t k = 0; k < perChunk; ++k) {
                const std::uint64_t s = separate ? p : k;  // the sample's number in the pixel
                if (s >= kept) continue;
                dst[s] = unpack.level(row, x * perChunk + k);
              }
          }
        }
    }

    // Levels to 8-bit grey, grey and alpha, BGR or BGRA.
    const int channels = palette ? 3 : int(colour == 1 ? 1 : 3) + (alpha ? 1 : 0);
    cv::Mat out(int(height), int(width), CV_8UC(channels));
    const unsigned entries = 1u << std::min<unsigned>(bits, 8);
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint16_t* src = levels.data() + std::size_t(y) * width * kept;
      std::uint8_t* dst = out.ptr<std::uint8_t>(int(y));
      for (std::uint32_t x = 0; x < width; ++x, src += kept, dst += channels) {
        if (palette) {
          const unsigned e = std::min<unsigned>(src[0], entries - 1);
          dst[0] = eightBit(blue[e]), dst[1] = eightBit(green[e]), dst[2] = eightBit(red[e]);
          continue;
        }
        if (colour == 1) {
          dst[0] = eightBit(photometric == PHOTOMETRIC_MINISWHITE ? 65535u - src[0] : src[0]);
        } else if (colour == 3) {
          dst[0] = eightBit(src[2]), dst[1] = eightBit(src[1]), dst[2] = eightBit(src[0]);
        } else {
          // CMYK as ImageMagick makes it RGB: each ink taken away from white,
          // black from what is left.
          const unsigned white = 65535u - src[3];
          auto ink = [white](unsigned c) { return eightBit(unsigned((std::uint64_t(65535u - c) * white + 32767) / 65535)); };
          dst[0] = ink(src[2]), dst[1] = ink(src[1]), dst[2] = ink(src[0]);
        }
        if (alpha) dst[channels - 1] = eightBit(src[colour]);
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    return fail(QStringLiteral("Not enough memory for the picture."));
  } catch (const cv::Exception&) {
    return fail(QStringLiteral("Not enough memory for the picture."));
  }
}

}  // namespace mv
