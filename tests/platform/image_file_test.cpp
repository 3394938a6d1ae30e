#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "ImageFile.h"
#include "ImageInspect.h"
#include "../support/FileCreationWatch.h"
#include "../support/HostileFiles.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace {

using mv::Rgba8;

// A 32 x 16 picture, BGR: the top-left 16 x 8 quarter red, the bottom-right
// quarter blue, the rest green. Any flip or rotation moves the red quarter.
cv::Mat quarters(int depth = CV_8U, double full = 255, int k = 1) {
  cv::Mat m(16 * k, 32 * k, CV_MAKETYPE(depth, 3), cv::Scalar(0, full, 0));
  m(cv::Rect(0, 0, 16 * k, 8 * k)).setTo(cv::Scalar(0, 0, full));
  m(cv::Rect(16 * k, 8 * k, 16 * k, 8 * k)).setTo(cv::Scalar(full, 0, 0));
  return m;
}

bool near(Rgba8 p, int r, int g, int b, int tol) {
  return std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol && p.a == 255;
}

// Samples the middle of each quarter of the decoded `quarters` picture.
void expectUprightQuarters(const mv::Bitmap& b, int tol, const std::string& what, int k = 1) {
  ASSERT_EQ(b.width(), 32 * k) << what;
  ASSERT_EQ(b.height(), 16 * k) << what;
  EXPECT_TRUE(near(b.pixel(8 * k, 4 * k), 255, 0, 0, tol)) << what << " top-left " << b.pixel(8 * k, 4 * k);
  EXPECT_TRUE(near(b.pixel(24 * k, 4 * k), 0, 255, 0, tol)) << what << " top-right " << b.pixel(24 * k, 4 * k);
  EXPECT_TRUE(near(b.pixel(8 * k, 12 * k), 0, 255, 0, tol)) << what << " bottom-left " << b.pixel(8 * k, 12 * k);
  EXPECT_TRUE(near(b.pixel(24 * k, 12 * k), 0, 0, 255, tol)) << what << " bottom-right " << b.pixel(24 * k, 12 * k);
}

class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    mv::configureImageCodecs();
  }
  QString path(const QString& name) const { return dir_.filePath(name); }
  void write(const QString& name, const cv::Mat& m, const std::vector<int>& params = {}) {
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(path(name)).toStdString(), m, params)) << name.toStdString();
  }
  void writeBytes(const QString& name, const QByteArray& bytes) {
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QTemporaryDir dir_;
};

TEST_F(ImageFileTest, EveryColourFormatOfTheOpenListDecodesUpright) {
  struct Case {
    const char* name;
    int tolerance;  // lossy formats drift a little
    int k;          // the JPEG 2000 encoder wants a picture of some size
  };
  const Case cases[] = {{"a.png", 0, 1},  {"a.bmp", 0, 1}, {"a.jpg", 40, 1}, {"a.jpeg", 40, 1},
                        {"a.jpe", 40, 1}, {"a.ppm", 0, 1}, {"a.tiff", 0, 1}, {"a.tif", 0, 1},
                        {"a.jp2", 40, 4}};
  for (const Case& c : cases) {
    write(c.name, quarters(CV_8U, 255, c.k));
    QString error;
    auto b = mv::readImageFile(path(c.name), &error);
    ASSERT_TRUE(b) << c.name << ": " << error.toStdString();
    expectUprightQuarters(*b, c.tolerance, c.name, c.k);
  }
}

TEST_F(ImageFileTest, GreyFormatsDecodeUprightAsGreyRgb) {
  cv::Mat grey(16, 32, CV_8UC1, cv::Scalar(0));
  grey(cv::Rect(0, 0, 16, 8)).setTo(255);  // white top-left quarter
  for (const char* name : {"g.pgm", "g.pbm"}) {
    write(name, grey);
    auto b = mv::readImageFile(path(name));
    ASSERT_TRUE(b) << name;
    ASSERT_EQ(b->size(), QSize(32, 16)) << name;
    EXPECT_EQ(b->pixel(8, 4), (Rgba8{255, 255, 255, 255})) << name;
    EXPECT_EQ(b->pixel(24, 12), (Rgba8{0, 0, 0, 255})) << name;
    EXPECT_EQ(b->pixel(8, 12), (Rgba8{0, 0, 0, 255})) << name;
  }
}

TEST_F(ImageFileTest, OpenExrIsEnabledAndLinearLightIsEncodedForDisplay) {
  cv::Mat f = quarters(CV_32F, 1.0);
  f.at<cv::Vec3f>(0, 31) = cv::Vec3f(0.2140f, 0.2140f, 0.2140f);  // linear 0.214 is sRGB 0.5
  write("a.exr", f);
  QString error;
  auto b = mv::readImageFile(path("a.exr"), &error);
  ASSERT_TRUE(b) << error.toStdString();
  expectUprightQuarters(*b, 0, "exr");
  EXPECT_NEAR(b->pixel(31, 0).r, 128, 1);
}

TEST_F(ImageFileTest, SixteenBitIsReducedAndAlphaIsKeptPremultiplied) {
  cv::Mat wide = quarters(CV_16U, 65535);
  wide.at<cv::Vec3w>(0, 31) = cv::Vec3w(257 * 10, 257 * 20, 257 * 30);
  write("w.png", wide);
  auto b = mv::readImageFile(path("w.png"));
  ASSERT_TRUE(b);
  expectUprightQuarters(*b, 0, "16-bit png");
  EXPECT_EQ(b->pixel(31, 0), (Rgba8{30, 20, 10, 255}));

  cv::Mat alpha(4, 4, CV_8UC4, cv::Scalar(0, 0, 255, 128));  // red at alpha 128
  alpha.at<cv::Vec4b>(0, 0) = cv::Vec4b(10, 20, 30, 0);       // fully transparent
  write("t.png", alpha);
  auto t = mv::readImageFile(path("t.png"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->pixel(1, 1), (Rgba8{128, 0, 0, 128}));
  EXPECT_EQ(t->pixel(0, 0), (Rgba8{0, 0, 0, 0}));
}

// The JPEG with an APP1 EXIF block holding one orientation entry.
QByteArray withExifOrientation(const std::vector<uchar>& jpeg, int orientation) {
  QByteArray app1;
  const unsigned char body[] = {'E', 'x', 'i', 'f', 0, 0,                        // EXIF block
                                'M', 'M', 0, 42, 0, 0, 0, 8,                     // TIFF header
                                0, 1,                                            // one entry
                                0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, (unsigned char)orientation, 0, 0,
                                0, 0, 0, 0};                                     // no next directory
  const int len = int(sizeof(body)) + 2;
  app1.append(char(0xFF)).append(char(0xE1)).append(char(len >> 8)).append(char(len & 0xFF));
  app1.append(reinterpret_cast<const char*>(body), sizeof(body));
  QByteArray out(reinterpret_cast<const char*>(jpeg.data()), 2);  // SOI
  out.append(app1);
  out.append(reinterpret_cast<const char*>(jpeg.data()) + 2, qsizetype(jpeg.size() - 2));
  return out;
}

// A baseline RGB TIFF (uncompressed, one strip) with an orientation tag.
QByteArray tiffWithOrientation(const cv::Mat& bgr, int orientation) {
  const int w = bgr.cols, h = bgr.rows;
  QByteArray t;
  auto u16 = [&](int v) { t.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) t.append(char((v >> (8 * i)) & 0xFF)); };
  const int entries = 11;
  const uint32_t bpsOffset = 8 + 2 + entries * 12 + 4, dataOffset = bpsOffset + 6;
  t.append("II");
  u16(42);
  u32(8);
  u16(entries);
  auto entry = [&](int tag, int type, uint32_t count, uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    if (type == 3 && count == 1) { u16(int(value)); u16(0); } else { u32(value); }
  };
  entry(256, 3, 1, w);
  entry(257, 3, 1, h);
  entry(258, 3, 3, bpsOffset);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, 1, dataOffset);
  entry(274, 3, 1, orientation);
  entry(277, 3, 1, 3);
  entry(278, 3, 1, h);
  entry(279, 4, 1, w * h * 3);
  entry(284, 3, 1, 1);
  u32(0);
  u16(8); u16(8); u16(8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      t.append(char(p[2])).append(char(p[1])).append(char(p[0]));
    }
  return t;
}

TEST_F(ImageFileTest, OrientationTagsAreAppliedOnce) {
  // What each orientation does to a picture stored as `quarters`: where the
  // stored top-left red quarter must show, and the shown size.
  struct Case {
    int orientation;
    QSize size;
    QPoint red;  // a point inside the red quarter as shown
  };
  const Case cases[] = {{1, {32, 16}, {4, 2}},  {2, {32, 16}, {28, 2}},  {3, {32, 16}, {28, 14}},
                        {4, {32, 16}, {4, 14}}, {5, {16, 32}, {2, 4}},   {6, {16, 32}, {14, 4}},
                        {7, {16, 32}, {14, 28}}, {8, {16, 32}, {2, 28}}};
  std::vector<uchar> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", quarters(), jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}));
  for (const Case& c : cases) {
    const QByteArray j = withExifOrientation(jpeg, c.orientation);
    EXPECT_EQ(mv::exifOrientation(j), c.orientation);
    auto b = mv::decodeImageData(j);
    ASSERT_TRUE(b) << c.orientation;
    EXPECT_EQ(b->size(), c.size) << "jpeg " << c.orientation;
    EXPECT_TRUE(near(b->pixel(c.red.x(), c.red.y()), 255, 0, 0, 40)) << "jpeg " << c.orientation;

    const QByteArray t = tiffWithOrientation(quarters(), c.orientation);
    EXPECT_EQ(mv::exifOrientation(t), c.orientation);
    auto tb = mv::decodeImageData(t);
    ASSERT_TRUE(tb) << c.orientation;
    EXPECT_EQ(tb->size(), c.size) << "tiff " << c.orientation;
    EXPECT_TRUE(near(tb->pixel(c.red.x(), c.red.y()), 255, 0, 0, 0)) << "tiff " << c.orientation;
  }
}

