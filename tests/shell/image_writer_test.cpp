// Writing picture files: every format decodes (by Qt's own readers, not the
// encoder's library) to the picture's size and orientation, TIFF is stored
// uncompressed, GIF keeps up to 256 colours exactly, and a failed write
// leaves nothing behind.
#include <gtest/gtest.h>

#include "ImageWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <cstdlib>
#include <set>

namespace {

constexpr mv::Rgba8 kMarker{220, 20, 20, 255};
constexpr mv::Rgba8 kCorner{20, 20, 220, 255};

// A 37 x 23 picture: a smooth background (hundreds of colours), a red block
// in the top-left corner and a blue one in the bottom-right corner.
mv::Bitmap markedPicture()
{
    mv::Bitmap b(37, 23);
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            b.setPixel(x, y, mv::Rgba8{uint8_t(60 + 4 * x), uint8_t(90 + 5 * y), uint8_t(100 + 2 * (x + y)), 255});
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            b.setPixel(x, y, kMarker);
            b.setPixel(b.width() - 1 - x, b.height() - 1 - y, kCorner);
        }
    return b;
}

bool near(QRgb c, mv::Rgba8 p, int tolerance)
{
    return std::abs(qRed(c) - p.r) <= tolerance && std::abs(qGreen(c) - p.g) <= tolerance
           && std::abs(qBlue(c) - p.b) <= tolerance;
}

// The Compression tag (259) of a TIFF file's first directory, or -1.
int tiffCompression(const QByteArray& data)
{
    if (data.size() < 8)
        return -1;
    const auto* d = reinterpret_cast<const uint8_t*>(data.constData());
    const bool little = d[0] == 'I' && d[1] == 'I';
    auto u16 = [&](qsizetype o) { return little ? d[o] | (d[o + 1] << 8) : (d[o] << 8) | d[o + 1]; };
    auto u32 = [&](qsizetype o) {
        return little ? uint32_t(d[o]) | uint32_t(d[o + 1]) << 8 | uint32_t(d[o + 2]) << 16 | uint32_t(d[o + 3]) << 24
                      : uint32_t(d[o]) << 24 | uint32_t(d[o + 1]) << 16 | uint32_t(d[o + 2]) << 8 | uint32_t(d[o + 3]);
    };
    const qsizetype ifd = u32(4);
    if (ifd + 2 > data.size())
        return -1;
    const int entries = u16(ifd);
    for (int i = 0; i < entries; ++i) {
        const qsizetype e = ifd + 2 + 12 * i;
        if (e + 12 > data.size())
            return -1;
        if (u16(e) == 259)
            return u16(e + 8);  // a SHORT value sits in the first bytes of the value field
    }
    return -1;
}

struct FormatCase {
    const char* name;
    int tolerance;  // per channel, against the original colours
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class SaveRoundTrip : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SaveRoundTrip, DecodesToSizeAndOrientation)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const mv::Bitmap picture = markedPicture();
    const QString path = dir.filePath(QStringLiteral("result.") + QLatin1String(GetParam().name));
    QString error;
    ASSERT_TRUE(mv::writeImageFile(picture, path, &error)) << error.toStdString();

    const QImage read(path);
    ASSERT_FALSE(read.isNull()) << GetParam().name;
    EXPECT_EQ(read.width(), picture.width());
    EXPECT_EQ(read.height(), picture.height());
    const int tol = GetParam().tolerance;
    EXPECT_TRUE(near(read.pixel(2, 2), kMarker, tol)) << "top-left marker";
    EXPECT_TRUE(near(read.pixel(read.width() - 3, read.height() - 3), kCorner, tol)) << "bottom-right marker";
    EXPECT_TRUE(near(read.pixel(18, 12), picture.pixel(18, 12), tol + 6)) << "background";
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
}

