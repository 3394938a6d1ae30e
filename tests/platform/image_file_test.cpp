#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "ImageFile.h"
#include "../support/HostileFiles.h"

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
    const bool unlisted = f.name.find("lying") == std::string::npos && f.name.find("short") == std::string::npos &&
                          f.name.find("lost") == std::string::npos;
    QString error;
    EXPECT_FALSE(mv::decodeImageData(f.bytes, &error)) << f.name;
    EXPECT_EQ(error, unlisted ? notSupported : damaged) << f.name;
    writeBytes(QString::fromStdString(f.name), f.bytes);
    error.clear();
    EXPECT_FALSE(mv::readImageFile(path(QString::fromStdString(f.name)), &error)) << f.name;
    EXPECT_EQ(error, unlisted ? notSupported : damaged) << f.name;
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