// The orientation is read from the first directory alone, whatever the rest
// of the file holds or would cost to inspect: in a BigTIFF, and in a TIFF
// that the reader refuses for a field whose values lie past its end.
TEST_F(ImageFileTest, OrientationIsReadFromTheDirectoryAlone) {
  const QByteArray big = hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 8, .planar = 1, .big = true,
                                            .tile = 0, .orientation = 6});
  EXPECT_EQ(mv::exifOrientation(big), 6);
  QByteArray lying = hostile::tiffPlain({{274, 3, {8}}, {65000, 4, {1, 2, 3, 4}}});
  const qsizetype at = lying.indexOf(QByteArray("\xE8\xFD\x04\x00\x04\x00\x00\x00", 8));
  ASSERT_GT(at, 0);
  hostile::putLe32(lying, at + 8, quint32(lying.size() + 64));
  QString error;
  EXPECT_FALSE(mv::decodeImageData(lying, &error));
  EXPECT_EQ(error, QStringLiteral("The file is damaged."));
  EXPECT_EQ(mv::exifOrientation(lying), 8);
}

TEST_F(ImageFileTest, BadFilesGiveNoBitmapAndNeverCrash) {
  EXPECT_FALSE(mv::readImageFile(path("missing.png")));
  writeBytes("empty.png", QByteArray());
  EXPECT_FALSE(mv::readImageFile(path("empty.png")));
  std::mt19937 rng(7);
  QByteArray noise(4096, 0);
  for (auto& c : noise) c = char(rng());
  writeBytes("noise.jpg", noise);
  QString error;
  EXPECT_FALSE(mv::readImageFile(path("noise.jpg"), &error));
  EXPECT_FALSE(error.isEmpty());
  // Truncated files of every kind: whatever comes back, reading returns.
  for (const char* name : {"cut.png", "cut.jpg", "cut.tif", "cut.bmp", "cut.exr", "cut.jp2"}) {
    const bool exr = std::string(name).find("exr") != std::string::npos;
    const bool jp2 = std::string(name).find("jp2") != std::string::npos;
    write(name, exr ? quarters(CV_32F, 1.0) : quarters(CV_8U, 255, jp2 ? 4 : 1));
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    f.close();
    const auto cut = mv::decodeImageData(all.left(all.size() / 2));
    if (cut) {
      EXPECT_FALSE(cut->isNull()) << name;
    }
  }
  // A header that announces a huge picture must not be allocated blindly.
  EXPECT_FALSE(mv::decodeImageData(QByteArray("P6\n40000 40000\n255\n") + QByteArray(64, 'x')));
}