INSTANTIATE_TEST_SUITE_P(Formats, SaveRoundTrip,
                         ::testing::Values(FormatCase{"png", 0}, FormatCase{"jpg", 10}, FormatCase{"gif", 12},
                                           FormatCase{"bmp", 0}, FormatCase{"tif", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageWriter, ExtensionsAreComparedLowerCasedWithAliases)
{
    struct Case {
        const char* ext;
        mv::ImageWriteType type;
        bool known;
    } cases[] = {
        {"png", mv::ImageWriteType::Png, true},  {"PNG", mv::ImageWriteType::Png, true},
        {"jpg", mv::ImageWriteType::Jpeg, true}, {"JPEG", mv::ImageWriteType::Jpeg, true},
        {"jpe", mv::ImageWriteType::Jpeg, true}, {"Tiff", mv::ImageWriteType::Tiff, true},
        {"tif", mv::ImageWriteType::Tiff, true}, {"GIF", mv::ImageWriteType::Gif, true},
        {"bmp", mv::ImageWriteType::Bmp, true},  {"webp", mv::ImageWriteType::Png, false},
        {"", mv::ImageWriteType::Png, false},
    };
    for (const Case& c : cases) {
        bool known = !c.known;
        EXPECT_EQ(mv::imageWriteTypeForExtension(QLatin1String(c.ext), &known), c.type) << c.ext;
        EXPECT_EQ(known, c.known) << c.ext;
    }
}

// A ".JPEG" name gets JPEG data (not PNG), a ".Tiff" name TIFF data.
TEST(ImageWriter, ContentFollowsTheAliasedExtension)
{
    QTemporaryDir dir;
    const mv::Bitmap picture = markedPicture();
    const QString jpeg = dir.filePath("a.JPEG");
    const QString tiff = dir.filePath("b.Tiff");
    ASSERT_TRUE(mv::writeImageFile(picture, jpeg));
    ASSERT_TRUE(mv::writeImageFile(picture, tiff));
    QFile j(jpeg), t(tiff);
    ASSERT_TRUE(j.open(QIODevice::ReadOnly));
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    const QByteArray jd = j.readAll(), td = t.readAll();
    EXPECT_TRUE(jd.startsWith("\xFF\xD8\xFF"));
    EXPECT_TRUE(td.startsWith("II*") || td.startsWith("MM\0*"));
}

TEST(ImageWriter, TiffIsUncompressed)
{
    QTemporaryDir dir;
    const mv::Bitmap picture = markedPicture();
    const QString path = dir.filePath("result.tif");
    ASSERT_TRUE(mv::writeImageFile(picture, path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    EXPECT_EQ(tiffCompression(data), 1);
    // Uncompressed RGB needs at least three bytes per pixel.
    EXPECT_GE(data.size(), 3 * picture.width() * picture.height());
}

TEST(ImageWriter, PngAndTiffKeepAlphaOthersDropIt)
{
    QTemporaryDir dir;
    mv::Bitmap picture(8, 8);
    picture.fill(mv::Rgba8{100, 50, 0, 200});  // premultiplied: straight colour (128, 64, 0)
    picture.setPixel(0, 0, mv::Rgba8{0, 0, 0, 0});
    for (const char* ext : {"png", "tif"}) {
        const QString path = dir.filePath(QStringLiteral("alpha.") + QLatin1String(ext));
        ASSERT_TRUE(mv::writeImageFile(picture, path));
        const QImage read = QImage(path).convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(qAlpha(read.pixel(0, 0)), 0) << ext;
        EXPECT_EQ(qAlpha(read.pixel(4, 4)), 200) << ext;
        EXPECT_NEAR(qRed(read.pixel(4, 4)), 128, 1) << ext;
        EXPECT_NEAR(qGreen(read.pixel(4, 4)), 64, 1) << ext;
    }
    const QString bmp = dir.filePath("alpha.bmp");
    ASSERT_TRUE(mv::writeImageFile(picture, bmp));
    const QImage read(bmp);
    EXPECT_EQ(qAlpha(read.pixel(4, 4)), 255);
    EXPECT_NEAR(qRed(read.pixel(4, 4)), 128, 1);
}

TEST(ImageWriter, GifKeepsAFewColoursExactlyAndMarksTransparency)
{
    QTemporaryDir dir;
    mv::Bitmap picture(40, 30);
    // 200 distinct colours, each a 6 x 1 run (fits one palette).
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const int k = (y * 40 + x) / 6;
            picture.setPixel(x, y, mv::Rgba8{uint8_t(k), uint8_t(255 - k), uint8_t((k * 37) & 255), 255});
        }
    picture.setPixel(39, 29, mv::Rgba8{0, 0, 0, 0});
    const QString path = dir.filePath("few.gif");
    ASSERT_TRUE(mv::writeImageFile(picture, path));
    const QImage read = QImage(path).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(read.size(), QSize(40, 30));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            if (x == 39 && y == 29)
                continue;
            const mv::Rgba8 p = picture.pixel(x, y);
            ASSERT_EQ(read.pixel(x, y), qRgb(p.r, p.g, p.b)) << x << "," << y;
        }
    EXPECT_EQ(qAlpha(read.pixel(39, 29)), 0);
}

TEST(ImageWriter, PaletteIsDeterministicBoundedAndFollowsClusters)
{
    // Two tight clusters of many colours: dark reds and light greens.
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 3000; ++i) {
        const bool red = i % 3 != 0;
        const uint8_t jitter = uint8_t(i % 9);
        if (red)
            rgb.insert(rgb.end(), {uint8_t(100 + jitter), uint8_t(jitter), uint8_t(jitter / 2)});
        else
            rgb.insert(rgb.end(), {uint8_t(jitter), uint8_t(200 + jitter), uint8_t(50 + jitter)});
    }
    const mv::Palette two = mv::quantisePalette(rgb.data(), rgb.size() / 3, 2);
    ASSERT_EQ(two.size(), 2);
    std::set<std::pair<int, int>> entries;
    for (int i = 0; i < 2; ++i)
        entries.insert({two.rgb[3 * i], two.rgb[3 * i + 1]});
    // Each entry sits inside one cluster (red 100..108, green 200..208).
    bool sawRed = false, sawGreen = false;
    for (const auto& [r, g] : entries) {
        sawRed |= r >= 100 && r <= 108 && g <= 8;
        sawGreen |= r <= 8 && g >= 200 && g <= 208;
    }
    EXPECT_TRUE(sawRed && sawGreen);

    // Many distinct colours: at most 256 entries, the same palette every time.
    std::vector<uint8_t> ramp;
    for (int i = 0; i < 4096; ++i)
        ramp.insert(ramp.end(), {uint8_t(i & 255), uint8_t((i >> 4) & 255), uint8_t((i * 7) & 255)});
    const mv::Palette a = mv::quantisePalette(ramp.data(), 4096, 256);
    const mv::Palette b = mv::quantisePalette(ramp.data(), 4096, 256);
    EXPECT_EQ(a.size(), 256);
    EXPECT_EQ(a.rgb, b.rgb);
}

// Pictures of more colours than a palette holds: every pixel is written as a
// palette colour nearest to it, checked against a scan of the whole palette.
// Run on a small picture (hash cache) and on one past a million pixels (flat
// cache), both with colours spread over the whole cube.
TEST(ImageWriter, GifWritesEachPixelAsANearestPaletteColour)
{
    QTemporaryDir dir;
    for (const QSize size : {QSize(97, 61), QSize(1100, 1000)}) {
        SCOPED_TRACE(size.width());
        mv::Bitmap picture(size.width(), size.height());
        std::vector<uint8_t> rgb;
        unsigned state = 12345u;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                state = state * 1103515245u + 12345u;
                const mv::Rgba8 p{uint8_t(state >> 24), uint8_t(state >> 16), uint8_t(state >> 8), 255};
                picture.setPixel(x, y, p);
                rgb.insert(rgb.end(), {p.r, p.g, p.b});
            }
        const mv::Palette palette = mv::quantisePalette(rgb.data(), rgb.size() / 3, 256);
        ASSERT_EQ(palette.size(), 256);
        const QString path = dir.filePath("spread.gif");
        ASSERT_TRUE(mv::writeImageFile(picture, path));
        const QImage read = QImage(path).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(read.size(), size);
        // Every 7th pixel, to keep the brute-force check short.
        for (std::size_t i = 0; i < rgb.size() / 3; i += 7) {
            const int x = int(i % std::size_t(size.width())), y = int(i / std::size_t(size.width()));
            const uint8_t* c = &rgb[3 * i];
            long best = -1;
            for (int k = 0; k < palette.size(); ++k) {
                const long dr = long(c[0]) - palette.rgb[3 * k], dg = long(c[1]) - palette.rgb[3 * k + 1],
                           db = long(c[2]) - palette.rgb[3 * k + 2];
                const long d = dr * dr + dg * dg + db * db;
                if (best < 0 || d < best)
                    best = d;
            }
            const QRgb got = read.pixel(x, y);
            const long dr = long(c[0]) - qRed(got), dg = long(c[1]) - qGreen(got), db = long(c[2]) - qBlue(got);
            ASSERT_EQ(dr * dr + dg * dg + db * db, best) << x << "," << y;
        }
    }
}

TEST(ImageWriter, FailedWriteIsReportedAndLeavesNoFile)
{
    QTemporaryDir dir;
    const mv::Bitmap picture = markedPicture();

    // A folder that does not exist.
    const QString missing = dir.filePath("no/such/folder/result.png");
    QString error;
    EXPECT_FALSE(mv::writeImageFile(picture, missing, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(missing));

    // A name that is taken by a folder: it stays a folder, nothing else appears.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.png"));
    error.clear();
    EXPECT_FALSE(mv::writeImageFile(picture, dir.filePath("taken.png"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(dir.filePath("taken.png")).isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"taken.png"});

    // An empty picture is not written, and an existing file keeps its content.
    const QString existing = dir.filePath("old.png");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old content");
    }
    error.clear();
    EXPECT_FALSE(mv::writeImageFile(mv::Bitmap(), existing, &error));
    EXPECT_FALSE(error.isEmpty());
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old content"));
}

TEST(ImageWriter, UnknownExtensionIsWrittenAsPng)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("result.xyz");
    ASSERT_TRUE(mv::writeImageFile(markedPicture(), path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("\x89PNG"));
}

}  // namespace
