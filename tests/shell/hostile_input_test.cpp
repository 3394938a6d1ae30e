// The application with the real engine: end to end as a user drives it, and
// with files and clicks that must neither crash nor hang it.
#include "AppDelegate.h"
#include "HelpWindow.h"
#include "KVProgressWindow.h"
#include "MainWindowController.h"

#include "QPImageDataSource.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <sys/stat.h>
#include <cstring>
#include <functional>

#include "../support/HostileFiles.h"
#include "../support/WindowTestSupport.h"

namespace {

using windowtest::mouse;
using windowtest::waitUntil;
using windowtest::whenVisible;
using windowtest::answerSavePanel;

void stroke(QPPaintView* view, QPointF from, QPointF to)
{
    mouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mouse(view, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    mouse(view, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

bool idle(MainWindowController& w) { return windowtest::isIdle(w); }

// The picture on screen has been analysed, or its analysis failed with an alert.
bool analysisEnded(MainWindowController& w)
{
    return !w.progressWindow()->isVisible() && idle(w);
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A PNG signature and a header chunk announcing w x h, and nothing after it.
QByteArray pngHeaderOnly(quint32 w, quint32 h)
{
    QByteArray b("\x89PNG\r\n\x1a\n", 8);
    const auto be32 = [&b](quint32 v) {
        b.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    };
    be32(13);
    b.append("IHDR");
    be32(w);
    be32(h);
    b.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0));
    be32(0);  // the checksum is not checked before the size
    return b;
}

class RealApplication : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QSettings().setValue(HelpWindow::kHideHelpWindowKey, true);
    }
    void TearDown() override { QSettings().remove(HelpWindow::kHideHelpWindowKey); }

    // Writes a w x h picture of orange and green stripes, `period` pixels
    // each, across (vertical) or down (horizontal) the picture, and opens it
    // in win; true once its analysis has ended.
    bool openStripes(MainWindowController& win, int w, int h, int period, bool vertical)
    {
        QImage picture(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                picture.setPixel(x, y, ((vertical ? x : y) / period) % 2 ? qRgb(200, 120, 40) : qRgb(40, 140, 70));
        const QString path = dir.filePath("p.png");
        if (!picture.save(path) || !windowtest::openFile(win, QUrl::fromLocalFile(path)))
            return false;
        return waitUntil([&] { return win.isPreProcessSucceeded() && analysisEnded(win); }, 30000);
    }

    QTemporaryDir dir;
};

}  // namespace

// As a user: start with a picture, wait for the analysis, paint over a blob,
// get a fill, save it and read the file back.
TEST_F(RealApplication, OpenAnalyseStrokeFillAndSave)
{
    const int w = 120, h = 80;
    const QPoint blob(60, 40);
    QImage picture(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inBlob = (x - blob.x()) * (x - blob.x()) + (y - blob.y()) * (y - blob.y()) <= 25;
            picture.setPixel(x, y, inBlob ? qRgb(0, 0, 255) : ((y / 4) % 2 ? qRgb(200, 120, 40) : qRgb(40, 140, 70)));
        }
    const QString path = dir.filePath("start.png");
    ASSERT_TRUE(picture.save(path));

    AppDelegate app;
    app.applicationDidFinishLaunching(path);
    MainWindowController& win = *app.window();
    EXPECT_TRUE(win.progressWindow()->isVisible());  // from the start of the decode
    ASSERT_TRUE(waitUntil([&] { return !win.isOpening(); }, 30000));
    ASSERT_NE(win.dataSource(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return win.isPreProcessSucceeded() && analysisEnded(win); }, 30000));
    EXPECT_EQ(win.lastAlert(), nullptr);

    win.m_sliderBrushSize->setValue(8);  // 14 pixels wide: covers the blob
    stroke(win._paintView, blob - QPoint(1, 0), blob + QPoint(1, 0));
    ASSERT_TRUE(waitUntil([&] { return !win.resultImages().empty() && idle(win); }, 60000));
    ASSERT_TRUE(win.m_btnSave->isEnabled());

    const QString saved = dir.filePath("filled.png");
    whenVisible("savePanel", [saved](QWidget* panel) { answerSavePanel(panel, "PNG", saved); });
    win.m_btnSave->click();
    EXPECT_EQ(win.lastAlert(), nullptr);