// A PNG of its signature, a header chunk announcing w x h and an empty data
// chunk: a few dozen bytes that claim a picture of any size.
QByteArray pngHeaderOnly(quint32 w, quint32 h) {
  auto be32 = [](QByteArray& out, quint32 v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.append(char((v >> shift) & 0xFF));
  };
  auto appendChunk = [&](QByteArray& out, const QByteArray& typeAndData) {
    be32(out, quint32(typeAndData.size() - 4));
    out.append(typeAndData);
    quint32 crc = 0xFFFFFFFFu;
    for (char c : typeAndData) {
      crc ^= quint8(c);
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    be32(out, crc ^ 0xFFFFFFFFu);
  };
  QByteArray header("IHDR");
  be32(header, w);
  be32(header, h);
  header.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  appendChunk(png, header);
  appendChunk(png, QByteArray("IDAT"));
  return png;
}

TEST_F(ImageFileTest, OversizedHeaderIsRefusedBeforeDecoding) {
  // 20000 x 20000 lies below the decoder's own limit but above ours: the
  // header alone must be enough to refuse it.
  QString error;
  EXPECT_FALSE(mv::decodeImageData(pngHeaderOnly(20000, 20000), &error));
  EXPECT_EQ(error, QStringLiteral("The picture is too large."));
  EXPECT_FALSE(mv::decodeImageData(pngHeaderOnly(40000, 8), &error));
  EXPECT_EQ(error, QStringLiteral("The picture is too large."));
  // A header within the limits goes on to the decoder, which finds no data.
  EXPECT_FALSE(mv::decodeImageData(pngHeaderOnly(64, 64), &error));
  EXPECT_NE(error, QStringLiteral("The picture is too large."));
}

// A TIFF that would be made again in strips before decoding (grey and alpha,
// LZW) is refused for its size before anything is made of it; within the
// limits the same kind is made again.
TEST_F(ImageFileTest, APictureBeyondTheLimitsIsRefusedBeforeAnythingIsMadeOfIt) {
  const std::uint64_t before = mv::filesRemadeSoFar();
  QString error;
  EXPECT_FALSE(mv::decodeImageData(hostile::tiffGreyAlphaLzw(16400, 16384), &error));
  EXPECT_EQ(error, QStringLiteral("The picture is too large."));
  EXPECT_EQ(mv::filesRemadeSoFar(), before);
  QString warning;
  const auto small = mv::decodeImageData(hostile::tiffGreyAlphaLzw(8, 16), &error, &warning);
  ASSERT_TRUE(small) << error.toStdString();
  EXPECT_EQ(small->size(), QSize(8, 16));
  EXPECT_EQ(mv::filesRemadeSoFar(), before + 1);
}

// OpenEXR and JPEG 2000 headers are read by our own scan (Qt has no reader
// for them): a file patched to announce a huge picture is refused unread.
TEST_F(ImageFileTest, OversizedExrAndJp2HeadersAreRefusedBeforeDecoding) {
  auto patchedCopy = [&](const char* name, const cv::Mat& picture, auto patch) {
    write(name, picture);
    QFile f(path(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    QString error;
    EXPECT_TRUE(mv::decodeImageData(bytes, &error)) << name << ": " << error.toStdString();
    patch(bytes);
    return bytes;
  };
  auto putLe32 = [](QByteArray& b, qsizetype at, quint32 v) {
    for (int k = 0; k < 4; ++k) b[at + k] = char((v >> (8 * k)) & 0xFF);
  };
  auto putBe32 = [](QByteArray& b, qsizetype at, quint32 v) {
    for (int k = 0; k < 4; ++k) b[at + k] = char((v >> (8 * (3 - k))) & 0xFF);
  };
  const QByteArray exr = patchedCopy("big.exr", quarters(CV_32F, 1.0), [&](QByteArray& b) {
    const qsizetype at = b.indexOf(QByteArray("dataWindow\0box2i\0", 17));
    ASSERT_GT(at, 0);
    const qsizetype box = at + 17 + 4;
    putLe32(b, box + 8, 19999);   // xMax
    putLe32(b, box + 12, 19999);  // yMax
 });
  const QByteArray jp2 = patchedCopy("big.jp2", quarters(CV_8U, 255, 8), [&](QByteArray& b) {
    const qsizetype at = b.indexOf("ihdr");
    ASSERT_GT(at, 0);
    putBe32(b, at + 4, 20000);  // height
    putBe32(b, at + 8, 20000);  // width
 });
  for (const QByteArray* bytes : {&exr, &jp2}) {
    QString error;
    EXPECT_FALSE(mv::decodeImageData(*bytes, &error));
    EXPECT_EQ(error, QStringLiteral("The picture is too large."));
  }
}

TEST(ImageFileExtensions, OpenListIsCaseInsensitive) {
  EXPECT_TRUE(mv::hasOpenableImageExtension("/a/b/Photo.JPG"));
  EXPECT_TRUE(mv::hasOpenableImageExtension("x.jp2"));
  EXPECT_TRUE(mv::hasOpenableImageExtension("x.Tif"));
  EXPECT_FALSE(mv::hasOpenableImageExtension("x.gif"));
  EXPECT_FALSE(mv::hasOpenableImageExtension("x.webp"));
  EXPECT_FALSE(mv::hasOpenableImageExtension("png"));
  EXPECT_EQ(mv::openableImageExtensions().size(), 12);
}


// Data of decoders outside the open list (whatever the name) and listed
// formats whose structure claims more than the file holds are refused before
// any decoder sees them, each with its own reason.
TEST_F(ImageFileTest, UnlistedFormatsAndLyingStructuresAreRefusedUnread) {
  const QString notSupported = QStringLiteral("The file is not a picture of a supported format.");
  const QString damaged = QStringLiteral("The file is damaged.");
  std::vector<hostile::File> files = hostile::refusedFiles();
  // A TIFF whose strip offsets lie past the end of the file.
  {
    QByteArray t = tiffWithOrientation(quarters(), 1);
    ASSERT_TRUE(mv::decodeImageData(t));
    const qsizetype at = t.indexOf(QByteArray("\x11\x01\x04\x00", 4));  // StripOffsets, LONG
    ASSERT_GT(at, 0);
    hostile::putLe32(t, at + 4, 4096);  // 4096 offsets: 16 kB the file does not have
    hostile::putLe32(t, at + 8, 0x100);
    files.push_back({"lying-strips.tif", t});
  }
  // An OpenEXR file whose first line chunk lies outside the file.
  {
    QByteArray e = hostile::encoded(".exr", hostile::colours(CV_32FC3));
    ASSERT_TRUE(mv::decodeImageData(e));
    qsizetype pos = 8;  // attributes: name, type, size, value; an empty name ends them
    while (pos < e.size() && e[pos] != '\0') {
      pos = e.indexOf('\0', pos) + 1;
      pos = e.indexOf('\0', pos) + 1;
      const qsizetype size = qsizetype(quint8(e[pos]) | quint8(e[pos + 1]) << 8 | quint8(e[pos + 2]) << 16);
      pos += 4 + size;
    }
    hostile::putLe32(e, pos + 1, quint32(e.size() + 100));
    files.push_back({"lost-chunk.exr", e});
  }
  for (const hostile::File& f : files) {
    ASSERT_FALSE(f.bytes.isEmpty()) << f.name;
    const bool tooLarge = f.name.find("too-large") != std::string::npos;
    const bool unlisted = f.name.find("lying") == std::string::npos && f.name.find("short") == std::string::npos &&
                          f.name.find("lost") == std::string::npos && !tooLarge;
    const QString reason = tooLarge ? QStringLiteral("The picture is too large.") : unlisted ? notSupported : damaged;
    QString error;
    EXPECT_FALSE(mv::decodeImageData(f.bytes, &error)) << f.name;
    EXPECT_EQ(error, reason) << f.name;
    writeBytes(QString::fromStdString(f.name), f.bytes);
    error.clear();
    EXPECT_FALSE(mv::readImageFile(path(QString::fromStdString(f.name)), &error)) << f.name;
    EXPECT_EQ(error, reason) << f.name;
  }
}

// Files whose fields describe far more than their picture (tiles far wider
// or taller than it) open as the picture they announce; what they cost is
// bounded in the reading process (the shell's hostile-input tests).
TEST_F(ImageFileTest, FieldsThatDescribeFarMoreThanThePictureOpenAsIt) {
  for (const hostile::BoundedFile& f : hostile::boundedFiles()) {
    SCOPED_TRACE(f.name);
    QString error, warning;
    const auto b = mv::decodeImageData(f.bytes, &error, &warning);
    ASSERT_TRUE(b) << error.toStdString();
    EXPECT_EQ(b->size(), QSize(f.width, f.height));
    EXPECT_TRUE(warning.isEmpty()) << warning.toStdString();
    // Every tile lists the same zeros.
    for (int x = 0; x < b->width(); x += 97) ASSERT_EQ(b->pixel(x, 0), (Rgba8{0, 0, 0, 0})) << x;
    EXPECT_EQ(b->pixel(b->width() - 1, 0), (Rgba8{0, 0, 0, 0}));
  }
}

// A picture that decodes although data is missing (the decoder fills it in)
// comes with a warning; an intact one with none.
TEST_F(ImageFileTest, LostDataIsReportedAsAWarning) {
  cv::Mat photo(96, 128, CV_8UC3);
  std::mt19937 rng(3);
  for (int y = 0; y < photo.rows; ++y)
    for (int x = 0; x < photo.cols; ++x) photo.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(rng()), uchar(x * 2), uchar(y * 2));
  const QByteArray jpeg = hostile::encoded(".jpg", photo);
  std::vector<uchar> restartBuffer;
  ASSERT_TRUE(cv::imencode(".jpg", photo, restartBuffer, {cv::IMWRITE_JPEG_RST_INTERVAL, 1}));
  const QByteArray restarts(reinterpret_cast<const char*>(restartBuffer.data()), qsizetype(restartBuffer.size()));
  QByteArray skipped = restarts;  // the second restart marker renumbered: an interval went missing
  const qsizetype second = skipped.indexOf(QByteArray("\xFF\xD1", 2));
  ASSERT_GT(second, 0);
  skipped[second + 1] = char(0xD4);
  QByteArray png = hostile::encoded(".png", photo);
  ASSERT_TRUE(png.endsWith(QByteArray("IEND\xAE\x42\x60\x82", 8)));
  // Damage inside the scan data that the structure does not show, only the
  // decoder: 16 bytes zeroed (it finds bytes left over before the end
  // marker), and a restart marker in a scan without restart intervals (the
  // data ends early: "premature end of data segment").
  const qsizetype scan = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
  ASSERT_GT(scan, 0);
  const qsizetype scanData = scan + 2 + ((quint8(jpeg[scan + 2]) << 8) | quint8(jpeg[scan + 3]));
  QByteArray zeroed = jpeg;
  zeroed.replace(scanData + (jpeg.size() - 2 - scanData) / 4, 16, QByteArray(16, '\0'));
  QByteArray strayRestart = jpeg;
  strayRestart.insert(scanData + (jpeg.size() - 2 - scanData) / 2, QByteArray("\xFF\xD0", 2));

  struct Case {
    const char* name;
    QByteArray bytes;
    bool warned;
  };
  const Case cases[] = {
      {"intact jpeg", jpeg, false},
      {"intact jpeg with restarts", restarts, false},
      {"jpeg cut in the middle", jpeg.left(jpeg.size() * 6 / 10), true},
      {"jpeg without its end marker", jpeg.left(jpeg.size() - 2), true},
      {"jpeg with a restart interval missing", skipped, true},
      {"jpeg with 16 bytes of its scan zeroed", zeroed, true},
      {"jpeg with a restart marker where the scan has none", strayRestart, true},
      {"intact png", png, false},
  };
  for (const Case& c : cases) {
    QString error, warning = QStringLiteral("stale");
    const auto b = mv::decodeImageData(c.bytes, &error, &warning);
    ASSERT_TRUE(b) << c.name << ": " << error.toStdString();
    EXPECT_EQ(b->size(), QSize(128, 96)) << c.name;
    EXPECT_EQ(!warning.isEmpty(), c.warned) << c.name << ": " << warning.toStdString();
  }
  // The same through a file, and a refused file clears the warning too.
  writeBytes("cut.jpg", jpeg.left(jpeg.size() / 2));
  QString warning;
  ASSERT_TRUE(mv::readImageFile(path("cut.jpg"), nullptr, &warning));
  EXPECT_EQ(warning, QStringLiteral("The file is damaged: part of the picture is missing."));
  writeBytes("webp.png", hostile::encoded(".webp", photo));
  EXPECT_FALSE(mv::readImageFile(path("webp.png"), nullptr, &warning));
  EXPECT_TRUE(warning.isEmpty());
}

// The reason decodeImageData() gives for `picture` in a child process whose
// address space may grow by `headroom` bytes beyond what it has mapped;
// "opened" when the picture opens.
std::string reasonWithMemoryLimit(const QByteArray& picture, long long headroom) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no child";
  if (child == 0) {
    ::close(fds[0]);
    std::string result = "no limit";
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + rlim_t(headroom);
    const rlimit lowered{limit, limit};
    if (pages > 0 && ::setrlimit(RLIMIT_AS, &lowered) == 0) {
      QString error;
      result = mv::decodeImageData(picture, &error) ? "opened" : error.toStdString();
    }
    const ssize_t written = ::write(fds[1], result.data(), result.size());
    ::_exit(written == ssize_t(result.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string reason;
  char buffer[256];
  for (ssize_t k; (k = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) break;
    reason.append(buffer, std::size_t(k));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child process ended abnormally";
  return reason;
}

// Running out of memory while a picture decodes is said in words (imgcodecs'
// own text would name its version and a source line). Pictures that are
// large but cheap to make are decoded under an address-space limit a little
// above what the process uses: the memory runs out for the decoder's output
// (JPEG through libjpeg, PNG through imgcodecs), for the RGBA samples after
// it, or for the bitmap.
TEST_F(ImageFileTest, RunningOutOfMemoryWhileDecodingSaysSo) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps more address space than any limit here leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer maps more address space than any limit here leaves";
#endif
#endif
  const QString noMemory = QStringLiteral("Not enough memory for the picture.");
  const cv::Mat grey(8192, 8192, CV_8UC1, cv::Scalar(128));  // 64 MB of samples, 256 MB as RGBA
  const QByteArray jpeg = hostile::encoded(".jpg", grey);
  std::vector<uchar> buffer;
  ASSERT_TRUE(cv::imencode(".png", grey, buffer, {cv::IMWRITE_PNG_COMPRESSION, 1}));
  const QByteArray png(reinterpret_cast<const char*>(buffer.data()), qsizetype(buffer.size()));
  const QByteArray small = hostile::encoded(".jpg", hostile::colours());
  constexpr long long MB = 1LL << 20;
  struct Case {
    const char* name;
    const QByteArray& picture;
    long long headroom;
    std::string reason;
  };
  const Case cases[] = {
      {"small JPEG", small, 24 * MB, "opened"},
      {"JPEG, its samples", jpeg, 24 * MB, noMemory.toStdString()},
      {"PNG, its samples", png, 24 * MB, noMemory.toStdString()},
      {"JPEG, as RGBA", jpeg, 160 * MB, noMemory.toStdString()},
      {"JPEG, the bitmap", jpeg, 400 * MB, noMemory.toStdString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reasonWithMemoryLimit(c.picture, c.headroom), c.reason);
  }
  // With memory enough, each opens.
  for (const QByteArray* picture : {&jpeg, &png}) {
    QString error;
    EXPECT_TRUE(mv::decodeImageData(*picture, &error)) << error.toStdString();
  }
}

// Reading runs on any thread, several at once: every format (OpenEXR's
// in-memory file included) decodes to the same picture on each of them.
TEST_F(ImageFileTest, ReadingIsSafeFromManyThreadsAtOnce) {
  const std::vector<std::pair<const char*, int>> formats = {
      {"t.png", 0}, {"t.jpg", 40}, {"t.exr", 0}, {"t.tif", 0}, {"t.bmp", 0}, {"t.jp2", 40}};
  for (const auto& [name, tol] : formats) {
    const bool exr = std::string(name) == "t.exr";
    write(name, exr ? quarters(CV_32F, 1.0, 4) : quarters(CV_8U, 255, 4));
  }
  std::atomic<int> good{0};
  std::vector<std::string> failures(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        const auto& [name, tol] = formats[std::size_t((t + round) % int(formats.size()))];
        QString error;
        const auto b = mv::readImageFile(path(name), &error);
        if (!b || b->size() != QSize(128, 64) || !near(b->pixel(32, 16), 255, 0, 0, tol) ||
            !near(b->pixel(96, 48), 0, 0, 255, tol)) {
          failures[std::size_t(t)] += std::string(name) + ": " + error.toStdString() + "; ";
          continue;
        }
        ++good;
      }
   });
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f;
  EXPECT_EQ(good.load(), 48);
}

}  // namespace

namespace {

using hostile::patternSample;

// The RGBA the builders' pattern shows at (x, y): straight samples, grey for
// one sample, the alpha sample last when there is one (premultiplied). Of
// samples of fewer than 8 bits, their high bits widened to 0..255 again.
Rgba8 patternPixel(int x, int y, int samples, int bits = 8) {
  auto sample = [&](int c) {
    const int v = patternSample(x, y, c);
    return bits >= 8 ? v : (v >> (8 - bits)) * 255 / ((1 << bits) - 1);
  };
  const int r = sample(0), g = samples >= 3 ? sample(1) : r, b = samples >= 3 ? sample(2) : r;
  const int a = samples == 2 ? sample(1) : samples == 4 ? sample(3) : 255;
  auto pre = [a](int v) { return uint8_t((v * a + 127) / 255); };
  return {pre(r), pre(g), pre(b), uint8_t(a)};
}

int srgb(float v) {
  const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
  return int(std::lround(e * 255.0f));
}

// OpenEXR files of the builder: channels B, G, R hold pattern samples 0, 1, 2
// over 255 in linear light.
Rgba8 exrPatternPixel(int x, int y) {
  auto v = [&](int c) { return uint8_t(srgb(float(patternSample(x, y, c)) / 255.0f)); };
  return {v(2), v(1), v(0), 255};
}

// Every pixel of b against expected(x, y), within tol per channel.
testing::AssertionResult pixelsMatch(const mv::Bitmap& b, const std::function<Rgba8(int, int)>& expected, int tol) {
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) {
      const Rgba8 p = b.pixel(x, y), e = expected(x, y);
      if (std::abs(p.r - e.r) > tol || std::abs(p.g - e.g) > tol || std::abs(p.b - e.b) > tol ||
          std::abs(p.a - e.a) > tol)
        return testing::AssertionFailure() << "at " << x << "," << y << ": " << p << " instead of " << e;
    }
  return testing::AssertionSuccess();
}

}  // namespace

