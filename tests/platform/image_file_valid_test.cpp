// Valid files of every format of the open list, of the kinds real programs
// write, must open: with their size, without the damaged-file notice, showing
// the picture another decoder (ImageMagick) makes of the same file (for
// OpenEXR, which it does not read here, the samples written; for a bitmap of
// 4-bit channels, which it widens by a shift, the samples with their bits
// repeated), and the same on every open. The structure checks before decoding are tested with hostile
// files elsewhere; this table keeps them from refusing the files users have.
//
// The fixtures and their reference pictures are in tests/data/valid (made by
// make_fixtures.sh there).

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ImageFile.h"

namespace {

const QString kFixtures = QStringLiteral(MORVANE_VALID_FIXTURES_DIR);

struct ValidFile {
  const char* name;  // the test's name
  const char* file;  // in tests/data/valid; its reference is reference/<stem>.pam
  int width, height;  // as it must open (upright)
  int tolerance;     // per sample, against the reference
};

void PrintTo(const ValidFile& f, std::ostream* os) { *os << f.file; }

constexpr int kLossless = 0;
constexpr int kSixteenBit = 1;  // 16 to 8 bits: rounding may differ by one
constexpr int kLinear = 1;      // half-float linear light to sRGB
constexpr int kJpeg = 3;        // two builds of the JPEG decoder may round apart
constexpr int kFloat = 1;       // floats to 8 bits: ImageMagick rounds through 16 bits

const ValidFile kFiles[] = {
    {"Tiff_DirectoryAfterData", "tiff-directory-after-data.tif", 16, 12, kLossless},
    {"Tiff_Tiled", "tiff-tiled.tif", 32, 24, kLossless},
    {"Tiff_MultipageOpensFirstPage", "tiff-multipage.tif", 16, 12, kLossless},
    {"Tiff_JpegCompressed", "tiff-jpeg.tif", 16, 12, kJpeg},
    {"Tiff_CcittGroup4", "tiff-ccitt-g4.tif", 16, 12, kLossless},
    {"Tiff_Alpha", "tiff-alpha.tif", 16, 12, kLossless},
    {"Tiff_BigTiff", "tiff-bigtiff.tif", 16, 12, kLossless},
    {"Tiff_BigTiffBigEndian", "tiff-bigtiff-msb.tif", 16, 12, kLossless},
    {"Tiff_Planar16Bit", "tiff-planar-16bit.tif", 16, 12, kSixteenBit},
    {"Tiff_Planar16BitDeflate", "tiff-planar-16bit-deflate.tif", 16, 12, kSixteenBit},
    {"Tiff_Planar16BitDeflateBigEndian", "tiff-planar-16bit-deflate-msb.tif", 16, 12, kSixteenBit},
    {"Tiff_Planar16BitLzw", "tiff-planar-16bit-lzw.tif", 16, 12, kSixteenBit},
    {"Tiff_TiledUncompressed", "tiff-tiled-uncompressed.tif", 32, 24, kLossless},
    {"Tiff_TiledOverhangingBothEdges", "tiff-tiled-overhanging.tif", 24, 18, kLossless},
    {"Tiff_TiledGrey", "tiff-tiled-grey.tif", 32, 24, kLossless},
    {"Tiff_TiledPalette", "tiff-tiled-palette.tif", 16, 12, kLossless},
    {"Tiff_TiledOneBit", "tiff-tiled-bilevel.tif", 16, 12, kLossless},
    {"Tiff_GreyAndAlpha", "tiff-grey-alpha.tif", 16, 12, kLossless},
    {"Tiff_GreyAndAlpha16Bit", "tiff-grey-alpha-16bit.tif", 16, 12, kSixteenBit},
    {"Tiff_GreyAndAlphaDeflate", "tiff-grey-alpha-deflate.tif", 16, 12, kLossless},
    {"Tiff_GreyAndAlphaLzw", "tiff-grey-alpha-lzw.tif", 16, 12, kLossless},
    {"Tiff_GreyAndAlphaLzwNoise", "tiff-grey-alpha-lzw-noise.tif", 32, 24, kLossless},
    {"Tiff_GreyAndAlphaTiledDeflate", "tiff-grey-alpha-tiled-deflate.tif", 32, 24, kLossless},
    {"Tiff_GreyAndAlphaTiledLzw16BitDifferenced", "tiff-grey-alpha-tiled-lzw-16bit.tif", 32, 24, kSixteenBit},
    {"Tiff_Grey2BitStrips", "tiff-grey-2bit.tif", 16, 12, kLossless},
    {"Tiff_Grey4Bit", "tiff-grey-4bit.tif", 16, 12, kLossless},
    {"Tiff_Grey4BitWhiteAtZero", "tiff-grey-4bit-min-is-white.tif", 16, 12, kLossless},
    {"Tiff_GreyAndAlpha4Bit", "tiff-grey-alpha-4bit.tif", 16, 12, kLossless},
    {"Tiff_Palette4BitTiled", "tiff-palette-4bit.tif", 32, 24, kLossless},
    {"Tiff_Rgb4BitLzw", "tiff-rgb-4bit.tif", 16, 12, kLossless},
    {"Tiff_Cmyk16Bit", "tiff-cmyk-16bit.tif", 16, 12, kSixteenBit},
    {"Tiff_CmykAndAlpha", "tiff-cmyk-alpha.tif", 16, 12, kSixteenBit},
    {"Tiff_HalfFloatLzw", "tiff-half-float.tif", 16, 12, kFloat},
    {"Tiff_UnsignedInteger32BitDeflate", "tiff-uint32.tif", 16, 12, kSixteenBit},
    {"Tiff_Float64BitDeflate", "tiff-float-64bit.tif", 16, 12, kFloat},
    {"Tiff_PlanarFloatLzwFloatingPointPredictor", "tiff-planar-float-lzw.tif", 16, 12, kFloat},

    {"Png_Interlaced", "png-interlaced.png", 16, 12, kLossless},
    {"Png_16Bit", "png-16bit.png", 16, 12, kSixteenBit},
    {"Png_LargeTextChunks", "png-text.png", 16, 12, kLossless},
    {"Png_TrailingBytes", "png-trailing.png", 16, 12, kLossless},
    {"Png_PaletteWithTransparency", "png-palette-trns.png", 16, 12, kLossless},
    {"Png_GreyColourKey1Bit", "png-grey-key-1.png", 16, 12, kLossless},
    {"Png_GreyColourKey2Bit", "png-grey-key-2.png", 16, 12, kLossless},
    {"Png_GreyColourKey4Bit", "png-grey-key-4.png", 16, 12, kLossless},
    {"Png_GreyColourKey8Bit", "png-grey-key-8.png", 16, 12, kLossless},
    {"Png_GreyColourKey16Bit", "png-grey-key-16.png", 16, 12, kSixteenBit},

    {"Jpeg_Progressive", "jpeg-progressive.jpg", 16, 12, kJpeg},
    {"Jpeg_RestartMarkers", "jpeg-restart.jpg", 64, 48, kJpeg},
    {"Jpeg_TrailingDataAfterEnd", "jpeg-trailing.jpg", 16, 12, kJpeg},
    {"Jpeg_TwoPicturesBackToBackOpensFirst", "jpeg-back-to-back.jpg", 16, 12, kJpeg},
    {"Jpeg_ExifOrientation6", "jpeg-exif-orientation-6.jpg", 12, 16, kJpeg},
    {"Jpeg_AdobeCmyk", "jpeg-cmyk.jpg", 16, 12, kJpeg},
    {"Jpeg_Grey", "jpeg-grey.jpg", 16, 12, kJpeg},

    {"Bmp_Os2", "bmp-os2.bmp", 16, 12, kLossless},
    {"Bmp_Os2Palette", "bmp-os2-palette.bmp", 16, 12, kLossless},
    {"Bmp_Rle8", "bmp-rle8.bmp", 16, 12, kLossless},
    {"Bmp_V5Alpha", "bmp-v5-alpha.bmp", 16, 12, kLossless},
    {"Bmp_BitfieldsRedInLowByte", "bmp-bitfields-red-low.bmp", 16, 12, kLossless},
    {"Bmp_Rle8RowsPaddedPastTheWidth", "bmp-rle8-padded-rows.bmp", 13, 12, kLossless},
    {"Bmp_16Bit565UnderV5Header", "bmp-rgb565-v5.bmp", 16, 12, kLossless},
    {"Bmp_16Bit555WithoutMasks", "bmp-rgb555.bmp", 16, 12, kLossless},
    {"Bmp_16BitArgb4444", "bmp-argb4444.bmp", 16, 12, kLossless},

    {"Pnm_Comments", "pnm-comments.ppm", 16, 12, kLossless},
    {"Pnm_CrlfLineEnds", "pnm-crlf.pgm", 16, 12, kLossless},
    {"Pnm_PlainPpm", "pnm-plain-p3.ppm", 16, 12, kLossless},
    {"Pnm_PlainPbm", "pnm-plain-p1.pbm", 16, 12, kLossless},
    {"Pnm_Maxval100", "pnm-maxval-100.ppm", 16, 12, kLossless},
    {"Pnm_Maxval4095", "pnm-maxval-4095.pgm", 16, 12, kLossless},
    {"Pnm_PlainMaxval1023", "pnm-plain-maxval-1023.pgm", 16, 12, kLossless},
    {"Pnm_PlainMaxval100", "pnm-plain-maxval-100.ppm", 16, 12, kLossless},

    {"Exr_TiledMipmap", "exr-tiled-mipmap.exr", 16, 12, kLinear},
    {"Exr_DataWindowOffOrigin", "exr-data-window.exr", 16, 12, kLinear},
    {"Exr_ManyChannels", "exr-many-channels.exr", 16, 12, kLinear},
    {"Exr_MultipartOpensFirstPart", "exr-multipart.exr", 16, 12, kLinear},

    {"Jp2_XmlAndUuidBoxes", "jp2-xml-uuid.jp2", 16, 12, kLossless},
    {"Jp2_XlLengthCodestreamBox", "jp2-xl-codestream.jp2", 16, 12, kLossless},
    {"Jp2_LengthZeroLastBox", "jp2-open-ended-codestream.jp2", 16, 12, kLossless},
    {"Jp2_12Bit", "jp2-12bit.jp2", 16, 12, kSixteenBit},
    {"Jp2_10Bit", "jp2-10bit.jp2", 16, 12, kSixteenBit},
    {"Jp2_4Bit", "jp2-4bit.jp2", 16, 12, kLossless},
    {"Jp2_RawCodestream", "jp2-raw-codestream.jp2", 16, 12, kLossless},
    {"Jp2_GreyAndAlpha", "jp2-grey-alpha.jp2", 16, 12, kLossless},
    {"Jp2_ImageAreaOffTheOrigin", "jp2-image-offset.jp2", 16, 12, kLossless},
};

// The rows the reader refuses or misreads until its structure checks and
// decoding are mended; they are skipped until then. Remove the names as the
// reader learns them; never add one to hide a failure.
const std::vector<const char*> kKnownFailingBeforeReaderFix = {};

bool knownFailingBeforeReaderFix(const ValidFile& f) {
  for (const char* name : kKnownFailingBeforeReaderFix)
    if (std::strcmp(name, f.name) == 0) return true;
  return false;
}

// A PAM (P7) picture of 8-bit samples, 1 to 4 per pixel, as ImageMagick writes
// it; returned as straight RGBA.
struct Reference {
  int width = 0, height = 0;
  std::vector<mv::Rgba8> pixels;
};

std::optional<Reference> readPam(const QString& path, std::string* why) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    *why = "cannot open " + path.toStdString();
    return std::nullopt;
  }
  const QByteArray data = f.readAll();
  const qsizetype end = data.indexOf("ENDHDR\n");
  if (!data.startsWith("P7\n") || end < 0) {
    *why = "not a PAM file";
    return std::nullopt;
  }
  Reference r;
  int depth = 0, maxval = 0;
  for (const QByteArray& line : data.left(end).split('\n')) {
    const QList<QByteArray> field = line.simplified().split(' ');
    if (field.size() != 2) continue;
    if (field[0] == "WIDTH") r.width = field[1].toInt();
    if (field[0] == "HEIGHT") r.height = field[1].toInt();
    if (field[0] == "DEPTH") depth = field[1].toInt();
    if (field[0] == "MAXVAL") maxval = field[1].toInt();
  }
  const qsizetype start = end + 7;
  if (r.width < 1 || r.height < 1 || depth < 1 || depth > 4 || maxval != 255 ||
      data.size() - start != qsizetype(r.width) * r.height * depth) {
    *why = "unexpected PAM header or size";
    return std::nullopt;
  }
  const auto* s = reinterpret_cast<const uint8_t*>(data.constData() + start);
  for (int i = 0; i < r.width * r.height; ++i, s += depth) {
    mv::Rgba8 p;
    const bool grey = depth < 3;
    p.r = s[0];
    p.g = grey ? s[0] : s[1];
    p.b = grey ? s[0] : s[2];
    p.a = depth == 2 ? s[1] : depth == 4 ? s[3] : 255;
    r.pixels.push_back(p);
  }
  return r;
}

