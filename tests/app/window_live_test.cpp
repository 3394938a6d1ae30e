// The main window on large-picture paths, offscreen, with a scripted engine:
// results reach the result view without a copy on the main thread, stale ones
// are dropped, pictures are decoded in the background (superseded, failed,
// damaged), and a fill the engine refuses leaves everything usable.
#include "MainWindowController.h"

#include "KVProgressWindow.h"
#include "KVSpinningIndicator.h"
#include "fake_engine.h"
#include "../support/ReadGate.h"

#include "ImageFile.h"
#include "QPImageDataSource.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <opencv2/core.hpp>

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "../support/WindowTestSupport.h"

namespace {

using windowtest::settle;
using windowtest::waitUntil;

QString writePicture(const QTemporaryDir& dir, const QString& name, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, (x * 3 + y) & 255));
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path));
    return path;
}

// The engine of these tests: the first pass ends at once; a normal pass
// paints the pixels the mask marks for removal with a colour of its own
// (green tells the runs apart) and delivers, unless told to fail or to wait.
struct Script {
    std::atomic<bool> holdFirst{false};
    std::atomic<bool> holdNormal{false};
    std::atomic<int> refuseNormal{0};  // normal passes that raise the engine's "cannot fill"
    std::atomic<int> normalRuns{0};
};

const char* const kCannotFill = "Everything outside the marked area is protected";

FakeEngine::Behaviour scripted(Script& script)
{
    return [&script](FakeEngine& self, unsigned char* rgba, int rows, int cols, inpaintParameter* p,
                      InpaintProgressCallback cb) {
        if (p->isFirstPass) {
            if (script.holdFirst && self.holdUntilOpenOrCancelled(p))
                return;
            cb(150, 0, 0, nullptr, p->userData);
            return;
        }
        const int run = ++script.normalRuns;
        if (script.refuseNormal > 0) {
            --script.refuseNormal;
            cv::error(cv::Error::StsBadArg, kCannotFill, "shiftMapInpaint", "shiftmap.hpp", 77);
        }
        const std::vector<unsigned char> mask = self.calls().back().mask;
        std::vector<unsigned char> result(rgba, rgba + static_cast<std::size_t>(rows) * cols * 4);
        for (std::size_t i = 0; i < mask.size(); ++i)
            if (mask[i] <= 128) {
                result[4 * i] = 9;
                result[4 * i + 1] = static_cast<unsigned char>(run);
                result[4 * i + 2] = 199;
                result[4 * i + 3] = 255;
            }
        if (script.holdNormal && self.holdUntilOpenOrCancelled(p))
            return;
        cb(1, cols, rows, result.data(), p->userData);
    };
}

// Collects the areas the result view repaints.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget* view) { view->installEventFilter(this); }
    QRect painted;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = painted.united(static_cast<QPaintEvent*>(event)->rect());
        return false;
    }
};

class WindowLiveTest : public ::testing::Test {
protected:
    void SetUp() override { makeWindow({}); }

    void makeWindow(KVImageLoader::Reader reader)
    {
        window.reset();
        ASSERT_TRUE(dir.isValid());
        engine = std::make_unique<FakeEngine>(scripted(script));
        window = std::make_unique<MainWindowController>(engine->function(), nullptr, std::move(reader));
        window->resize(1280, 800);
        window->show();
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        engine->open();
        window.reset();
    }

    void openAndAnalyse(int w = 160, int h = 120, const QString& name = "picture.png")
    {
        ASSERT_TRUE(windowtest::openFile(*window, QUrl::fromLocalFile(writePicture(dir, name, w, h))));
        ASSERT_TRUE(waitUntil([&] { return window->isPreProcessSucceeded() && !window->progressWindow()->isVisible(); }));
        ASSERT_TRUE(waitForIdle());
    }

    bool waitForIdle() { return windowtest::waitForIdle(*window); }

    void stroke(const std::vector<QPointF>& points) { windowtest::stroke(window->_paintView, points); }

    // Waits, without serving the event loop, until a result waits in the
    // hand-over; its bitmap's address, or null.
    const std::uint8_t* waitForPostedResult()
    {
        for (int i = 0; i < 5000; ++i) {
            if (const std::uint8_t* bytes = window->resultHandOver().waitingBytes())
                return bytes;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return nullptr;
    }

    QTemporaryDir dir;
    Script script;
    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<MainWindowController> window;
};

}  // namespace