// Layouts that the structure checks walk on their own paths (BigTIFF's 8-byte
// offsets, separate planes, extra samples, tiles, colour masks, multi-part and
// tiled OpenEXR, run-length BMP, LZW strips, many progressive scans, many text
// chunks): each opens as its picture, with its size, without a warning.
TEST_F(ImageFileTest, LayoutsTheChecksWalkOpenAsTheirPictures) {
  using hostile::TiffSpec;
  using hostile::ExrSpec;
  struct Case {
    const char* name;
    QByteArray bytes;
    QSize size;
    std::function<Rgba8(int, int)> expected;  // none: the size alone
    int tolerance = 0;
  };
  auto tiffPixels = [](int samples) { return [samples](int x, int y) { return patternPixel(x, y, samples); }; };
  auto rgb = tiffPixels(3);
  auto packed = [](int samples, int bits) { return [=](int x, int y) { return patternPixel(x, y, samples, bits); }; };
  auto os2Palette = [](int entries) {
    return [entries](int x, int y) {
      const std::array<int, 3> c = hostile::os2PaletteColour(hostile::os2PaletteIndex(x, y, entries));
      return Rgba8{uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), 255};
    };
  };
  // 16-bit bitmaps: each channel's bits repeated from the top to fill 8 bits
  // (5 bits 31 to 255, 1-bit alpha 1 to 255).
  hostile::Bmp16Spec argb1555{{0x7C00, 0x03E0, 0x001F, 0x8000}, true, true}, argb4444{{0x0F00, 0x00F0, 0x000F, 0xF000}},
      rgb332{{0x00E0, 0x001C, 0x0003, 0}};
  auto widened = [](const hostile::Bmp16Spec& spec) {
    return [spec](int x, int y) {
      int v[4] = {255, 255, 255, 255};
      for (int c = 0; c < 4; ++c) {
        if (!spec.masks[c]) continue;
        int bits = 0;
        for (quint32 m = spec.masks[c]; m; m >>= 1) bits += int(m & 1);
        const int top = patternSample(x, y, c) >> (8 - bits);
        v[c] = 0;
        for (int filled = 0; filled < 8; filled += bits) v[c] |= (top << (8 - bits)) >> filled;
      }
      auto pre = [&](int s) { return uint8_t((s * v[3] + 127) / 255); };
      return Rgba8{pre(v[0]), pre(v[1]), pre(v[2]), uint8_t(v[3])};
    };
  };
  auto greyOfNibbles = [](int x, int y) {
    const auto v = uint8_t((patternSample(x, y, 0) >> 4) * 17);
    return Rgba8{v, v, v, 255};
  };
  // Grey PNGs: the pixels of the colour key libpng takes (none: -1) are
  // transparent.
  const int key = patternSample(0, 0, 0), otherKey = patternSample(1, 0, 0);
  auto grey = [](int v) { return QByteArray().append(char(v >> 8)).append(char(v & 0xFF)); };
  auto keyed = [](int k) {
    return [k](int x, int y) {
      const auto v = uint8_t(patternSample(x, y, 0));
      return v == k ? Rgba8{0, 0, 0, 0} : Rgba8{v, v, v, 255};
    };
  };
  const std::vector<Case> cases = {
      {"classic TIFF", hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 8}), {8, 4}, rgb},
      {"BigTIFF", hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 8, .planar = 1, .big = true}), {8, 4}, rgb},
      {"BigTIFF, 16-bit RGBA in a tile", hostile::tiffFile({.width = 8, .height = 4, .samples = 4, .bits = 16, .planar = 1, .big = true, .tile = 16}), {8, 4}, tiffPixels(4), 1},
      {"tiled TIFF, 16-bit", hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 16, .tile = 16}), {8, 4}, rgb},
      {"BigTIFF turned by its orientation", hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 8, .planar = 1, .big = true, .tile = 0, .orientation = 6}), {4, 8},
       [](int x, int y) { return patternPixel(y, 3 - x, 3); }},
      {"TIFF in planes, 8-bit", hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 8, .planar = 2}), {8, 4}, rgb},
      {"TIFF in planes, 16-bit", hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 16, .planar = 2}), {8, 4}, rgb},
      {"TIFF with alpha in planes, 16-bit", hostile::tiffFile({.width = 8, .height = 4, .samples = 4, .bits = 16, .planar = 2}), {8, 4}, tiffPixels(4), 1},
      {"BigTIFF in planes, 16-bit", hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 16, .planar = 2, .big = true}), {8, 4}, rgb},
      {"TIFF in planes, 16-bit, tiled", hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 16, .planar = 2, .tile = 16}), {8, 4}, rgb},
      {"tiled TIFF, 8-bit", hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 8, .tile = 16}), {8, 4}, rgb},
      {"tiled TIFF, 8-bit grey", hostile::tiffFile({.width = 9, .height = 5, .samples = 1, .bits = 8, .tile = 16}), {9, 5}, tiffPixels(1)},
      {"tiled TIFF, 8-bit with alpha", hostile::tiffFile({.width = 8, .height = 4, .samples = 4, .bits = 8, .tile = 16}), {8, 4}, tiffPixels(4), 1},
      {"tiled TIFF, 8-bit in planes", hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 8, .planar = 2, .tile = 16}), {8, 4}, rgb},
      {"TIFF of grey and alpha, 8-bit", hostile::tiffFile({.width = 8, .height = 4, .samples = 2, .bits = 8}), {8, 4}, tiffPixels(2), 1},
      {"TIFF of grey and alpha, 16-bit", hostile::tiffFile({.width = 8, .height = 4, .samples = 2, .bits = 16}), {8, 4}, tiffPixels(2), 1},
      {"TIFF of grey and alpha in planes, 16-bit", hostile::tiffFile({.width = 8, .height = 4, .samples = 2, .bits = 16, .planar = 2}), {8, 4}, tiffPixels(2), 1},
      {"deflated TIFF in planes, 16-bit", hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 16, .planar = 2, .deflate = true}), {8, 4}, rgb},
      {"TIFF with alpha in planes, 16-bit, PackBits", hostile::tiffFile({.width = 8, .height = 4, .samples = 4, .bits = 16, .planar = 2, .packBits = true}), {8, 4}, tiffPixels(4), 1},
      {"BigTIFF in planes, 16-bit, PackBits", hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 16, .planar = 2, .big = true, .packBits = true}), {8, 4}, rgb},
      {"TIFF of five 16-bit samples, the fourth alpha", hostile::tiffFile({.width = 8, .height = 4, .samples = 5, .bits = 16}), {8, 4}, tiffPixels(4), 1},
      {"deflated BigTIFF in planes, 16-bit, tiled", hostile::tiffFile({.width = 9, .height = 5, .samples = 4, .bits = 16, .planar = 2, .big = true, .tile = 16, .deflate = true}), {9, 5}, tiffPixels(4), 1},
      {"deflated TIFF of grey and alpha, 8-bit", hostile::tiffFile({.width = 8, .height = 4, .samples = 2, .bits = 8, .deflate = true}), {8, 4}, tiffPixels(2), 1},
      {"deflated tiled TIFF of grey and alpha, 16-bit", hostile::tiffFile({.width = 9, .height = 5, .samples = 2, .bits = 16, .tile = 16, .deflate = true}), {9, 5}, tiffPixels(2), 1},
      {"tiled BigTIFF of grey and alpha, 8-bit", hostile::tiffFile({.width = 8, .height = 4, .samples = 2, .bits = 8, .planar = 1, .big = true, .tile = 16}), {8, 4}, tiffPixels(2), 1},
      {"tiled TIFF turned by its orientation", hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 8, .planar = 1, .big = false, .tile = 16, .orientation = 6}), {4, 8},
       [](int x, int y) { return patternPixel(y, 3 - x, 3); }},
      {"TIFF with alpha, 8-bit", hostile::tiffFile({.width = 8, .height = 4, .samples = 4, .bits = 8}), {8, 4}, tiffPixels(4), 1},
      {"TIFF with alpha, 8-bit in planes", hostile::tiffFile({.width = 8, .height = 4, .samples = 4, .bits = 8, .planar = 2}), {8, 4}, tiffPixels(4), 1},
      {"TIFF with alpha, 16-bit", hostile::tiffFile({.width = 8, .height = 4, .samples = 4, .bits = 16}), {8, 4}, tiffPixels(4), 1},
      {"grey TIFF, 16-bit", hostile::tiffFile({.width = 8, .height = 4, .samples = 1, .bits = 16}), {8, 4}, tiffPixels(1)},
      {"LZW TIFF", hostile::encoded(".tif", hostile::colours(CV_8UC3, 64, 48)), {64, 48}, {}},
      // As small as deflate and PackBits make a black picture: no notice.
      {"deflated TIFF at deflate's best ratio", hostile::tiffGreyStrip(1024, 8, qCompress(QByteArray(1024 * 1024, '\0'), 9).mid(4)),
       {1024, 1024}, [](int, int) { return Rgba8{0, 0, 0, 255}; }},
      {"PackBits TIFF of the longest runs", hostile::tiffGreyStrip(1024, 32773, QByteArray("\x81\x00", 2).repeated(1024 * 1024 / 128)),
       {1024, 1024}, [](int, int) { return Rgba8{0, 0, 0, 255}; }},
      // Kinds OpenCV's decoder does not read, in layouts the valid table
      // does not show.
      {"tiled TIFF, 4-bit grey", hostile::tiffFile({.width = 9, .height = 5, .samples = 1, .bits = 4, .tile = 16}), {9, 5}, packed(1, 4)},
      {"TIFF in planes, 4-bit RGB with alpha", hostile::tiffFile({.width = 9, .height = 5, .samples = 4, .bits = 4, .planar = 2}), {9, 5}, packed(4, 4), 1},
      {"deflated TIFF of grey and alpha, 2-bit", hostile::tiffFile({.width = 9, .height = 5, .samples = 2, .bits = 2, .deflate = true}), {9, 5}, packed(2, 2), 1},
      {"BigTIFF, 2-bit RGB turned by its orientation", hostile::tiffFile({.width = 9, .height = 5, .samples = 3, .bits = 2, .planar = 1, .big = true, .tile = 0, .orientation = 6}), {5, 9},
       [](int x, int y) { return patternPixel(y, 4 - x, 3, 2); }},
      {"tiled TIFF in planes, 32-bit unsigned RGB with alpha", hostile::tiffFile({.width = 9, .height = 5, .samples = 4, .bits = 32, .planar = 2, .tile = 16}), {9, 5}, tiffPixels(4), 1},
      // Signed samples: zero is mid-grey, the most negative black, whatever
      // their width and whichever decoder reads them.
      {"TIFF of 32-bit signed RGB", hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 32, .sampleFormat = 2}), {8, 4}, rgb, 1},
      {"TIFF of 32-bit signed grey", hostile::tiffFile({.width = 8, .height = 4, .samples = 1, .bits = 32, .sampleFormat = 2}), {8, 4}, tiffPixels(1), 1},
      {"TIFF of 16-bit signed RGB", hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 16, .sampleFormat = 2}), {8, 4}, rgb, 1},
      {"TIFF of 16-bit signed grey", hostile::tiffFile({.width = 8, .height = 4, .samples = 1, .bits = 16, .sampleFormat = 2}), {8, 4}, tiffPixels(1), 1},
      {"TIFF of 8-bit signed grey", hostile::tiffFile({.width = 8, .height = 4, .samples = 1, .bits = 8, .sampleFormat = 2}), {8, 4}, tiffPixels(1), 1},
      // Floats to 8 bits as OpenCV's float path makes them, whichever reads them.
      {"tiled TIFF of half floats", hostile::tiffFile({.width = 9, .height = 5, .samples = 3, .bits = 16, .tile = 16, .sampleFormat = 3}), {9, 5}, rgb},
      {"TIFF of 64-bit floats with alpha", hostile::tiffFile({.width = 8, .height = 4, .samples = 4, .bits = 64, .sampleFormat = 3}), {8, 4}, tiffPixels(4), 1},
      {"TIFF of 32-bit floats in planes", hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 32, .planar = 2, .sampleFormat = 3}), {8, 4}, rgb},
      {"BMP masks blue first", hostile::bitfieldsBmp(8, 4, "BGRX"), {8, 4}, rgb},
      {"BMP masks red first", hostile::bitfieldsBmp(8, 4, "RGBX"), {8, 4}, rgb},
      {"BMP masks padding first", hostile::bitfieldsBmp(8, 4, "XRGB"), {8, 4}, rgb},
      {"OS/2 bitmap, 24-bit", hostile::os2Bmp(9, 4, 24), {9, 4}, rgb},
      {"OS/2 bitmap, 256 palette entries", hostile::os2Bmp(9, 4, 8, 256), {9, 4}, os2Palette(256)},
      {"OS/2 bitmap, 4-bit, a palette of 5", hostile::os2Bmp(9, 4, 4, 5), {9, 4}, os2Palette(5)},
      {"run-length BMP", hostile::rle8Bmp(8, 4), {8, 4},
       [](int, int y) {  // the bottom row first
         const auto v = uint8_t((3 - y) * 16);
         return Rgba8{v, v, v, 255};
       }},
      {"run-length BMP jumping over rows", hostile::rle8BmpJumpingRows(8, 5), {8, 5},
       [](int, int y) {
         const auto v = uint8_t(y == 0 ? 32 : y == 4 ? 16 : 0);
         return Rgba8{v, v, v, 255};
       }},
      {"run-length BMP, rows past the width, 1 wide", hostile::rle8BmpPastTheWidth(1, 3, 3), {1, 3}, tiffPixels(1)},
      {"run-length BMP, rows past the width, 2 wide", hostile::rle8BmpPastTheWidth(2, 3, 3), {2, 3}, tiffPixels(1)},
      {"run-length BMP, rows past the width, 3 wide", hostile::rle8BmpPastTheWidth(3, 3, 3), {3, 3}, tiffPixels(1)},
      {"run-length BMP, rows past the width, 4 wide", hostile::rle8BmpPastTheWidth(4, 3, 3), {4, 3}, tiffPixels(1)},
      {"run-length BMP, rows past the width, 5 wide", hostile::rle8BmpPastTheWidth(5, 3, 9), {5, 3}, tiffPixels(1)},
      {"4-bit run-length BMP, rows past the width, 1 wide", hostile::rle4BmpPastTheWidth(1, 3, 3), {1, 3}, greyOfNibbles},
      {"4-bit run-length BMP, rows past the width, 2 wide", hostile::rle4BmpPastTheWidth(2, 3, 3), {2, 3}, greyOfNibbles},
      {"4-bit run-length BMP, rows past the width, 3 wide", hostile::rle4BmpPastTheWidth(3, 3, 3), {3, 3}, greyOfNibbles},
      {"4-bit run-length BMP, rows past the width, 5 wide", hostile::rle4BmpPastTheWidth(5, 3, 3), {5, 3}, greyOfNibbles},
      {"4-bit run-length BMP, rows past the width, 6 wide", hostile::rle4BmpPastTheWidth(6, 3, 9), {6, 3}, greyOfNibbles},
      {"16-bit BMP, 1-5-5-5 with alpha, top row first", hostile::bmp16(9, 4, argb1555), {9, 4}, widened(argb1555)},
      {"16-bit BMP, 4-4-4-4 with alpha", hostile::bmp16(9, 4, argb4444), {9, 4}, widened(argb4444)},
      {"16-bit BMP, 3-3-2", hostile::bmp16(9, 4, rgb332), {9, 4}, widened(rgb332)},
      {"grey PNG, a colour key", hostile::greyPng(16, 12, hostile::trnsChunk(grey(key))), {16, 12}, keyed(key)},
      {"grey PNG, the first of two colour keys", hostile::greyPng(16, 12, hostile::trnsChunk(grey(otherKey)) + hostile::trnsChunk(grey(key))),
       {16, 12}, keyed(otherKey)},
      {"grey PNG, a colour key after the data", hostile::greyPng(16, 12, {}, hostile::trnsChunk(grey(key))), {16, 12}, keyed(-1)},
      {"grey PNG, a colour key with a damaged checksum", hostile::greyPng(16, 12, hostile::trnsChunk(grey(key), true)), {16, 12}, keyed(-1)},
      {"grey PNG, a colour key of four bytes", hostile::greyPng(16, 12, hostile::trnsChunk(grey(key) + grey(key))), {16, 12}, keyed(-1)},
      {"OpenEXR lines", hostile::exrFile({}), {8, 4}, exrPatternPixel, 1},
      {"OpenEXR off the origin", hostile::exrFile({.width = 8, .height = 4, .x0 = -3, .y0 = 5}), {8, 4}, exrPatternPixel, 1},
      {"OpenEXR tiles", hostile::exrFile({.width = 9, .height = 5, .tile = 4}), {9, 5}, exrPatternPixel, 1},
      {"OpenEXR of many channels", hostile::exrFile({.width = 8, .height = 4, .channels = {"B", "G", "R", "Z", "depth", "u", "v"}}), {8, 4},
       exrPatternPixel, 1},
      {"multi-part OpenEXR", hostile::exrFile({.width = 8, .height = 4, .tile = 0, .parts = 2}), {8, 4}, exrPatternPixel, 1},
      {"multi-part tiled OpenEXR", hostile::exrFile({.width = 9, .height = 5, .tile = 4, .parts = 3}), {9, 5}, exrPatternPixel, 1},
      {"progressive JPEG", hostile::jpegWithRepeatedScan(64, 64, 1), {64, 64}, {}},
      {"JPEG of 256 scans", hostile::jpegWithRepeatedScan(64, 64, 256 - 9), {64, 64}, {}},
      {"PNG with many text chunks", hostile::pngWithTextFlood(40), {24, 16}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.isEmpty());
    QString error, warning;
    const auto b = mv::decodeImageData(c.bytes, &error, &warning);
    ASSERT_TRUE(b) << error.toStdString();
    EXPECT_EQ(b->size(), c.size);
    EXPECT_TRUE(warning.isEmpty()) << warning.toStdString();
    if (c.expected) {
      EXPECT_TRUE(pixelsMatch(*b, c.expected, c.tolerance));
    }
  }
  // The JPEG walker counts 10 scans in the progressive file: 247 repeats of
  // one make 256.
  QByteArray progressive = hostile::jpegWithRepeatedScan(64, 64, 1);
  int scans = 0;
  for (qsizetype at = progressive.indexOf("\xFF\xDA"); at >= 0; at = progressive.indexOf("\xFF\xDA", at + 2)) ++scans;
  EXPECT_EQ(scans, 10);
}