    const QImage read(saved);
    ASSERT_FALSE(read.isNull()) << "nothing was written";
    ASSERT_EQ(read.size(), QSize(w, h));
    // The blob is gone, and a row far from it reads as the picture did (top row first).
    int blue = 0;
    for (int y = blob.y() - 5; y <= blob.y() + 5; ++y)
        for (int x = blob.x() - 5; x <= blob.x() + 5; ++x)
            if (qBlue(read.pixel(x, y)) > 200 && qRed(read.pixel(x, y)) < 60)
                ++blue;
    EXPECT_EQ(blue, 0);
    for (int x = 0; x < w; ++x) {
        ASSERT_EQ(read.pixel(x, 1), picture.pixel(x, 1)) << x;
        ASSERT_EQ(read.pixel(x, h - 2), picture.pixel(x, h - 2)) << x;
    }
}

// Every control of the window before any picture is open: nothing happens,
// nothing breaks, no request starts.
TEST_F(RealApplication, EveryControlBeforeAPictureIsHarmless)
{
    MainWindowController win;
    win.resize(1000, 700);
    win.show();
    QCoreApplication::processEvents();

    for (QToolButton* button : win.findChildren<QToolButton*>()) {
        if (button == win.m_btnOpen || button->menu() || qobject_cast<QMenuBar*>(button->parentWidget()))
            continue;  // the file panel, or a pop-up menu waiting for the user
        button->click();
    }
    for (QAction* action : win.menuBar()->findChildren<QAction*>()) {
        if (action == win.m_openMenuItem || action->text() == "Quit" || action->menu())
            continue;
        action->trigger();
    }
    for (QSlider* slider : win.findChildren<QSlider*>())
        slider->setValue((slider->minimum() + slider->maximum()) / 2);

    QCoreApplication::processEvents();
    EXPECT_FALSE(win.m_btnSave->isEnabled());
    EXPECT_FALSE(win.m_btnUndo->isEnabled());
    EXPECT_FALSE(win.m_btnRedo->isEnabled());

    // The actions themselves, whatever the controls' enabled state.
    win.clearToolClicked();
    win.undo();
    win.redo();
    win.ratioSliderClicked();
    win.modeSelectButtonClicked(win.m_pSkewModeButton);
    win.modeSelectButtonClicked(nullptr);
    win.QPPaintViewMouseDown();
    win.QPPaintViewMouseUp();
    win.zoomIn();
    win.zoomOut();
    win.fitScreen();
    win.fitScreen();
    win.saveImage();
    mouse(win._paintView, QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton);
    mouse(win._paintView, QEvent::MouseButtonRelease, QPointF(5, 5), Qt::LeftButton, Qt::NoButton);
    QCoreApplication::processEvents();

    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != &win && w->isVisible() && w->objectName() != "alert")
            w->close();  // the tutorial, when the help item opened it
    EXPECT_EQ(win.dataSource(), nullptr);
    EXPECT_TRUE(win.requests().empty());
    EXPECT_EQ(win.engineWorker().engineCalls(), 0);
    EXPECT_TRUE(win.resultImages().empty());
    EXPECT_FALSE(win.m_btnSave->isEnabled());
}