TEST_F(WindowLiveTest, ResultBitmapReachesTheViewAndTheKeptResultWithoutACopy)
{
    MainWindowController& w = *window;
    openAndAnalyse();

    // First result: it becomes the result view's picture as it is.
    stroke({{40, 60}, {80, 60}});
    const std::uint8_t* first = waitForPostedResult();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(waitUntil([&] { return w.resultHandOvers() == 1; }));
    ASSERT_NE(w.resultDataSource(), nullptr);
    EXPECT_EQ(w.resultDataSource()->mainImage().bytes(), first);
    ASSERT_EQ(w.resultImages().size(), 1u);
    EXPECT_EQ(w.resultImages().back()->desData(), first);
    EXPECT_EQ(w.m_pResultPaintView->dataSource(), w.resultDataSource());
    EXPECT_EQ(w.resultImages().back()->bitmap.pixel(60, 60), (mv::Rgba8{9, 1, 199, 255}));
    EXPECT_EQ(w.resultImages().back()->bitmap.pixel(150, 10), w.dataSource()->mainImage().pixel(150, 10));
    ASSERT_TRUE(waitForIdle());

    // A later result is swapped in; the picture it replaces is kept for the
    // worker's next result instead of being freed or cleared.
    stroke({{40, 90}, {80, 90}});
    const std::uint8_t* second = waitForPostedResult();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(waitUntil([&] { return w.resultHandOvers() == 2; }));
    EXPECT_EQ(w.resultDataSource()->mainImage().bytes(), second);
    EXPECT_EQ(w.resultImages().back()->desData(), second);
    EXPECT_EQ(w.resultHandOver().spareBytes(), first);
    EXPECT_EQ(w.resultImages().back()->bitmap.pixel(60, 90), (mv::Rgba8{9, 2, 199, 255}));
    ASSERT_TRUE(waitForIdle());

    // So the third result is written into the first one's buffer.
    stroke({{100, 30}, {120, 30}});
    EXPECT_EQ(waitForPostedResult(), first);
    ASSERT_TRUE(waitUntil([&] { return w.resultHandOvers() == 3; }));
    EXPECT_EQ(w.resultDataSource()->mainImage().bytes(), first);
    EXPECT_EQ(w.resultImages().back()->bitmap.pixel(110, 30), (mv::Rgba8{9, 3, 199, 255}));
    ASSERT_TRUE(waitForIdle());
    // Save writes what the view shows: the newest result.
    EXPECT_TRUE(w.canSave());
    EXPECT_EQ(&w.resultImages().back()->bitmap, &w.resultDataSource()->mainImage());
}

TEST_F(WindowLiveTest, LaterResultsRepaintOnlyWhatChanged)
{
    MainWindowController& w = *window;
    openAndAnalyse(400, 300);
    stroke({{40, 40}, {60, 40}});
    ASSERT_TRUE(waitUntil([&] { return w.resultHandOvers() == 1; }));
    ASSERT_TRUE(waitForIdle());
    settle();

    PaintLog log(w.m_pResultPaintView);
    stroke({{90, 70}, {110, 70}});
    ASSERT_TRUE(waitUntil([&] { return w.resultHandOvers() == 2; }));
    settle(100);
    // The first stroke's fill went back to the picture and the second one's
    // appeared: the repaint covers both marks and stays inside their box.
    const double s = w.m_pResultPaintView->scaleFactor();
    const QRect view = w.m_pResultPaintView->rect();
    ASSERT_FALSE(log.painted.isEmpty());
    EXPECT_LT(log.painted.width() * log.painted.height(), view.width() * view.height() / 8);
    EXPECT_TRUE(log.painted.contains(QPointF(50 * s, 40 * s).toPoint()));
    EXPECT_TRUE(log.painted.contains(QPointF(100 * s, 70 * s).toPoint()));
    EXPECT_FALSE(log.painted.contains(QPointF(350 * s, 20 * s).toPoint()));
    EXPECT_FALSE(log.painted.contains(QPointF(20 * s, 280 * s).toPoint()));
    EXPECT_FALSE(log.painted.contains(QPointF(300 * s, 250 * s).toPoint()));
}