// Layouts the decoder would show as something else (scrambled samples,
// leftover memory, swapped colours), and data made to keep it busy for
// minutes: each is refused with a reason that names it; its valid kin opens
// in the test above.
TEST_F(ImageFileTest, LayoutsTheDecoderShowsWronglyAreRefusedWithAReason) {
  using hostile::TiffSpec;
  using hostile::ExrSpec;
  const QString masks = QStringLiteral("BMP files with these colour masks are not supported.");
  const QString bmpOfAPicture = QStringLiteral("BMP files that hold a JPEG or PNG picture are not supported.");
  const QString deep = QStringLiteral("Deep OpenEXR pictures are not supported.");
  const QString scans = QStringLiteral("The file holds far more JPEG scans than a picture needs.");
  using hostile::compressed;
  // JPEG 2000 of five components: a JP2 file whose image header says so, and
  // a raw codestream whose size marker says so.
  const QString fiveComponents = QStringLiteral("JPEG 2000 pictures of more than four components are not supported.");
  const QByteArray jp2 = hostile::encoded(".jp2", hostile::colours(CV_8UC3, 64, 64));
  QByteArray jp2FiveComponents = jp2;
  {
    const qsizetype at = jp2FiveComponents.indexOf("ihdr");
    ASSERT_GT(at, 0);
    jp2FiveComponents[at + 4 + 8 + 1] = char(5);  // after the height and the width
  }
  QByteArray codestreamFiveComponents = jp2.mid(jp2.indexOf("jp2c") + 4);
  ASSERT_TRUE(codestreamFiveComponents.startsWith("\xFF\x4F\xFF\x51"));
  codestreamFiveComponents[4 + 2 + 34 + 1] = char(5);  // SIZ: its length, capabilities, sizes; the component count
  // ... a 2048 x 2048 codestream in code-blocks of 4 x 4, whose structures
  // alone would take far more than its samples ...
  QByteArray tinyBlocks = jp2.mid(jp2.indexOf("jp2c") + 4);
  {
    for (int at : {8, 12, 24, 28}) {  // SIZ: the picture's sides, then the tiles'
      tinyBlocks[at] = 0, tinyBlocks[at + 1] = 0, tinyBlocks[at + 2] = char(0x08), tinyBlocks[at + 3] = 0;
    }
    const qsizetype cod = tinyBlocks.indexOf(QByteArray("\xFF\x52", 2));
    ASSERT_GT(cod, 0);
    tinyBlocks[cod + 10] = 0, tinyBlocks[cod + 11] = 0;  // the code-blocks' sides: 2^(0+2)
  }
  // ... a JP2 file whose colour box says CMYK ...
  QByteArray jp2Cmyk = jp2;
  {
    const qsizetype at = jp2Cmyk.indexOf("colr");
    ASSERT_GT(at, 0);
    ASSERT_EQ(jp2Cmyk[at + 4], char(1));  // an enumerated colour space
    jp2Cmyk[at + 10] = char(12);          // its low byte: CMYK
  }
  // ... and a codestream whose three components are sampled at every other
  // pixel across.
  const QString subsampled = QStringLiteral("JPEG 2000 pictures of subsampled components are not supported.");
  QByteArray codestreamSubsampled = jp2.mid(jp2.indexOf("jp2c") + 4);
  for (int c = 0; c < 3; ++c) codestreamSubsampled[4 + 2 + 36 + 3 * c + 1] = char(2);  // each component's XRsiz
  // JPEG of 12 bits a sample, lossless and hierarchical: a baseline file
  // whose frame header says so.
  const QByteArray baseline = hostile::encoded(".jpg", hostile::colours());
  const qsizetype frame = baseline.indexOf(QByteArray("\xFF\xC0", 2));
  ASSERT_GT(frame, 0);
  QByteArray twelveBitJpeg = baseline, losslessJpeg = baseline, hierarchicalJpeg = baseline;
  twelveBitJpeg[frame + 4] = char(12);  // after the marker and the length: the precision
  losslessJpeg[frame + 1] = char(0xC3);
  hierarchicalJpeg[frame + 1] = char(0xC5);
  // Kinds OpenCV's decoder does not read that libtiff is not asked to
  // either: samples of no width it takes, colour spaces of other kinds,
  // compression schemes it lacks.
  QByteArray twentyFourBit = hostile::tiffFile({.width = 8, .height = 4, .samples = 1, .bits = 8});
  {
    const qsizetype at = twentyFourBit.indexOf(QByteArray("\x02\x01\x03\x00\x01\x00\x00\x00\x08", 9));  // BitsPerSample, one SHORT
    ASSERT_GT(at, 0);
    twentyFourBit[at + 8] = char(24);
  }
  QByteArray oddMasks = hostile::bitfieldsBmp(8, 4, "BGRX");
  hostile::putLe32(oddMasks, 54, 0x00FFF000u);  // a red mask across bytes
  QByteArray bmp16 = hostile::bitfieldsBmp(8, 4, "BGRX");
  bmp16[28] = char(16);
  hostile::putLe32(bmp16, 54, 0x000F);  // 16 bits a pixel, masks the decoder does not follow
  struct Case {
    const char* name;
    QByteArray bytes;
    QString reason;
  };
  const Case cases[] = {
      {"24-bit grey", twentyFourBit, QStringLiteral("TIFF files with 24-bit samples are not supported.")},
      {"4-bit floating-point grey", hostile::tiffFile({.width = 8, .height = 4, .samples = 1, .bits = 4, .sampleFormat = 3}),
       QStringLiteral("TIFF files with 4-bit floating-point samples are not supported.")},
      {"signed 4-bit grey", hostile::tiffFile({.width = 8, .height = 4, .samples = 1, .bits = 4, .sampleFormat = 2}),
       QStringLiteral("TIFF files with signed 4-bit samples are not supported.")},
      {"4-bit CIELab", hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 4, .photometric = 8}),
       QStringLiteral("TIFF files of this colour space (photometric 8) with 4-bit samples are not supported.")},
      {"4-bit grey of an unknown compression", compressed(hostile::tiffFile({.width = 8, .height = 4, .samples = 1, .bits = 4}), 12345),
       QStringLiteral("TIFF files compressed by scheme 12345 are not supported.")},
      {"32-bit BMP, a mask across bytes", oddMasks, masks},
      {"16-bit BMP, odd masks", bmp16, masks},
      {"16-bit BMP, a mask of scattered bits", hostile::bmp16(8, 4, {{0x7C00, 0x03E0, 0x0015, 0}}), masks},
      {"16-bit BMP, masks that overlap", hostile::bmp16(8, 4, {{0x7C00, 0x07E0, 0x001F, 0}}), masks},
      {"16-bit BMP, alpha over a colour", hostile::bmp16(8, 4, {{0x7C00, 0x03E0, 0x001F, 0x8001}}), masks},
      {"16-bit BMP, no blue", hostile::bmp16(8, 4, {{0x7C00, 0x03E0, 0, 0}}), masks},
      {"BMP holding a JPEG", hostile::bmpHolding(hostile::encoded(".jpg", hostile::colours()), 32, 24, 4), bmpOfAPicture},
      {"BMP holding a PNG", hostile::bmpHolding(hostile::encoded(".png", hostile::colours()), 32, 24, 5), bmpOfAPicture},
      {"2-bit BMP", hostile::bmpOfBits(8, 4, 2), QStringLiteral("BMP files of 2 bits a pixel are not supported.")},
      {"64-bit BMP", hostile::bmpOfBits(8, 4, 64), QStringLiteral("BMP files of 64 bits a pixel are not supported.")},
      {"deep OpenEXR", hostile::exrFile({.width = 8, .height = 4, .tile = 0, .parts = 1, .deep = true}), deep},
      {"multi-part OpenEXR, the first part deep",
       hostile::exrFile({.width = 8, .height = 4, .tile = 0, .parts = 2, .firstType = "deepscanline"}), deep},
      {"JPEG of 257 scans", hostile::jpegWithRepeatedScan(64, 64, 257 - 9), scans},
      {"JPEG of 2000 scans", hostile::jpegWithRepeatedScan(256, 256, 2000 - 9), scans},
      {"JPEG of 12 bits a sample", twelveBitJpeg, QStringLiteral("JPEG pictures of 12 bits a sample are not supported.")},
      {"lossless JPEG", losslessJpeg, QStringLiteral("Lossless JPEG pictures are not supported.")},
      {"hierarchical JPEG", hierarchicalJpeg, QStringLiteral("Hierarchical JPEG pictures are not supported.")},
      {"JPEG 2000 in code-blocks of 4 x 4", tinyBlocks, QStringLiteral("JPEG 2000 pictures coded in blocks this small are not supported.")},
      {"JPEG 2000 of five components", jp2FiveComponents, fiveComponents},
      {"JPEG 2000 codestream of five components", codestreamFiveComponents, fiveComponents},
      {"JPEG 2000 codestream of subsampled components", codestreamSubsampled, subsampled},
      {"CMYK JPEG 2000", jp2Cmyk, QStringLiteral("CMYK JPEG 2000 pictures are not supported.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.isEmpty());
    QString error;
    EXPECT_FALSE(mv::decodeImageData(c.bytes, &error));
    EXPECT_EQ(error, c.reason);
  }
  // The same 2048 x 2048 codestream in code-blocks of 16 x 16, as encoders
  // offer them, is not refused for its coding (its data, made for other
  // sides, may still not decode).
  QByteArray smallBlocks = tinyBlocks;
  {
    const qsizetype cod = smallBlocks.indexOf(QByteArray("\xFF\x52", 2));
    smallBlocks[cod + 10] = 2, smallBlocks[cod + 11] = 2;  // 2^(2+2)
  }
  QString error;
  mv::decodeImageData(smallBlocks, &error);
  EXPECT_NE(error, QStringLiteral("JPEG 2000 pictures coded in blocks this small are not supported."));
}