// What re-runs the fill and what only stops it: a press cancels and drops the
// kept result, the release re-runs; clearing re-runs; undo and redo re-run.
TEST_F(RealApplication, PressOnlyCancelsReleaseClearUndoAndRedoReRun)
{
    MainWindowController win;
    win.show();
    ASSERT_TRUE(openStripes(win, 64, 48, 4, true));
    int calls = win.engineWorker().engineCalls();

    stroke(win._paintView, QPointF(30, 20), QPointF(34, 20));
    ASSERT_TRUE(waitUntil([&] { return !win.resultImages().empty() && idle(win); }, 30000));
    EXPECT_EQ(win.engineWorker().engineCalls(), ++calls);

    mouse(win._paintView, QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(win.resultImages().empty()) << "a press drops the kept result";
    EXPECT_FALSE(win.m_btnSave->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_TRUE(idle(win)) << "a press alone starts nothing";
    EXPECT_EQ(win.engineWorker().engineCalls(), calls);
    mouse(win._paintView, QEvent::MouseButtonRelease, QPointF(10, 10), Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(waitUntil([&] { return !win.resultImages().empty() && idle(win); }, 30000));
    EXPECT_EQ(win.engineWorker().engineCalls(), ++calls);

    for (QToolButton* button : {win.m_btnClear, win.m_btnUndo, win.m_btnRedo}) {
        SCOPED_TRACE(button->objectName().toStdString());
        ASSERT_TRUE(button->isEnabled());
        button->click();
        ASSERT_TRUE(waitUntil([&] { return !win.resultImages().empty() && idle(win); }, 30000));
        EXPECT_EQ(win.engineWorker().engineCalls(), ++calls);
    }
    EXPECT_EQ(win.lastAlert(), nullptr);
}

// Files a user may well have: each either opens, is analysed and takes a
// stroke and a fill of its own size, or is refused with the open alert.
TEST_F(RealApplication, UnusualFilesOpenAndFillOrAreRefused)
{
    struct Case {
        const char* name;
        std::function<void(const QString&)> write;
        bool opens;
        QSize size;
    };
    const auto image = [](QImage::Format format, int w, int h, const char* fmt, int quality = -1) {
        return [=](const QString& path) {
            QImage im(w, h, format);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const QColor c((x * 7) & 255, (y * 11) & 255, ((x + y) * 3) & 255, (x * 5) & 255);
                    im.setPixelColor(x, y, c);
                }
            ASSERT_TRUE(im.save(path, fmt, quality));
        };
    };
    const std::vector<Case> cases = {
        {"one.png", image(QImage::Format_RGB32, 1, 1, "PNG"), true, QSize(1, 1)},
        {"thin.png", image(QImage::Format_RGB32, 200, 1, "PNG"), true, QSize(200, 1)},
        {"empty.png", [](const QString& p) { writeBytes(p, QByteArray()); }, false, {}},
        {"huge.png", [](const QString& p) { writeBytes(p, pngHeaderOnly(200000, 200000)); }, false, {}},
        {"cut.png", [](const QString& p) { writeBytes(p, pngHeaderOnly(64, 64)); }, false, {}},
        {"deep.png", image(QImage::Format_RGBA64, 64, 48, "PNG"), true, QSize(64, 48)},
        {"grey.jpg", image(QImage::Format_Grayscale8, 64, 48, "JPG", 90), true, QSize(64, 48)},
        {"clear.png", image(QImage::Format_ARGB32, 64, 48, "PNG"), true, QSize(64, 48)},
        {"text.bmp", [](const QString& p) { writeBytes(p, "not a picture at all"); }, false, {}},
        {"huge.ppm", [](const QString& p) { writeBytes(p, "P6\n100000 100000\n255\n"); }, false, {}},
        {"empty.jpg", [](const QString& p) { writeBytes(p, QByteArray()); }, false, {}},
    };

    MainWindowController win;
    win.resize(1000, 700);
    win.show();
    QCoreApplication::processEvents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        c.write(path);
        if (HasFatalFailure())
            return;
        const QPImageDataSource* before = win.dataSource();
        const bool opened = windowtest::openFile(win, QUrl::fromLocalFile(path));
        ASSERT_EQ(opened, c.opens);
        if (!opened) {
            ASSERT_NE(win.lastAlert(), nullptr);
            EXPECT_EQ(win.lastAlert()->text(), "The file can not be opened.");
            win.lastAlert()->close();
            // The picture opened before stays.
            EXPECT_EQ(win.dataSource(), before);
            EXPECT_EQ(win.m_btnRedBrush->isEnabled(), before != nullptr);
            continue;
        }
        ASSERT_EQ(win.dataSource()->mainImage().size(), c.size);
        ASSERT_TRUE(waitUntil([&] { return analysisEnded(win); }, 30000)) << "the analysis hangs";
        ASSERT_TRUE(win.isPreProcessSucceeded());
        ASSERT_EQ(win.lastAlert(), nullptr);

        const QPointF middle(c.size.width() / 2.0, c.size.height() / 2.0);
        stroke(win._paintView, middle, middle + QPointF(0.5, 0));
        ASSERT_TRUE(waitUntil([&] { return idle(win); }, 30000)) << "the fill hangs";
        if (win.lastAlert()) {
            // A fill the engine refuses is reported, not fatal.
            win.lastAlert()->close();
            continue;
        }
        ASSERT_FALSE(win.resultImages().empty());
        const mv::Bitmap& result = win.resultImages().back()->bitmap;
        ASSERT_EQ(result.size(), c.size);
        // Pixels well away from the stroke keep their bytes, alpha included.
        const mv::Bitmap& source = win.dataSource()->mainImage();
        const double reach = 4.0 * win.m_sliderBrushSize->value() + 8;
        int changed = 0;
        for (int y = 0; y < c.size.height(); ++y)
            for (int x = 0; x < c.size.width(); ++x)
                if (std::hypot(x - middle.x(), y - middle.y()) > reach && result.pixel(x, y) != source.pixel(x, y))
                    ++changed;
        EXPECT_EQ(changed, 0);
    }
}

// Closing while the analysis of a large picture runs ends at once and cleanly.
TEST_F(RealApplication, ClosingDuringTheAnalysisEndsCleanly)
{
    QImage picture(1600, 1200, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            row[x] = qRgb((x * 13 + y * 7) & 255, (x ^ y) & 255, (x * y) & 255);
    }
    const QString path = dir.filePath("large.png");
    ASSERT_TRUE(picture.save(path));

    auto win = std::make_unique<MainWindowController>();
    win->show();
    ASSERT_TRUE(windowtest::openFile(*win, QUrl::fromLocalFile(path)));
    ASSERT_TRUE(waitUntil([&] { return win->engineWorker().engineCalls() > 0; }, 10000));
    QElapsedTimer timer;
    timer.start();
    win->close();
    win.reset();
    EXPECT_LT(timer.elapsed(), 10000);
}

// Keyboard commands that arrive while the mouse is still down in a stroke:
// undo, redo, zoom and fit change the canvas under the tool. Each stroke ends
// without a crash or a hang, the undo history still restores masks of the
// picture's size, and the next stroke gets its fill.
TEST_F(RealApplication, CommandsDuringAStrokeLeaveAWorkingCanvas)
{
    MainWindowController win;
    win.show();
    ASSERT_TRUE(openStripes(win, 80, 60, 3, false));
    stroke(win._paintView, QPointF(10, 10), QPointF(20, 10));
    ASSERT_TRUE(waitUntil([&] { return idle(win); }, 30000));

    const std::vector<std::function<void()>> commands = {
        [&] { win.undo(); }, [&] { win.redo(); }, [&] { win.zoomIn(); }, [&] { win.zoomOut(); },
        [&] { win.fitScreen(); }, [&] { win.clearToolClicked(); }, [&] { win.eraserToolClicked(); },
        [&] { win.redBrushToolClicked(); }, [&] { win.modeSelectButtonClicked(win.m_pVertivalModeButton); },
    };
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(i);
        QPPaintView* view = win._paintView;
        mouse(view, QEvent::MouseButtonPress, QPointF(30, 30), Qt::LeftButton, Qt::LeftButton);
        mouse(view, QEvent::MouseMove, QPointF(35, 32), Qt::NoButton, Qt::LeftButton);
        commands[i]();
        mouse(view, QEvent::MouseMove, QPointF(40, 34), Qt::NoButton, Qt::LeftButton);
        mouse(view, QEvent::MouseButtonRelease, QPointF(40, 34), Qt::LeftButton, Qt::NoButton);
        ASSERT_TRUE(waitUntil([&] { return idle(win); }, 30000));
        ASSERT_EQ(win.dataSource()->maskImage().size(), QSize(80, 60));
    }
    while (win.m_btnUndo->isEnabled()) {
        win.m_btnUndo->click();
        ASSERT_EQ(win.dataSource()->maskImage().size(), QSize(80, 60));
    }
    ASSERT_TRUE(waitUntil([&] { return idle(win); }, 30000));
    stroke(win._paintView, QPointF(50, 20), QPointF(60, 20));
    ASSERT_TRUE(waitUntil([&] { return !win.resultImages().empty() && idle(win); }, 30000));
    EXPECT_EQ(win.resultImages().back()->bitmap.size(), QSize(80, 60));
    EXPECT_EQ(win.lastAlert(), nullptr);
}