// What the window shows at a point of a view, read from the window's backing
// store as it was last painted (no repaint is made for the reading).
QRgb shownPixel(MainWindowController& w, QWidget* view, QPointF canvasPoint, double scale)
{
    const QPoint at = view->mapTo(&w, (canvasPoint * scale).toPoint());
    return w.screen()->grabWindow(w.winId(), at.x(), at.y(), 1, 1).toImage().pixel(0, 0);
}

TEST_F(WindowLiveTest, UndoingAStrokeRepaintsWhereItsFillWas)
{
    MainWindowController& w = *window;
    openAndAnalyse(400, 300);
    const QPointF first(50, 40), second(320, 230);  // two strokes far apart
    stroke({{40, 40}, first, {60, 40}});
    ASSERT_TRUE(waitUntil([&] { return w.resultHandOvers() == 1; }));
    ASSERT_TRUE(waitForIdle());
    stroke({{310, 230}, second, {330, 230}});
    ASSERT_TRUE(waitUntil([&] { return w.resultHandOvers() == 2; }));
    ASSERT_TRUE(waitForIdle());
    settle(100);
    const double s = w.m_pResultPaintView->scaleFactor();
    const QRgb fill = qRgb(9, 2, 199);  // the second run's colour, on both marks
    ASSERT_EQ(shownPixel(w, w.m_pResultPaintView, second, s), fill);
    ASSERT_EQ(shownPixel(w, w.m_pResultPaintView, first, s), fill);

    // Undo the second stroke: the re-run fills only the first mark, so its
    // result differs from the picture only there; the second mark's area
    // differed before and must be repainted too.
    PaintLog log(w.m_pResultPaintView);
    w.m_btnUndo->click();
    ASSERT_TRUE(waitUntil([&] { return w.resultHandOvers() == 3; }));
    ASSERT_TRUE(waitForIdle());
    settle(100);
    ASSERT_EQ(w.resultImages().back()->bitmap.pixel(320, 230), w.dataSource()->mainImage().pixel(320, 230));
    EXPECT_TRUE(log.painted.contains((second * s).toPoint()));
    EXPECT_TRUE(log.painted.contains((first * s).toPoint()));
    // On screen: the picture again where the undone stroke was, as the source
    // view shows it, and the new fill on the first mark.
    EXPECT_EQ(shownPixel(w, w.m_pResultPaintView, second, s), shownPixel(w, w._paintView, second, s));
    EXPECT_NE(shownPixel(w, w.m_pResultPaintView, second, s), fill);
    EXPECT_EQ(shownPixel(w, w.m_pResultPaintView, first, s), qRgb(9, 3, 199));
}

TEST_F(WindowLiveTest, SupersededAndStaleResultsAreDroppedAndTheirBitmapsReused)
{
    MainWindowController& w = *window;
    openAndAnalyse();
    const int before = w.resultHandOvers();

    // A result waits for the main thread when a new stroke supersedes its run.
    stroke({{40, 60}, {80, 60}});
    const std::uint8_t* stale = waitForPostedResult();
    ASSERT_NE(stale, nullptr);
    script.holdNormal = true;
    stroke({{40, 90}, {80, 90}});  // the re-run drops the first request
    ASSERT_TRUE(engine->waitUntilHeld());
    settle();
    EXPECT_EQ(w.resultHandOvers(), before);
    EXPECT_TRUE(w.resultImages().empty());
    EXPECT_EQ(w.resultDataSource(), nullptr);
    EXPECT_EQ(w.resultHandOver().spareBytes(), stale);  // reused, not freed

    // A result that waits when the next open starts belongs to the picture
    // still on screen (the open replaces it only once decoded): it shows, and
    // goes with its picture when the new one is in.
    engine->open();
    const std::uint8_t* older = waitForPostedResult();
    ASSERT_NE(older, nullptr);
    script.holdNormal = false;
    ASSERT_TRUE(windowtest::openFile(w, QUrl::fromLocalFile(writePicture(dir, "other.png", 160, 120))));
    EXPECT_EQ(w.resultHandOvers(), before + 1);
    ASSERT_TRUE(waitUntil([&] { return w.isPreProcessSucceeded(); }));
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_EQ(w.resultHandOvers(), before + 1);
    EXPECT_TRUE(w.resultImages().empty());
    EXPECT_EQ(w.resultDataSource(), nullptr);
    EXPECT_EQ(w.m_pResultPaintView->dataSource(), w.dataSource());
    EXPECT_FALSE(w.resultHandOver().hasWaiting());
}