// Damage the structure shows: the decoder would fill in what is missing (black,
// blank rows, its leftover buffer), so the picture comes with the notice, and
// the same pixels on every open; or the file is refused as damaged.
TEST_F(ImageFileTest, DamageTheStructureShowsComesWithTheNoticeAndTheSamePixels) {
  const QString notice = QStringLiteral("The file is damaged: part of the picture is missing.");
  const QByteArray lzwIntact = hostile::encoded(".tif", hostile::colours(CV_8UC3, 64, 48));
  QByteArray lzwGarbage = lzwIntact;
  for (int i = 8; i < 72; ++i) lzwGarbage[i] = char((i * 73) ^ 0x5A);  // the strip's first bytes
  std::vector<uchar> deflated;
  ASSERT_TRUE(cv::imencode(".tif", hostile::colours(CV_8UC3, 64, 48), deflated, {cv::IMWRITE_TIFF_COMPRESSION, 8}));
  const QByteArray deflate(reinterpret_cast<const char*>(deflated.data()), qsizetype(deflated.size()));
  QByteArray deflateGarbage = deflate;
  for (int i = 8; i < 72; ++i) deflateGarbage[i] = char((i * 73) ^ 0x5A);
  const QByteArray plain = hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 8});
  QByteArray stripCut = plain;
  {
    // The strip's byte count says half the rows.
    const qsizetype at = stripCut.indexOf(QByteArray("\x17\x01\x04\x00", 4));  // StripByteCounts, LONG
    ASSERT_GT(at, 0);
    hostile::putLe32(stripCut, at + 8, 8 * 3 * 2);
  }
  // Layouts made again in strips before decoding: a tile past the end of the
  // file, a plane whose strip holds half its rows.
  QByteArray tileLost = hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 8, .tile = 16});
  {
    const qsizetype at = tileLost.indexOf(QByteArray("\x44\x01\x04\x00\x01\x00\x00\x00", 8));  // TileOffsets, one LONG
    ASSERT_GT(at, 0);
    hostile::putLe32(tileLost, at + 8, quint32(tileLost.size() + 100));
  }
  QByteArray planeCut = hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 16, .planar = 2});
  {
    const qsizetype at = planeCut.indexOf(QByteArray("\x17\x01\x04\x00\x03\x00\x00\x00", 8));  // StripByteCounts, three LONGs
    ASSERT_GT(at, 0);
    const qsizetype values = qsizetype(quint8(planeCut[at + 8])) | qsizetype(quint8(planeCut[at + 9])) << 8;
    hostile::putLe32(planeCut, values + 8, 8 * 2 * 2);  // the blue plane: two rows of four
  }
  QByteArray planeUnlisted = hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 16, .planar = 2});
  for (const char* field : {"\x11\x01\x04\x00\x03", "\x17\x01\x04\x00\x03"}) {  // StripOffsets, StripByteCounts: three LONGs
    const qsizetype at = planeUnlisted.indexOf(QByteArray(field, 5));
    ASSERT_GT(at, 0);
    planeUnlisted[at + 4] = char(2);  // the blue plane's strip not listed
  }
  // A deflated plane whose stream breaks after its zlib header.
  QByteArray streamBroken = hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 16, .planar = 2, .deflate = true});
  ASSERT_EQ(quint8(streamBroken[8]), 0x78);  // the first plane's stream
  for (int i = 10; i < 16; ++i) streamBroken[i] = char(0xFF);
  // LZW planes whose data are no LZW codes.
  const QByteArray lzwPlanesGarbage =
      hostile::compressed(hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 16, .planar = 2}), 5);
  // Kinds read through libtiff: a 4-bit deflated strip whose stream breaks
  // after its zlib header (the walk sees only the header), and 4-bit planes
  // of which one is not listed.
  QByteArray packedStreamBroken = hostile::tiffFile({.width = 8, .height = 4, .samples = 1, .bits = 4, .deflate = true});
  ASSERT_EQ(quint8(packedStreamBroken[8]), 0x78);
  for (int i = 10; i < 14; ++i) packedStreamBroken[i] = char(0xFF);
  QByteArray packedPlaneUnlisted = hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 4, .planar = 2});
  for (const char* field : {"\x11\x01\x04\x00\x03", "\x17\x01\x04\x00\x03"}) {  // StripOffsets, StripByteCounts: three LONGs
    const qsizetype at = packedPlaneUnlisted.indexOf(QByteArray(field, 5));
    ASSERT_GT(at, 0);
    packedPlaneUnlisted[at + 4] = char(2);
  }
  // Deflated 16-bit planes marked with the floating-point predictor, which
  // integers can not have: libtiff decodes nothing of them.
  const QByteArray floatPredictor =
      hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 16, .planar = 2, .deflate = true, .predictor = 3});
  // Strips far too small to make their rows: deflate makes at most 1032
  // bytes of one, PackBits 128 of a run's two.
  const QByteArray deflateTooShort = hostile::tiffGreyStrip(1024, 8, qCompress(QByteArray(64, '\0')).mid(4));
  const QByteArray packBitsTooShort = hostile::tiffGreyStrip(1024, 32773, QByteArray("\x81\x00", 2));
  const QByteArray rle = hostile::rle8Bmp(8, 4);
  const QByteArray rleAtOnce = rle.left(14 + 40 + 1024) + QByteArray("\0\1", 2);  // the end code first
  cv::Mat noise(128, 128, CV_8UC3);
  cv::randu(noise, 0, 255);
  const QByteArray jpeg = hostile::encoded(".jpg", noise);
  const qsizetype scan = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
  ASSERT_GT(scan, 0);
  const QByteArray cutInFirstRow = jpeg.left(scan + 14 + 40);  // the scan header and 40 bytes of data
  const QByteArray cutInHeader = jpeg.left(scan - 30);        // inside a table before the scan
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  const Case cases[] = {
      {"TIFF whose LZW strip is garbage", lzwGarbage},
      {"TIFF whose deflate strip is garbage", deflateGarbage},
      {"TIFF whose strip holds half its rows", stripCut},
      {"uncompressed tiled TIFF whose tile lies past the end", tileLost},
      {"TIFF in 16-bit planes, one of them half there", planeCut},
      {"TIFF in 16-bit planes, one of them not listed", planeUnlisted},
      {"deflated TIFF in 16-bit planes, a stream broken", streamBroken},
      {"LZW TIFF in 16-bit planes, no codes", lzwPlanesGarbage},
      {"deflated 4-bit grey TIFF, the stream broken", packedStreamBroken},
      {"TIFF in 4-bit planes, one of them not listed", packedPlaneUnlisted},
      {"deflated TIFF in 16-bit planes, the floating-point predictor", floatPredictor},
      {"deflated TIFF whose strip is far too short for its rows", deflateTooShort},
      {"PackBits TIFF whose strip is far too short for its rows", packBitsTooShort},
      {"run-length BMP that ends at once", rleAtOnce},
      {"JPEG cut in its first row of blocks", cutInFirstRow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString error, warning;
    const auto first = mv::decodeImageData(c.bytes, &error, &warning);
    ASSERT_TRUE(first) << error.toStdString();
    EXPECT_EQ(warning, notice);
    const auto second = mv::decodeImageData(c.bytes);
    ASSERT_TRUE(second);
    EXPECT_TRUE(*first == *second) << "a second open shows other pixels";
  }
  // What the JPEG cut in its first row misses comes out as one flat colour.
  const auto cut = mv::decodeImageData(cutInFirstRow);
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->size(), QSize(128, 128));
  for (int y = 64; y < 128; y += 7)
    for (int x = 0; x < 128; x += 5) ASSERT_EQ(cut->pixel(x, y), cut->pixel(127, 127)) << x << "," << y;
  // What the file does not hold of the tile or the plane comes out black.
  const auto noTile = mv::decodeImageData(tileLost), halfPlane = mv::decodeImageData(planeCut);
  ASSERT_TRUE(noTile && halfPlane);
  EXPECT_EQ(noTile->pixel(5, 3), (Rgba8{0, 0, 0, 255}));
  EXPECT_EQ(halfPlane->pixel(5, 1), patternPixel(5, 1, 3));
  const Rgba8 p = patternPixel(5, 3, 3);
  EXPECT_EQ(halfPlane->pixel(5, 3), (Rgba8{p.r, p.g, 0, 255}));
  // A JPEG cut inside its tables has no picture at all.
  EXPECT_FALSE(mv::decodeImageData(cutInHeader));
  // A tiled OpenEXR whose last tile holds fewer bytes than it claims, and one
  // whose uncompressed tile claims fewer than its pixels take.
  const QByteArray tiles = hostile::exrFile({.width = 9, .height = 5, .tile = 4});
  QByteArray undersized = tiles;
  {
    const qsizetype last = undersized.size() - 3 * 4 - 4;  // the last tile, 1 x 1 of three floats: its size field
    ASSERT_EQ(quint8(undersized[last]), 12);
    undersized[last] = char(8);
  }
  for (const QByteArray& bytes : {tiles.left(tiles.size() - 6), undersized}) {
    QString error;
    EXPECT_FALSE(mv::decodeImageData(bytes, &error));
    EXPECT_EQ(error, QStringLiteral("The file is damaged."));
  }
  // Their intact kin carry no notice.
  for (const QByteArray& bytes :
       {plain, rle, jpeg, tiles, deflate, lzwIntact,
        hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 8, .tile = 16}),
        hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 16, .planar = 2}),
        hostile::tiffFile({.width = 8, .height = 4, .samples = 3, .bits = 16, .planar = 2, .deflate = true})}) {
    QString warning = QStringLiteral("stale");
    EXPECT_TRUE(mv::decodeImageData(bytes, nullptr, &warning));
    EXPECT_TRUE(warning.isEmpty()) << warning.toStdString();
  }
}