namespace {

struct ProbeReport {
    bool ran = false;
    bool opened = false;
    QSize size;
    QString text;       // the warning when opened, the reason when refused
    QString checksum;   // of the opened picture's pixels
    long growthKb = -1;  // peak resident memory gained while reading
};

// Opens the file in a child process of its own (so that the peak memory is
// that of this one reading alone) whose temporary folders are `tmp`.
ProbeReport probe(const QString& path, const QString& tmp)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp);
    env.insert("OPENCV_TEMP_PATH", tmp);
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(MORVANE_DECODE_PROBE), {path});
    ProbeReport r;
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return r;
    for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split('\n')) {
        if (line.startsWith("result opened ")) {
            const QStringList f = line.mid(14).split(' ');
            r.opened = true;
            r.size = QSize(f.value(0).toInt(), f.value(1).toInt());
            r.text = line.section(' ', 4);
        } else if (line.startsWith("result refused ")) {
            r.text = line.mid(15);
        } else if (line.startsWith("checksum ")) {
            r.checksum = line.mid(9);
        } else if (line.startsWith("growth ")) {
            r.growthKb = line.mid(7).toLong();
            r.ran = true;
        }
    }
    return r;
}

QStringList openCvTemporaryFiles(const QString& folder)
{
    return QDir(folder).entryList({"__opencv_temp*", "opencv*"}, QDir::Files | QDir::Hidden);
}

}  // namespace