TEST_F(WindowLiveTest, EngineThatCannotFillLeavesTheMarksAndTheNextStrokeFillsAgain)
{
    MainWindowController& w = *window;
    openAndAnalyse();
    stroke({{40, 60}, {80, 60}});
    ASSERT_TRUE(waitUntil([&] { return w.resultHandOvers() == 1; }));
    ASSERT_TRUE(waitForIdle());
    const mv::Bitmap shownBefore = w.resultDataSource()->mainImage();

    script.refuseNormal = 1;
    stroke({{40, 90}, {80, 90}});
    ASSERT_TRUE(waitUntil([&] { return w.lastAlert() != nullptr; }));
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(w.lastAlert()->text(), "The marked area could not be filled.");
    EXPECT_EQ(w.lastAlert()->informativeText(), kCannotFill);  // the reason, not file and line
    EXPECT_EQ(w.m_pProcessStateInfo->text(), "Failed");
    EXPECT_EQ(w.dataSource()->maskImage().pixel(60, 90), mv::kRemoveMarkBytes);
    EXPECT_EQ(w.dataSource()->maskImage().pixel(60, 60), mv::kRemoveMarkBytes);
    EXPECT_EQ(w.resultHandOvers(), 1);
    EXPECT_TRUE(w.resultImages().empty());
    EXPECT_FALSE(w.canSave());
    EXPECT_EQ(w.resultDataSource()->mainImage(), shownBefore);

    // The next stroke runs a fill again, and it ends as a fill.
    stroke({{100, 30}, {120, 30}});
    ASSERT_TRUE(waitUntil([&] { return w.resultHandOvers() == 2; }));
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(script.normalRuns.load(), 3);
    EXPECT_EQ(w.m_pProcessStateInfo->text(), "Done");
    EXPECT_EQ(w.resultImages().back()->bitmap.pixel(60, 90), (mv::Rgba8{9, 3, 199, 255}));
    EXPECT_TRUE(w.canSave());
}

// ---------------------------------------------------------------------------
// Opening in the background

namespace {

// The real reader behind a gate.
KVImageLoader::Reader gatedReader(const std::shared_ptr<testsupport::ReadGate>& gate)
{
    return testsupport::ReadGate::reader(gate, [](const QString& path, QString* error, QString* warning) {
        return mv::readImageFile(path, error, warning);
    });
}

std::vector<unsigned char> bytesOf(const mv::Bitmap& b)
{
    return std::vector<unsigned char>(b.bytes(), b.bytes() + b.byteCount());
}

}  // namespace

