// Saving onto a disk that fills up or fails: writes that stop part-way with
// "no space", I/O errors on write and on sync, for files smaller and larger
// than Qt's write buffer. Every failed save says why, leaves the old file byte
// for byte and no temporary file; the window shows the reason in its alert.
#include <gtest/gtest.h>

#include "../../app/fake_engine.h"
#include "../../support/WindowTestSupport.h"
#include "../../support/WriteFaults.h"

#include "ImageFile.h"
#include "ImageWriter.h"
#include "MainWindowController.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace {

// A picture whose BMP file is 54 + w * h * 3 bytes (rows of a multiple of four).
mv::Bitmap picture(int w, int h)
{
    mv::Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.setPixel(x, y, mv::Rgba8{uint8_t(x * 7), uint8_t(y * 5), uint8_t(x ^ y), 255});
    return b;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entries(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

QString reasonFor(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

class DiskFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(writefaults::installed()) << "write() and fsync() are not the injecting ones";
        ASSERT_TRUE(dir.isValid());
        // The old file that a failed save must leave alone.
        old = QByteArray("an older picture the user saved before, kept byte for byte\n").repeated(40);
        QFile f(dir.filePath("result.bmp"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(old), old.size());
    }
    void TearDown() override { writefaults::disarm(); }

    QTemporaryDir dir;
    QByteArray old;
};

struct Fault {
    const char* name;
    QSize size;         // of the picture, written as BMP
    double cut;         // writes fail after this fraction of the file; < 0: only the sync fails
    int error;
};

void PrintTo(const Fault& f, std::ostream* os)
{
    *os << f.name;
}

class FailedSave : public DiskFaults, public ::testing::WithParamInterface<Fault> {};

TEST_P(FailedSave, SaysWhyAndLeavesTheOldFile)
{
    const Fault& fault = GetParam();
    const mv::Bitmap bitmap = picture(fault.size.width(), fault.size.height());
    const qsizetype fileSize = mv::encodeImage(bitmap, mv::ImageWriteType::Bmp).size();
    ASSERT_EQ(fileSize, 54 + fault.size.width() * fault.size.height() * 3);

    const QString path = dir.filePath("result.bmp");
    if (fault.cut >= 0)
        writefaults::failWritesAfter(dir.path().toStdString(), std::size_t(fileSize * fault.cut), fault.error);
    else
        writefaults::failSync(dir.path().toStdString(), fault.error);
    QString error;
    EXPECT_FALSE(mv::writeImageFile(bitmap, path, &error));
    if (fault.cut < 0) {
        EXPECT_EQ(writefaults::bytesAccepted(), 0u);  // the sync is armed alone
    }
    writefaults::disarm();

    EXPECT_TRUE(error.contains(reasonFor(fault.error))) << error.toStdString();
    EXPECT_EQ(readAll(path), old) << "the old file changed";
    EXPECT_EQ(entries(dir), QStringList{"result.bmp"}) << "something was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedSave,
    ::testing::Values(Fault{"SmallFileNoSpaceAtOnce", {20, 20}, 0.0, ENOSPC},
                      Fault{"SmallFileNoSpaceHalfWay", {20, 20}, 0.5, ENOSPC},
                      Fault{"SmallFileNoSpaceForTheLastByte", {20, 20}, 0.9999, ENOSPC},
                      Fault{"SmallFileIoError", {40, 30}, 0.3, EIO},
                      Fault{"SmallFileSyncFails", {20, 20}, -1, EIO},
                      Fault{"SmallFileSyncNoSpace", {20, 20}, -1, ENOSPC},
                      Fault{"LargeFileNoSpaceHalfWay", {200, 150}, 0.5, ENOSPC},
                      Fault{"LargeFileNoSpaceNearTheEnd", {200, 150}, 0.99, ENOSPC},
                      Fault{"LargeFileIoError", {200, 150}, 0.1, EIO},
                      Fault{"LargeFileSyncFails", {200, 150}, -1, EIO}),
    [](const auto& info) { return std::string(info.param.name); });

// The same faults armed with room to spare change nothing: the file is written
// whole through the injecting calls and replaces the old one.
TEST_F(DiskFaults, SaveWithRoomToSpareSucceeds)
{
    for (const QSize size : {QSize(20, 20), QSize(200, 150)}) {
        const mv::Bitmap bitmap = picture(size.width(), size.height());
        const QString path = dir.filePath("result.bmp");
        const qsizetype fileSize = 54 + size.width() * size.height() * 3;
        writefaults::failWritesAfter(dir.path().toStdString(), std::size_t(fileSize), ENOSPC);
        QString error;
        ASSERT_TRUE(mv::writeImageFile(bitmap, path, &error)) << error.toStdString();
        EXPECT_EQ(writefaults::bytesAccepted(), std::size_t(fileSize));
        writefaults::disarm();
        const auto read = mv::readImageFile(path);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->size(), size);
        EXPECT_EQ(read->pixel(7, 3), bitmap.pixel(7, 3));
        EXPECT_EQ(entries(dir), QStringList{"result.bmp"});
    }
}

// Every encoder's data goes through the same checked path.
TEST_F(DiskFaults, EveryFormatReportsAFullDisk)
{
    const mv::Bitmap bitmap = picture(30, 20);
    for (const char* ext : {"png", "jpg", "gif", "tif", "bmp"}) {
        SCOPED_TRACE(ext);
        const QString path = dir.filePath(QStringLiteral("result.bmp"));
        const QString target = dir.filePath(QStringLiteral("other.") + QLatin1String(ext));
        QFile::copy(path, target);
        writefaults::failWritesAfter(dir.path().toStdString(), 10, ENOSPC);
        QString error;
        EXPECT_FALSE(mv::writeImageFile(bitmap, target, &error));
        writefaults::disarm();
        EXPECT_TRUE(error.contains(reasonFor(ENOSPC))) << error.toStdString();
        EXPECT_EQ(readAll(target), old);
        ASSERT_TRUE(QFile::remove(target));
        EXPECT_EQ(entries(dir), QStringList{"result.bmp"});
    }
}

// Through the window: the save alert carries the system's reason.
TEST_F(DiskFaults, TheWindowShowsTheReason)
{
    QSettings().setValue("hideHelpWindow", true);
    FakeEngine engine([](FakeEngine&, unsigned char* rgba, int rows, int cols, inpaintParameter* p,
                         InpaintProgressCallback cb) {
        if (p->isFirstPass) {
            cb(150, 0, 0, nullptr, p->userData);
            return;
        }
        std::vector<unsigned char> result(rgba, rgba + std::size_t(rows) * cols * 4);
        cb(1, cols, rows, result.data(), p->userData);
    });
    MainWindowController w(engine.function());
    w.resize(1000, 700);
    w.show();
    QImage source(120, 90, QImage::Format_RGB32);
    source.fill(qRgb(30, 140, 70));
    const QString opened = dir.filePath("source.png");
    ASSERT_TRUE(source.save(opened));
    ASSERT_TRUE(windowtest::openFile(w, QUrl::fromLocalFile(opened)));
    ASSERT_TRUE(windowtest::waitUntil([&] { return w.isPreProcessSucceeded(); }));
    w.clearToolClicked();  // a fill, and so a result to save
    ASSERT_TRUE(windowtest::waitUntil([&] { return w.canSave(); }));

    const QString path = dir.filePath("result.bmp");
    // The panel asks before it replaces the old file: yes.
    windowtest::whenVisible("savePanel",
                            [path](QWidget* panel) { windowtest::answerSavePanel(panel, "BMP", path, true); });
    writefaults::failWritesAfter(dir.path().toStdString(), 4000, ENOSPC);
    w.saveImage();
    writefaults::disarm();

    ASSERT_NE(w.lastAlert(), nullptr);
    EXPECT_EQ(w.lastAlert()->text(), "The result could not be saved.");
    EXPECT_TRUE(w.lastAlert()->informativeText().contains(reasonFor(ENOSPC)))
        << w.lastAlert()->informativeText().toStdString();
    w.lastAlert()->close();
    EXPECT_EQ(readAll(path), old);
    EXPECT_EQ(entries(dir), (QStringList{"result.bmp", "source.png"}));
    QSettings().remove("hideHelpWindow");
}

}  // namespace