// A pipe, a device or a socket under a picture's name, or a link to one, is
// refused without being read (a pipe with no writer would block the read
// forever, /dev/zero never ends); so is a file beyond the size bound, by its
// size alone. A link to a picture still opens.
TEST_F(ImageFileTest, OnlyRegularFilesWithinTheSizeBoundAreRead) {
  const QString notAFile = QStringLiteral("The item is not a regular file.");
  const QByteArray picture = hostile::encoded(".png", hostile::colours(CV_8UC3, 24, 16));
  writeBytes("real.png", picture);
  ASSERT_EQ(::symlink(QFile::encodeName(path("real.png")).constData(), QFile::encodeName(path("link.png")).constData()), 0);
  ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(path("zero.png")).constData()), 0);
  ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.png")).constData(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray socketPath = QFile::encodeName(path("socket.png"));
  ASSERT_LT(std::size_t(socketPath.size()), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.png"));
  {
    // 2 GB of nothing: sparse, it takes no disk.
    QFile sparse(path("sparse.png"));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    sparse.write(picture);
    ASSERT_TRUE(sparse.resize(2LL << 30));
  }
  struct Case {
    const char* name;
    QString reason;
  };
  const Case cases[] = {{"zero.png", notAFile},   {"fifo.png", notAFile},
                        {"socket.png", notAFile}, {"folder.png", notAFile},
                        {"sparse.png", QStringLiteral("The file is too large.")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read on a thread of its own, so that a read that blocks fails the test
    // instead of hanging it (a writer then lets it go).
    auto reading = std::async(std::launch::async, [&] {
      QString error;
      const bool opened = bool(mv::readImageFile(path(c.name), &error));
      return std::pair{opened, error};
   });
    if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the read blocks";
      const int writer = ::open(QFile::encodeName(path(c.name)).constData(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    const auto [opened, error] = reading.get();
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, c.reason);
  }
  ::close(sock);
  QString error;
  const auto linked = mv::readImageFile(path("link.png"), &error);
  ASSERT_TRUE(linked) << error.toStdString();
  EXPECT_EQ(linked->size(), QSize(24, 16));
}

// Decoding creates no file anywhere (OpenCV's OpenEXR decoder would copy the
// data to a temporary file): every call that can create a file is watched
// while each format of the open list is read, whoever runs the tests and
// wherever the temporary folder is.
TEST_F(ImageFileTest, ReadingCreatesNoFileAnywhere) {
  ASSERT_TRUE(filecreation::installed());
  const std::vector<std::pair<const char*, QByteArray>> files = {
      {"a.exr", hostile::encoded(".exr", hostile::colours(CV_32FC3))},
      {"b.exr", hostile::exrFile({.width = 9, .height = 5, .tile = 4, .parts = 2})},
      {"a.png", hostile::encoded(".png", hostile::colours())},
      {"a.jpg", hostile::encoded(".jpg", hostile::colours())},
      {"a.tif", hostile::encoded(".tif", hostile::colours())},
      {"a.jp2", hostile::encoded(".jp2", hostile::colours(CV_8UC3, 64, 64))},
      {"a.bmp", hostile::encoded(".bmp", hostile::colours())},
  };
  for (const auto& [name, bytes] : files) writeBytes(name, bytes);
  // The watch sees what it is meant to see.
  filecreation::arm();
  writeBytes("seen.bin", "x");
  ASSERT_EQ(filecreation::disarm().size(), 1u);
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    filecreation::arm();
    QString error;
    const auto b = mv::readImageFile(path(name), &error);
    const auto b2 = mv::decodeImageData(bytes);
    const std::vector<std::string> created = filecreation::disarm();
    ASSERT_TRUE(b) << error.toStdString();
    ASSERT_TRUE(b2);
    EXPECT_TRUE(created.empty()) << created.front();
  }
}