// The older of two opens finishing its decode first must not win: the
// newer picture comes in when its own decode ends.
TEST_F(WindowLiveTest, OlderOpenThatFinishesFirstLosesToTheNewerOne)
{
    auto gate = std::make_shared<testsupport::ReadGate>();
    makeWindow(gatedReader(gate));
    MainWindowController& w = *window;
    const QString older = writePicture(dir, "held-older.png", 90, 70);
    const QString newer = writePicture(dir, "held-newer.png", 160, 120);

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);

    ASSERT_TRUE(w.openFileWithURL(QUrl::fromLocalFile(older)));  // returns while its read waits
    ASSERT_TRUE(waitUntil([&] { return gate->isWaiting("held-older.png"); }));
    EXPECT_TRUE(w.isOpening());
    EXPECT_TRUE(w.progressWindow()->isVisible());
    const int start = ticks;
    EXPECT_TRUE(waitUntil([&] { return ticks >= start + 3; }, 2000));  // the window serves its timers
    ASSERT_TRUE(w.openFileWithURL(QUrl::fromLocalFile(newer)));
    ASSERT_TRUE(waitUntil([&] { return gate->isWaiting("held-newer.png"); }));

    // The older read ends while the newer one still waits: nothing changes.
    gate->release("held-older.png");
    ASSERT_TRUE(waitUntil([&] { return gate->isDone("held-older.png"); }));
    settle(150);
    EXPECT_TRUE(w.isOpening());
    EXPECT_EQ(w.dataSource(), nullptr);
    EXPECT_TRUE(w.m_pImageInfoTitle->text().isEmpty());
    EXPECT_TRUE(w.progressWindow()->isVisible());
    EXPECT_TRUE(engine->calls().empty());

    gate->release("held-newer.png");
    ASSERT_TRUE(waitUntil([&] { return !w.isOpening() && w.isPreProcessSucceeded(); }));
    ASSERT_TRUE(waitForIdle());
    settle(100);
    EXPECT_TRUE(w.lastOpenSucceeded());
    ASSERT_NE(w.dataSource(), nullptr);
    EXPECT_EQ(w.dataSource()->mainImage().size(), QSize(160, 120));
    EXPECT_EQ(w.m_nOriginalWidth, 160);
    EXPECT_EQ(w.m_pImageInfoTitle->text(), "held-newer.png");
    ASSERT_EQ(engine->calls().size(), 1u);  // one analysis, of the picture that won
    EXPECT_EQ(engine->calls()[0].cols, 160);
    EXPECT_FALSE(w.progressWindow()->isVisible());
}

// While a file decodes the sheet shows a moving busy bar; the analysis then
// shows its progress from 0.
TEST_F(WindowLiveTest, SheetShowsABusyBarWhileTheFileDecodes)
{
    auto gate = std::make_shared<testsupport::ReadGate>();
    makeWindow(gatedReader(gate));
    MainWindowController& w = *window;
    KVProgressWindow* sheet = w.progressWindow();
    ASSERT_TRUE(w.openFileWithURL(QUrl::fromLocalFile(writePicture(dir, "held.png", 120, 90))));
    ASSERT_TRUE(waitUntil([&] { return gate->isWaiting("held.png"); }));
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->isBusy());
    EXPECT_EQ(sheet->bar()->minimum(), 0);
    EXPECT_EQ(sheet->bar()->maximum(), 0);  // the style's busy bar
    EXPECT_FALSE(w.m_inpaintProgressIndicator->isHidden());  // the window's spinner turns too

    // The bar moves: two looks of it differ within a second.
    const QImage first = sheet->bar()->grab().toImage();
    bool moved = false;
    for (int i = 0; i < 20 && !moved; ++i) {
        settle(50);
        moved = sheet->bar()->grab().toImage() != first;
    }
    EXPECT_TRUE(moved);

    gate->releaseAll();
    ASSERT_TRUE(waitUntil([&] { return !w.isOpening(); }));
    EXPECT_FALSE(sheet->isBusy());
    ASSERT_TRUE(waitUntil([&] { return w.isPreProcessSucceeded() && !sheet->isVisible(); }));
}