// Files of decoders outside the open list under listed names, and listed
// formats whose structure claims more than the file holds: each is refused
// with the open alert, without the reading process growing by more than a
// fixed 64 MB (it decodes no picture), and without any file written to a
// temporary folder.
TEST_F(RealApplication, HostileFilesAreRefusedWithinBoundedMemoryAndLeaveNoCopies)
{
    const std::vector<hostile::File> files = hostile::refusedFiles();
    ASSERT_GE(files.size(), 12u);
    // The library's temporary copies of this process go to a folder of the
    // test's own (the library reads the variable at every copy), so that
    // other programs' files in the shared temporary folder cannot interfere.
    QTemporaryDir ownTmp;
    ASSERT_TRUE(ownTmp.isValid());
    const QByteArray tmpBefore = qgetenv("OPENCV_TEMP_PATH");
    qputenv("OPENCV_TEMP_PATH", ownTmp.path().toLocal8Bit());
    MainWindowController win;
    win.resize(1000, 700);
    win.show();
    QCoreApplication::processEvents();
    for (const hostile::File& file : files) {
        SCOPED_TRACE(file.name);
        ASSERT_GT(file.bytes.size(), 16);
        ASSERT_LT(file.bytes.size(), 64 * 1024) << "fixtures stay small";
        const QString path = dir.filePath(QString::fromStdString(file.name));
        writeBytes(path, file.bytes);

        EXPECT_FALSE(windowtest::openFile(win, QUrl::fromLocalFile(path)));
        ASSERT_NE(win.lastAlert(), nullptr);
        EXPECT_EQ(win.lastAlert()->text(), "The file can not be opened.");
        EXPECT_FALSE(win.lastAlert()->informativeText().isEmpty());
        win.lastAlert()->close();
        EXPECT_EQ(win.dataSource(), nullptr);

        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const ProbeReport report = probe(path, tmp.path());
        ASSERT_TRUE(report.ran) << "the reading process did not end normally";
        EXPECT_FALSE(report.opened);
        EXPECT_LE(report.growthKb, 64 * 1024) << "kB";
        EXPECT_TRUE(QDir(tmp.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
    EXPECT_EQ(openCvTemporaryFiles(ownTmp.path()), QStringList());
    EXPECT_TRUE(QDir(ownTmp.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    win.close();
    QCoreApplication::processEvents();
    if (tmpBefore.isNull())
        qunsetenv("OPENCV_TEMP_PATH");
    else
        qputenv("OPENCV_TEMP_PATH", tmpBefore);
}

// Files whose fields describe far more than their picture open in the child
// within the same fixed 64 MB plus eight times the RGBA bytes of the picture
// they announce.
TEST_F(RealApplication, FieldsThatDescribeFarMoreThanThePictureOpenWithinItsBound)
{
    for (const hostile::BoundedFile& file : hostile::boundedFiles()) {
        SCOPED_TRACE(file.name);
        const QString path = dir.filePath(QString::fromStdString(file.name));
        writeBytes(path, file.bytes);
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const ProbeReport report = probe(path, tmp.path());
        ASSERT_TRUE(report.ran);
        ASSERT_TRUE(report.opened) << report.text.toStdString();
        EXPECT_EQ(report.size, QSize(file.width, file.height));
        const long pictureKb = long(file.width) * file.height * 4 / 1024;
        EXPECT_LE(report.growthKb, 64 * 1024 + 8 * pictureKb) << "kB";
    }
}

// The listed formats still open in the child, within a small multiple of the
// picture they decode to (plus the same fixed base), and OpenEXR decodes with
// no temporary folder to write to at all.
TEST_F(RealApplication, ListedFormatsOpenWithinBoundedMemoryWithoutTemporaryFiles)
{
    const cv::Mat picture = [] {
        cv::Mat m(600, 800, CV_8UC3);
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x)
                m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(y), uchar(x ^ y));
        return m;
    }();
    cv::Mat linear;
    picture.convertTo(linear, CV_32F, 1.0 / 255);
    const QString nowhere = dir.filePath("no-such-folder");
    for (const char* ext : {".png", ".jpg", ".bmp", ".ppm", ".tif", ".exr", ".jp2"}) {
        SCOPED_TRACE(ext);
        const QByteArray bytes = hostile::encoded(ext, std::string(ext) == ".exr" ? linear : picture);
        ASSERT_FALSE(bytes.isEmpty());
        const QString path = dir.filePath(QStringLiteral("picture") + ext);
        writeBytes(path, bytes);
        const ProbeReport report = probe(path, nowhere);
        ASSERT_TRUE(report.ran);
        ASSERT_TRUE(report.opened) << report.text.toStdString();
        EXPECT_EQ(report.size, QSize(800, 600));
        EXPECT_TRUE(report.text.isEmpty()) << report.text.toStdString();
        const long pictureKb = 800 * 600 * 4 / 1024;
        EXPECT_LE(report.growthKb, 64 * 1024 + 8 * pictureKb) << "kB";
        EXPECT_FALSE(QFileInfo::exists(nowhere));
    }
}

// Files that used to hang, balloon or open as leftover memory: a pipe, a link
// to /dev/zero and a 2 GB sparse file are refused unread; a PNG flooded with
// compressed text opens within the bound of its picture; a JPEG of 2000 scans
// and 16-bit colour planes are refused with their reasons; a JPEG cut in its
// first row of blocks opens with the notice and the same pixels in two
// processes of their own.
TEST_F(RealApplication, OddFilesOpenOrAreRefusedWithinBoundedMemory)
{
    const QString notAFile = QStringLiteral("The item is not a regular file.");
    const QString zero = dir.filePath("zero.png"), fifo = dir.filePath("fifo.png"), sparse = dir.filePath("sparse.png");
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    {
        QFile f(sparse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(hostile::encoded(".png", hostile::colours()));
        ASSERT_TRUE(f.resize(2LL << 30));
    }
    cv::Mat noise(256, 256, CV_8UC3);
    cv::randu(noise, 0, 255);
    const QByteArray jpeg = hostile::encoded(".jpg", noise);
    const QByteArray cut = jpeg.left(jpeg.indexOf(QByteArray("\xFF\xDA", 2)) + 14 + 40);
    struct Case {
        const char* name;
        QString path;
        QByteArray bytes;  // written to the path when not empty
        bool opens;
        QString text;
    };
    const std::vector<Case> cases = {
        {"link to /dev/zero", zero, {}, false, notAFile},
        {"pipe", fifo, {}, false, notAFile},
        {"2 GB sparse file", sparse, {}, false, QStringLiteral("The file is too large.")},
        {"PNG with 300 MB of compressed text", dir.filePath("flood.png"), hostile::pngWithTextFlood(300), true, {}},
        {"JPEG of 2000 scans", dir.filePath("scans.jpg"), hostile::jpegWithRepeatedScan(1024, 1024, 2000), false,
         QStringLiteral("The file holds far more JPEG scans than a picture needs.")},
        {"16-bit TIFF in planes", dir.filePath("planes.tif"),
         hostile::tiffFile({.width = 64, .height = 48, .samples = 3, .bits = 16, .planar = 2}), true, {}},
        {"JPEG cut in its first row", dir.filePath("cut.jpg"), cut, true,
         QStringLiteral("The file is damaged: part of the picture is missing.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.bytes.isEmpty())
            writeBytes(c.path, c.bytes);
        const ProbeReport report = probe(c.path, dir.path());
        ASSERT_TRUE(report.ran) << "the reading process hangs or fails";
        EXPECT_EQ(report.opened, c.opens);
        EXPECT_EQ(report.text, c.text);
        EXPECT_LE(report.growthKb, 64 * 1024 + 8 * 256 * 256 * 4 / 1024) << "kB";
        if (report.opened) {
            const ProbeReport again = probe(c.path, dir.path());
            EXPECT_EQ(again.checksum, report.checksum) << "another open shows other pixels";
            EXPECT_FALSE(report.checksum.isEmpty());
        }
    }
}