// The reader keeps alpha premultiplied; so is the reference, the same way.
mv::Rgba8 premultiplied(mv::Rgba8 p) {
  auto mul = [&](uint8_t c) { return uint8_t((unsigned(c) * p.a + 127) / 255); };
  return {mul(p.r), mul(p.g), mul(p.b), p.a};
}

class ValidImageFile : public ::testing::TestWithParam<ValidFile> {};

TEST_P(ValidImageFile, OpensWithItsSizeAsTheReferencePictureEveryTime) {
  const ValidFile& f = GetParam();
  if (knownFailingBeforeReaderFix(f))
    GTEST_SKIP() << f.file << " is refused or misread by the reader until it is mended (kKnownFailingBeforeReaderFix)";
  const QString path = kFixtures + QLatin1Char('/') + QLatin1String(f.file);

  QString error, warning;
  const auto bitmap = mv::readImageFile(path, &error, &warning);
  ASSERT_TRUE(bitmap) << error.toStdString();
  EXPECT_EQ(bitmap->width(), f.width);
  EXPECT_EQ(bitmap->height(), f.height);
  EXPECT_TRUE(warning.isEmpty()) << "a valid file is reported as damaged: " << warning.toStdString();

  std::string why;
  const QString stem = QString::fromLatin1(f.file).section(QLatin1Char('.'), 0, 0);
  const auto reference = readPam(kFixtures + QStringLiteral("/reference/") + stem + QStringLiteral(".pam"), &why);
  ASSERT_TRUE(reference) << why;
  ASSERT_EQ(reference->width, f.width) << "the reference does not match the row";
  ASSERT_EQ(reference->height, f.height) << "the reference does not match the row";
  if (bitmap->width() == f.width && bitmap->height() == f.height) {
    int off = 0, worst = 0;
    std::string first;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        const mv::Rgba8 got = bitmap->pixel(x, y);
        const mv::Rgba8 want = premultiplied(reference->pixels[std::size_t(y) * f.width + x]);
        const int d = std::max({std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b),
                                std::abs(got.a - want.a)});
        worst = std::max(worst, d);
        if (d > f.tolerance && off++ == 0) {
          ::testing::Message m;
          m << "(" << x << ", " << y << ") is " << got << ", the reference " << want;
          first = m.GetString();
        }
      }
    EXPECT_EQ(off, 0) << off << " samples differ by more than " << f.tolerance << " (at most " << worst
                      << "); first " << first;
  }

  const auto again = mv::readImageFile(path, &error);
  ASSERT_TRUE(again) << "the second open failed: " << error.toStdString();
  EXPECT_TRUE(*again == *bitmap) << "a second open gives other pixels";
}

// A name in the skip list that is no row (renamed, or mistyped) would leave a
// row failing or a stale entry behind.
TEST(ValidImageFileTable, EveryKnownFailingNameIsARow) {
  for (const char* name : kKnownFailingBeforeReaderFix) {
    bool found = false;
    for (const ValidFile& f : kFiles) found = found || std::strcmp(name, f.name) == 0;
    EXPECT_TRUE(found) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ValidImageFile, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<ValidFile>& info) { return std::string(info.param.name); });

}  // namespace