// A read that never returns (a pipe, a stalled mount) holds neither the
// window nor its closing: Ctrl+Q, closing the sheet and closing the window
// bring the quit question, Cancel goes on waiting, Quit closes the window
// at once, and the window goes without waiting for the read.
TEST_F(WindowLiveTest, ReadThatNeverEndsCannotHoldTheWindowOrItsClosing)
{
    auto gate = std::make_shared<testsupport::ReadGate>();
    makeWindow(gatedReader(gate));
    MainWindowController& w = *window;
    w.setAsksBeforeClosing(true);
    KVProgressWindow* sheet = w.progressWindow();
    ASSERT_TRUE(w.openFileWithURL(QUrl::fromLocalFile(writePicture(dir, "held.png", 120, 90))));
    ASSERT_TRUE(waitUntil([&] { return gate->isWaiting("held.png"); }));
    ASSERT_TRUE(sheet->isVisible());
    // No modal window blocks the main window: the system would drop its close requests.
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    int asked = 0;
    const auto answer = [&](const QString& button) {
        windowtest::whenVisible("quitAlert", [&, button](QWidget* alert) {
            ++asked;
            for (auto* b : alert->findChildren<QPushButton*>())
                if (b->text() == button) {
                    b->click();
                    return;
                }
            ADD_FAILURE() << "no button " << button.toStdString();
        });
    };

    // Ctrl+Q on the sheet (the active window, as the window manager makes
    // it), then Cancel: the open goes on.
    answer("Cancel");
    sheet->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == sheet; }));
    QTest::keyClick(sheet, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return asked == 1; }));
    settle();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isOpening());
    EXPECT_TRUE(sheet->isVisible());

    // Ctrl+Q on the window itself (active again, as the window manager leaves it), then Cancel.
    answer("Cancel");
    w.activateWindow();
    settle();
    QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return asked == 2; }));
    settle();
    EXPECT_TRUE(w.isVisible());

    // Closing the sheet (its title bar, Alt+F4) asks too; Quit closes the window.
    answer("Quit");
    sheet->close();
    ASSERT_TRUE(waitUntil([&] { return asked == 3; }));
    ASSERT_TRUE(waitUntil([&] { return !w.isVisible(); }));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(w.isOpening());
    EXPECT_TRUE(gate->isWaiting("held.png"));  // still reading

    window.reset();  // does not wait for the read
    EXPECT_TRUE(gate->isWaiting("held.png"));
    gate->releaseAll();  // the read ends, and its picture goes nowhere
    ASSERT_TRUE(waitUntil([&] { return gate->isDone("held.png"); }));
    settle();
    makeWindow({});
}

// While the sheet is up the window takes no input, except Quit.
TEST_F(WindowLiveTest, WindowTakesNoInputWhileTheSheetIsUpButQuit)
{
    auto gate = std::make_shared<testsupport::ReadGate>();
    makeWindow(gatedReader(gate));
    MainWindowController& w = *window;
    openAndAnalyse(160, 120, "first.png");
    stroke({{40, 60}, {80, 60}});
    ASSERT_TRUE(waitUntil([&] { return w.resultHandOvers() == 1; }));
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(w.undoManager().undoCount(), 1u);
    const std::vector<unsigned char> mask = bytesOf(w.dataSource()->maskImage());

    ASSERT_TRUE(w.openFileWithURL(QUrl::fromLocalFile(writePicture(dir, "held.png", 120, 90))));
    ASSERT_TRUE(waitUntil([&] { return gate->isWaiting("held.png"); }));
    w.activateWindow();
    settle();
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);  // Undo
    QTest::mouseClick(w.m_btnClear, Qt::LeftButton);
    stroke({{40, 100}, {80, 100}});
    settle();
    EXPECT_EQ(w.undoManager().undoCount(), 1u);
    EXPECT_EQ(bytesOf(w.dataSource()->maskImage()), mask);
    EXPECT_TRUE(w.requests().empty());

    // Quit passes.
    bool asked = false;
    windowtest::whenVisible("quitAlert", [&](QWidget* alert) {
        asked = true;
        for (auto* b : alert->findChildren<QPushButton*>())
            if (b->text() == "Cancel")
                b->click();
    });
    w.setAsksBeforeClosing(true);
    QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return asked; }));
    EXPECT_TRUE(w.isVisible());
    w.setAsksBeforeClosing(false);

    // With the sheet down, input reaches the window again.
    gate->releaseAll();
    ASSERT_TRUE(waitUntil([&] { return !w.isOpening() && w.isPreProcessSucceeded() && !w.progressWindow()->isVisible(); }));
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(w.dataSource()->mainImage().size(), QSize(120, 90));
    stroke({{40, 60}, {80, 60}});
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(w.undoManager().undoCount(), 1u);
    w.activateWindow();
    settle();
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.undoManager().undoCount(), 0u);
}

// A file that does not open changes nothing of the work on screen: the
// picture, the marks, the result, the history, the zoom and the titles stay;
// the alert says why. Real files, and a reader that runs out of memory.
TEST_F(WindowLiveTest, FailedOpenKeepsTheWorkOnScreen)
{
    makeWindow([](const QString& path, QString* error, QString* warning) -> std::optional<mv::Bitmap> {
        if (QFileInfo(path).fileName().startsWith("oom"))
            throw std::bad_alloc();
        return mv::readImageFile(path, error, warning);
    });
    MainWindowController& w = *window;

    const QString notPicture = dir.filePath("x.png");
    {
        QFile f(notPicture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is no picture at all, only text");
    }
    // A PNG whose header chunk is overwritten.
    const QString damaged = writePicture(dir, "damaged.png", 64, 48);
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        ASSERT_GT(bytes.size(), 40);
        for (int i = 12; i < 33; ++i)
            bytes[i] = char(0x5a);
        f.seek(0);
        f.write(bytes);
    }
    const QString huge = dir.filePath("huge.ppm");
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("P6\n100000 100000\n255\n");
    }
    const QString oom = writePicture(dir, "oom.png", 64, 48);

    // With no picture open the window stays empty.
    EXPECT_FALSE(windowtest::openFile(w, QUrl::fromLocalFile(notPicture)));
    ASSERT_NE(w.lastAlert(), nullptr);
    EXPECT_EQ(w.lastAlert()->text(), "The file can not be opened.");
    w.lastAlert()->close();
    EXPECT_EQ(w.dataSource(), nullptr);
    EXPECT_FALSE(w.m_dragDropView->isHidden());
    EXPECT_TRUE(w.m_pImageInfoTitle->text().isEmpty());
    EXPECT_EQ(w.windowTitle(), "Morvane");
    EXPECT_FALSE(w.progressWindow()->isVisible());
    EXPECT_FALSE(w.m_btnRedBrush->isEnabled());

    openAndAnalyse(160, 120, "photo.png");
    const std::vector<unsigned char> emptyMask = bytesOf(w.dataSource()->maskImage());
    stroke({{40, 60}, {80, 60}});
    ASSERT_TRUE(waitUntil([&] { return w.resultHandOvers() == 1; }));
    ASSERT_TRUE(waitForIdle());
    w.zoomIn();
    const QPImageDataSource* model = w.dataSource();
    const std::vector<unsigned char> picture = bytesOf(model->mainImage());
    const std::vector<unsigned char> mask = bytesOf(model->maskImage());
    ASSERT_NE(mask, emptyMask);
    ASSERT_TRUE(w.canSave());
    const std::vector<unsigned char> result = bytesOf(w.resultImages().back()->bitmap);
    const float zoom = w.m_fScaleFactor;
    const std::size_t undoCount = w.undoManager().undoCount();
    ASSERT_GT(undoCount, 0u);
    const std::uint64_t generation = w.imageGeneration();
    const auto calls = engine->calls().size();

    const struct {
        QString path;
        QString reason;  // empty: any
    } cases[] = {
        {notPicture, {}},
        {damaged, {}},
        {huge, {}},
        {oom, "Not enough memory for the picture."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_FALSE(windowtest::openFile(w, QUrl::fromLocalFile(c.path)));
        EXPECT_FALSE(w.isOpening());
        ASSERT_NE(w.lastAlert(), nullptr);
        EXPECT_TRUE(w.lastAlert()->isVisible());
        EXPECT_EQ(w.lastAlert()->text(), "The file can not be opened.");
        EXPECT_FALSE(w.lastAlert()->informativeText().isEmpty());
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(w.lastAlert()->informativeText(), c.reason);
        }
        w.lastAlert()->close();
        settle();

        EXPECT_EQ(w.dataSource(), model);
        EXPECT_EQ(bytesOf(w.dataSource()->mainImage()), picture);
        EXPECT_EQ(bytesOf(w.dataSource()->maskImage()), mask);
        ASSERT_TRUE(w.canSave());
        EXPECT_EQ(bytesOf(w.resultImages().back()->bitmap), result);
        EXPECT_EQ(w.m_pResultPaintView->dataSource(), w.resultDataSource());
        EXPECT_EQ(w._paintView->dataSource(), model);
        EXPECT_EQ(w.undoManager().undoCount(), undoCount);
        EXPECT_TRUE(w.m_btnUndo->isEnabled());
        EXPECT_FLOAT_EQ(w.m_fScaleFactor, zoom);
        EXPECT_EQ(w.m_pImageInfoTitle->text(), "photo.png");
        EXPECT_EQ(w.windowTitle(), "photo.png - Morvane");
        EXPECT_EQ(w.imageGeneration(), generation);
        EXPECT_TRUE(w.m_btnRedBrush->isEnabled());
        EXPECT_TRUE(w.m_dragDropView->isHidden());
        EXPECT_FALSE(w.progressWindow()->isVisible());
        EXPECT_TRUE(windowtest::isIdle(w));
        EXPECT_EQ(engine->calls().size(), calls);
    }

    // Undo still undoes the stroke.
    w.undo();
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(bytesOf(w.dataSource()->maskImage()), emptyMask);
}

// An open that fails while the picture on screen is still analysed gives
// the sheet back to that analysis.
TEST_F(WindowLiveTest, FailedOpenDuringAnAnalysisGivesTheSheetBack)
{
    script.holdFirst = true;
    MainWindowController& w = *window;
    ASSERT_TRUE(windowtest::openFile(w, QUrl::fromLocalFile(writePicture(dir, "a.png", 160, 120))));
    ASSERT_TRUE(engine->waitUntilHeld());
    ASSERT_TRUE(w.progressWindow()->isVisible());
    const QString broken = dir.filePath("broken.png");
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("no picture");
    }
    EXPECT_FALSE(windowtest::openFile(w, QUrl::fromLocalFile(broken)));
    EXPECT_TRUE(w.progressWindow()->isVisible());
    EXPECT_FALSE(w.progressWindow()->isBusy());
    ASSERT_NE(w.lastAlert(), nullptr);
    w.lastAlert()->close();
    engine->open();
    ASSERT_TRUE(waitUntil([&] { return w.isPreProcessSucceeded() && !w.progressWindow()->isVisible(); }));
    EXPECT_EQ(w.dataSource()->mainImage().size(), QSize(160, 120));
}

// ---------------------------------------------------------------------------
// Pictures that open with losses

TEST_F(WindowLiveTest, WarningOfTheReaderIsShownWithoutBlockingAndGoesWithTheNextOpen)
{
    const QString kWarning = "the file is damaged and part of the picture is missing";
    makeWindow([&](const QString& path, QString* error, QString* warning) {
        std::optional<mv::Bitmap> bitmap = mv::readImageFile(path, error, warning);
        if (path.contains("lossy") && warning)
            *warning = kWarning;
        return bitmap;
    });
    MainWindowController& w = *window;
    openAndAnalyse(160, 120, "lossy.png");
    ASSERT_NE(w.openNotice(), nullptr);
    EXPECT_TRUE(w.openNotice()->isVisible());
    EXPECT_EQ(w.openNotice()->text(), kWarning);
    EXPECT_EQ(w.openNotice()->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The picture is usable meanwhile.
    stroke({{40, 60}, {80, 60}});
    ASSERT_TRUE(waitUntil([&] { return w.resultHandOvers() == 1; }));

    openAndAnalyse(160, 120, "intact.png");
    settle();
    EXPECT_EQ(w.openNotice(), nullptr);
}

// A JPEG cut off half-way opens, and the window says that part of it is
// missing, without blocking.
TEST_F(WindowLiveTest, TruncatedJpegOpensWithANoticeThatItIsDamaged)
{
    QImage image(240, 180, QImage::Format_RGB32);
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 240; ++x)
            image.setPixel(x, y, qRgb((x * 9 + y) & 255, (y * 4) & 255, (x ^ y) & 255));
    const QString whole = dir.filePath("whole.jpg");
    ASSERT_TRUE(image.save(whole, "JPG", 90));
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    const QString cut = dir.filePath("cut.jpg");
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes.left(bytes.size() / 2));
    out.close();

    MainWindowController& w = *window;
    ASSERT_TRUE(windowtest::openFile(w, QUrl::fromLocalFile(cut)));
    EXPECT_EQ(w.dataSource()->mainImage().size(), QSize(240, 180));
    ASSERT_NE(w.openNotice(), nullptr);
    EXPECT_TRUE(w.openNotice()->isVisible());
    EXPECT_TRUE(w.openNotice()->text().contains("damaged")) << w.openNotice()->text().toStdString();
    EXPECT_EQ(w.openNotice()->windowModality(), Qt::NonModal);
}
