// The main window end to end, offscreen, with a scripted engine.
#include "MainWindowController.h"

#include "KVEngineMask.h"
#include "KVProgressWindow.h"
#include "KVSpinningIndicator.h"
#include "fake_engine.h"

#include "KVToolboxController.h"
#include "QPImageDataSource.h"
#include "QPScrollViews.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>

#include <cstring>
#include <stdexcept>

#include "../support/WindowTestSupport.h"

namespace {

using windowtest::settle;
using windowtest::waitUntil;

// The pattern varies along x and y, so a picture shown upside down or shifted cannot compare
// equal. Red at x = 60 is 300 & 255 = 44. Green steps by 3 per row and repeats only after 256
// rows. QImage::save takes the format from the name's suffix, and the byte comparisons below need
// a lossless one. A failed save is recorded, but the path is still returned.
QString writePicture(const QTemporaryDir& dir, const QString& name, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 5) & 255, (y * 3) & 255, (x + 2 * y) & 255));
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path));
    return path;
}

// What the scripted engine does on each call.
struct Script {
    // These settings are atomic because the test writes them on the main thread while the engine
    // call reads them on another. With holdFirst a first pass stops after reporting 40. It goes on
    // to its end code when the engine is opened, and returns without it when cancelled.
    std::atomic<bool> holdFirst{false};
    std::atomic<bool> firstMayStart{true};  // false: a first pass waits before it reports anything
    // The throw and without-end settings count down: a call that takes the branch uses one up.
    // With 1 the next matching call fails and the one after it succeeds, with no need to reset
    // anything.
    std::atomic<int> throwFirst{0};
    std::atomic<int> throwNormal{0};
    std::atomic<int> firstWithoutEnd{0};  // first passes that return before their end code
    // The two hold modes differ in what exists while the call is held. DeliverThenHold has already
    // handed its results over, so they can wait in the main thread's queue. HoldThenDeliver has
    // handed over nothing, and if cancelled it never does.
    enum Normal { Deliver = 0, DeliverThenHold = 1, HoldThenDeliver = 2 };
    std::atomic<int> normal{Deliver};
    std::atomic<int> resultsPerRun{1};

    // Guards produced, which the engine's thread appends to and the test reads.
    std::mutex mutex;
    std::vector<std::vector<unsigned char>> produced;  // each normal call's result, engine row order

    // Returns a copy made under the lock, so a later run cannot change it during a comparison.
    // Before the first delivered result it is empty.
    std::vector<unsigned char> lastProduced()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return produced.empty() ? std::vector<unsigned char>() : produced.back();
    }
};

// The returned behaviour keeps a reference to the script, not a copy, so a test can change
// settings between calls and even during one. The script must therefore outlive the engine that
// holds the behaviour.
FakeEngine::Behaviour scripted(Script& script)
{
    return [&script](FakeEngine& self, unsigned char* rgba, int rows, int cols, inpaintParameter* p,
                     InpaintProgressCallback cb) {
        if (p->isFirstPass) {
            // Polls instead of blocking on a signal, and also leaves on a cancel request, so that
            // closing the window cannot wait forever for a pass that was not allowed to start.
            while (!script.firstMayStart && p->cancelRequested.load() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Throws before the first progress report, so the window meets the failure with its
            // sheet still at the start.
            if (script.throwFirst > 0) {
                --script.throwFirst;
                throw std::runtime_error("first pass failed");
            }
            // The first argument is a percentage for the progress sheet (40 shows as 0.40), except
            // 150, the end code that marks the analysis as finished.
            cb(0, 0, 0, nullptr, p->userData);
            cb(40, 0, 0, nullptr, p->userData);
            if (script.firstWithoutEnd > 0) {
                --script.firstWithoutEnd;
                return;
            }
            // A true return means the hold ended by cancellation. The pass then leaves without 99
            // or 150, so a cancelled analysis does not look finished.
            if (script.holdFirst && self.holdUntilOpenOrCancelled(p))
                return;
            cb(99, 0, 0, nullptr, p->userData);
            cb(150, 0, 0, nullptr, p->userData);
            return;
        }
        if (script.throwNormal > 0) {
            --script.throwNormal;
            throw std::runtime_error("normal pass failed");
        }
        // The mask the fake engine recorded for this very call. Taking the last entry is right
        // only while calls do not overlap, which several tests confirm through maxActive().
        const std::vector<unsigned char> mask = self.calls().back().mask;
        std::vector<unsigned char> result(rgba, rgba + static_cast<std::size_t>(rows) * cols * 4);
        // Starts from the picture, makes it opaque and paints the holes in one fixed colour. The
        // limit of 128 separates the mask's values: 0 (remove) is painted, 200 (protect) and 255
        // (unmarked) keep the picture.
        for (std::size_t i = 0; i < mask.size(); ++i) {
            result[4 * i + 3] = 255;
            if (mask[i] <= 128) {
                result[4 * i] = 7;
                result[4 * i + 1] = 77;
                result[4 * i + 2] = 177;
            }
        }
        // Overwrites the first byte of the buffer, which is in the picture's bottom row since the
        // engine's rows run bottom first. Two runs over the same mask thus give different bytes.
        // The count is cut to a byte, so it would repeat after 256 calls.
        result[0] = static_cast<unsigned char>(self.callCount());  // tells runs apart
        // Read once, so a test may set the mode for the next run while this one is held without
        // changing how this one ends.
        const int mode = script.normal;
        if (mode == Script::HoldThenDeliver && self.holdUntilOpenOrCancelled(p))
            return;
        for (int k = 0; k < script.resultsPerRun; ++k) {
            result[1] = static_cast<unsigned char>(k);  // tells a run's results apart
            {
                // The result is recorded before it is handed over, so a test that sees it in the
                // window also finds it in produced. The lock is released before the callback, so
                // window code never runs under it.
                std::lock_guard<std::mutex> lock(script.mutex);
                script.produced.push_back(result);
            }
            cb(1, cols, rows, result.data(), p->userData);
        }
        // Reached only after the results have been delivered. Once the engine reports itself held,
        // a test knows they have arrived.
        if (mode == Script::DeliverThenHold)
            self.holdUntilOpenOrCancelled(p);
    };
}

// Converts between the engine's row order (bottom first) and the window's (top first). Applying it
// twice gives the input back, so one function serves both directions. With h = 3, output rows 0,
// 1, 2 come from input rows 2, 1, 0. The buffer must hold w * h * 4 bytes without padding.
std::vector<unsigned char> flipRows(const std::vector<unsigned char>& bytes, int w, int h)
{
    std::vector<unsigned char> out(bytes.size());
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < h; ++y)
        std::memcpy(out.data() + row * y, bytes.data() + row * (h - 1 - y), row);
    return out;
}

// Takes a snapshot, not a view, so a mask saved before a stroke or an undo stays as it was for
// later comparison.
std::vector<unsigned char> bytesOf(const mv::Bitmap& b)
{
    return std::vector<unsigned char>(b.bytes(), b.bytes() + b.byteCount());
}

// Gives each test its own window, scripted engine and picture folder. The usual course is to open
// a picture and wait for its analysis, change the script, act on the window, wait for idle, then
// compare the recorded engine calls with what the window shows. The toolbox controller is reached
// through a shared accessor and is not reset here.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        engine = std::make_unique<FakeEngine>(scripted(script));
        window = std::make_unique<MainWindowController>(engine->function());
        window->resize(1280, 800);
        window->show();
        // Lets the show and layout events run, so that widgets have their real sizes and
        // visibility before the test body looks at them.
        QCoreApplication::processEvents();
    }

    // The window goes before the engine, because its worker may still be inside an engine call.
    // The engine is opened first so that a held call can return and the window's wait for it ends.
    void TearDown() override
    {
        engine->open();  // nothing may stay held
        window.reset();
    }

    // Opens a picture and lets its analysis finish.
    void openAndAnalyse(int w = 200, int h = 150, const QString& name = "picture.png")
    {
        // An ASSERT in a helper leaves only the helper. The test body goes on after a failure
        // here, so later failures in the same test may be mere consequences.
        ASSERT_TRUE(windowtest::openFile(*window, QUrl::fromLocalFile(writePicture(dir, name, w, h))));
        // Success alone is not enough: the canvas refuses marks while the sheet is up, so a stroke
        // drawn too early would be lost. The wait for idle then makes sure the call count no
        // longer moves.
        ASSERT_TRUE(waitUntil([&] { return window->isPreProcessSucceeded() && !window->progressWindow()->isVisible(); }));
        ASSERT_TRUE(waitForIdle());
    }

    bool waitForIdle() { return windowtest::waitForIdle(*window); }

    void mouse(QEvent::Type type, QPointF canvasPoint, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        windowtest::mouse(window->_paintView, type, canvasPoint, button, buttons);
    }

    // The mask has changed by the time this returns, but the fill it starts runs on another
    // thread. Callers check marks at once and wait before they check results.
    void stroke(const std::vector<QPointF>& points) { windowtest::stroke(window->_paintView, points); }

    mv::Rgba8 maskPixel(int x, int y) const { return window->dataSource()->maskImage().pixel(x, y); }

    // The engine mask of the last call, in picture coordinates (rows top first).
    unsigned char engineMaskAt(int x, int y) const
    {
        // Undoes the bottom-first row order. With 150 rows and 200 columns, (100, 75) is engine
        // row 149 - 75 = 74, index 74 * 200 + 100 = 14900. At least one call must have been
        // recorded.
        const EngineCall call = engine->calls().back();
        return call.mask[static_cast<std::size_t>(call.rows - 1 - y) * call.cols + x];
    }

    // Members are destroyed in reverse order: window, engine, script, folder. The engine's
    // behaviour refers to the script and the window calls the engine, so reordering these lines
    // would leave a reference to a destroyed object.
    QTemporaryDir dir;
    Script script;
    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<MainWindowController> window;
};

}  // namespace

TEST_F(MainWindowTest, StartsWithNoImageAutoModeAndTheDropView)
{
    MainWindowController& w = *window;
    EXPECT_FALSE(w.m_btnSave->isEnabled());
    EXPECT_FALSE(w.m_saveMenuItem->isEnabled());
    EXPECT_FALSE(w.m_btnClear->isEnabled());
    EXPECT_FALSE(w.m_btnUndo->isEnabled());
    EXPECT_FALSE(w.m_btnRedo->isEnabled());
    EXPECT_FALSE(w.m_undoMenuItem->isEnabled());
    EXPECT_FALSE(w.m_redoMenuItem->isEnabled());
    EXPECT_FALSE(w.m_btnRedBrush->isEnabled());
    EXPECT_FALSE(w.m_btnProtectedBrush->isEnabled());
    EXPECT_FALSE(w.m_btnEraser->isEnabled());
    EXPECT_TRUE(w.m_dragDropView->isVisible());
    EXPECT_FALSE(w.m_dragDropView->isHidden());

    EXPECT_EQ(w.filterMode(), 0);
    // The image name carries the selected state: an underscore before the suffix means selected.
    EXPECT_EQ(MainWindowController::buttonImageName(w.m_pAutoModeButton), "autoMode_.png");
    EXPECT_EQ(MainWindowController::buttonImageName(w.m_pHorizontalModeButton), "horMode.png");
    EXPECT_EQ(MainWindowController::buttonImageName(w.m_pVertivalModeButton), "verMode.png");
    EXPECT_EQ(MainWindowController::buttonImageName(w.m_pSkewModeButton), "skewMode.png");
    // isHidden() asks about the widget's own flag, where isVisible() would also be false merely
    // because a parent is not shown.
    EXPECT_TRUE(w.m_horizonRatioView->isHidden());
    EXPECT_TRUE(w.m_skewSlopAngleSlider->isHidden());
    EXPECT_TRUE(w.m_skewAngleTitle->isHidden());
    EXPECT_TRUE(w.m_skewAngleStartTitle->isHidden());
    EXPECT_TRUE(w.m_skewAngleEndTitle->isHidden());
    EXPECT_EQ(w.m_horizonRatioTitle->text(), "Power:");
    EXPECT_EQ(w.m_skewAngleTitle->text(), "Angle:");
    EXPECT_TRUE(w.m_inpaintProgressIndicator->isHidden());

    EXPECT_EQ(w.m_btnOpen->toolTip(), "Import image file");
    EXPECT_EQ(w.m_btnRedBrush->toolTip(), "Mark objects to be removed");
    // The blank at the end belongs to the expected text.
    EXPECT_EQ(w.m_pAutoModeButton->toolTip(), "Choose candidate for inpainting automatically ");
    EXPECT_EQ(w.m_pSkewModeButton->toolTip(), "Choose candidate for inpainting in self-customed direction");
    EXPECT_EQ(w.m_horizonRatioView->toolTip(), "Set the constrain intensity in a direction");

    // Ranges of the sliders.
    EXPECT_EQ(w.m_sliderBrushSize->minimum(), 2);
    // The power sent is the slider value divided by kPowerSteps, so a maximum below kPowerSteps
    // keeps the power under 1.
    EXPECT_LT(w.m_horizonRatioSlider->maximum(), MainWindowController::kPowerSteps);
    EXPECT_EQ(w.m_horizonRatioSlider->minimum(), 0);

    // Without a picture nothing reaches the engine, whatever is clicked.
    w.m_pSkewModeButton->click();
    // The button is disabled here, and Qt ignores click() on a disabled button. The settle that
    // follows gives a wrongly started request time to reach the engine before the count is
    // checked.
    w.m_btnUndo->click();
    settle();
    EXPECT_EQ(engine->callCount(), 0u);
    EXPECT_TRUE(w.requests().empty());
}

TEST_F(MainWindowTest, OpeningShowsTheSheetAndRunsOneFirstPass)
{
    MainWindowController& w = *window;
    // Direction settings that a first pass must not carry.
    w.m_pSkewModeButton->click();
    // Both values differ from zero on purpose: the first pass must still arrive with mode 0, power
    // 0 and angle 0.
    w.m_horizonRatioSlider->setValue(80);
    w.m_skewSlopAngleSlider->setValue(30);
    // Two stops are needed. Blocking the start keeps the sheet at 0 long enough to check it, and
    // the hold then freezes the pass after 40, so that value can be checked as well.
    script.holdFirst = true;
    script.firstMayStart = false;

    ASSERT_TRUE(windowtest::openFile(w, QUrl::fromLocalFile(writePicture(dir, "picture.png", 200, 150))));
    EXPECT_EQ(w.m_pImageInfoTitle->text(), "picture.png");
    EXPECT_TRUE(w.m_dragDropView->isHidden());
    EXPECT_EQ(w.m_sliderBrushSize->value(), 7);
    EXPECT_EQ(KVToolboxController::sharedToolboxController().lineWidthDisplay(), 7);
    EXPECT_EQ(w.m_labelBrushSizeValue->text(), "7");
    EXPECT_TRUE(w.progressWindow()->isVisible());
    EXPECT_EQ(w.m_wndProgressTitle->text(), "Analysing, please wait for a moment...");
    EXPECT_FLOAT_EQ(w.progressWindow()->fraction(), 0.0f);
    EXPECT_FALSE(w.m_btnSave->isEnabled());  // nothing to save before the first result
    EXPECT_TRUE(w.m_btnClear->isEnabled());
    EXPECT_FALSE(w.m_btnUndo->isEnabled());

    script.firstMayStart = true;
    ASSERT_TRUE(engine->waitUntilHeld());
    // The engine being held shows only that 40 was reported. The report still has to pass through
    // the main thread's queue before the sheet changes, hence the wait before the exact
    // comparison.
    ASSERT_TRUE(waitUntil([&] { return w.progressWindow()->fraction() > 0.39f; }));
    EXPECT_FLOAT_EQ(w.progressWindow()->fraction(), 0.40f);

    const auto calls = engine->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].firstPass);
    EXPECT_EQ(calls[0].filterMode, 0);
    EXPECT_EQ(calls[0].power, 0.0f);
    EXPECT_EQ(calls[0].angle, 0.0f);
    EXPECT_EQ(calls[0].rows, 150);
    EXPECT_EQ(calls[0].cols, 200);

    // The canvas takes no marks while the sheet is up.
    const std::vector<unsigned char> emptyMask = bytesOf(w.dataSource()->maskImage());
    stroke({{50, 50}, {120, 60}, {150, 100}});
    EXPECT_EQ(bytesOf(w.dataSource()->maskImage()), emptyMask);
    EXPECT_EQ(w.undoManager().undoCount(), 0u);
    // The one request is the analysis itself. The refused stroke has neither changed the mask, nor
    // added an undo step, nor asked for a fill.
    EXPECT_EQ(w.requests().size(), 1u);

    engine->open();
    ASSERT_TRUE(waitUntil([&] { return !w.progressWindow()->isVisible(); }));
    EXPECT_TRUE(w.isPreProcessSucceeded());
    ASSERT_TRUE(waitForIdle());
    // The end of the analysis does not by itself start a fill: with no re-run asked for, the first
    // pass stays the only call.
    EXPECT_EQ(engine->callCount(), 1u);
    EXPECT_TRUE(w.m_inpaintProgressIndicator->isHidden());
}

TEST_F(MainWindowTest, StrokeMarksTheMaskAndRunsOneNormalRequest)
{
    MainWindowController& w = *window;
    // Set before a picture is open, so these changes start no run. They must still be in force for
    // the first fill: power 30 / 100 = 0.30, while the angle stays 0 because horizontal mode does
    // not pass it on.
    w.m_pHorizontalModeButton->click();
    w.m_horizonRatioSlider->setValue(30);
    w.m_skewSlopAngleSlider->setValue(30);
    openAndAnalyse();
    ASSERT_EQ(engine->callCount(), 1u);

    stroke({{60, 75}, {100, 75}, {140, 75}});
    // Checked against the literal bytes as well as the constant, so a changed constant is noticed.
    // Red equals alpha, as full red does in premultiplied colour.
    EXPECT_EQ(maskPixel(100, 75), (mv::Rgba8{166, 0, 0, 166}));
    EXPECT_EQ(maskPixel(100, 75), mv::kRemoveMarkBytes);
    EXPECT_EQ(w.undoManager().undoCount(), 1u);
    EXPECT_TRUE(w.m_btnUndo->isEnabled());
    EXPECT_FALSE(w.m_btnRedo->isEnabled());
    ASSERT_TRUE(waitForIdle());

    auto calls = engine->calls();
    // One analysis and one fill: the stroke's intermediate point does not cause a run of its own.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[1].firstPass);
    EXPECT_EQ(calls[1].filterMode, 1);
    EXPECT_FLOAT_EQ(calls[1].power, 0.30f);
    EXPECT_EQ(calls[1].angle, 0.0f);

    // The engine mask: 0 exactly where the remove colour lies fully, 255
    // everywhere else, soft rim included.
    const mv::Bitmap& mask = w.dataSource()->maskImage();
    int holes = 0, rim = 0;
    for (int y = 0; y < mask.height(); ++y) {
        for (int x = 0; x < mask.width(); ++x) {
            const mv::Rgba8 p = mask.pixel(x, y);
            // Only an exact match counts as a hole. A rim pixel with a weaker remove colour has to
            // become 255, like an unmarked one, and is counted separately to know whether that
            // case came up.
            const unsigned char expected = p == mv::kRemoveMarkBytes ? 0 : 255;
            ASSERT_EQ(engineMaskAt(x, y), expected) << "at " << x << ", " << y;
            holes += expected == 0;
            rim += p.a != 0 && p != mv::kRemoveMarkBytes;
        }
    }
    // Guards against a loop that passes on an empty mask. The stroke is 80 pixels long, from x =
    // 60 to 140, so more than 640 holes mean a band over 8 pixels high on average, ends included.
    EXPECT_GT(holes, 80 * 8);
    EXPECT_EQ(engineMaskAt(100, 75), 0);
    EXPECT_EQ(engineMaskAt(5, 5), 255);
    EXPECT_EQ(engineMaskAt(100, 75 + 20), 255);
    // A brush without soft edges is no failure. The note only says that the rim rule was not
    // exercised in this run.
    if (rim == 0)
        std::cout << "note: the brush drew no soft edge pixels\n";

    // The request's image is the picture, rows bottom first.
    const std::vector<unsigned char> picture = bytesOf(w.dataSource()->mainImage());
    EXPECT_EQ(calls[1].rgba, flipRows(picture, 200, 150));

    // The result shown is the engine's, rows top first again.
    ASSERT_EQ(w.resultImages().size(), 1u);
    EXPECT_EQ(bytesOf(w.resultImages().back()->bitmap), flipRows(script.lastProduced(), 200, 150));
    ASSERT_NE(w.resultDataSource(), nullptr);
    // The picture is compared in the stored result and again in the source behind the result view,
    // so a result that is kept but not shown is caught as well.
    EXPECT_EQ(bytesOf(w.resultDataSource()->mainImage()), flipRows(script.lastProduced(), 200, 150));
    EXPECT_EQ(w.m_pResultPaintView->dataSource(), w.resultDataSource());

    // A protect stroke gives 200, the remove marks stay 0; Skew carries the angle.
    w.m_btnProtectedBrush->click();
    w.m_pSkewModeButton->click();
    ASSERT_TRUE(waitForIdle());
    // Choosing Skew has already re-run the existing marks. Counting from after that run leaves the
    // stroke as the only cause of the next call.
    const std::size_t before = engine->callCount();
    stroke({{100, 120}, {110, 120}});
    EXPECT_EQ(maskPixel(105, 120), mv::kProtectMarkBytes);
    ASSERT_TRUE(waitForIdle());
    calls = engine->calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().filterMode, 3);
    EXPECT_FLOAT_EQ(calls.back().angle, 30.0f);
    // The protect stroke lies 45 rows below the remove stroke, so the two marks do not overlap and
    // both values can be read from one mask.
    EXPECT_EQ(engineMaskAt(105, 120), 200);
    EXPECT_EQ(engineMaskAt(100, 75), 0);
}

TEST_F(MainWindowTest, AStrokeDuringARunSupersedesItAndItsQueuedResultIsDropped)
{
    MainWindowController& w = *window;
    openAndAnalyse();

    // Run A delivers a result and then stays in the engine; its result event
    // waits in the queue while the next stroke begins.
    script.normal = Script::DeliverThenHold;
    stroke({{40, 40}, {60, 40}});
    // Run A has delivered before it holds, so its result is queued from here on. The main thread
    // must not serve its events before the next stroke, or A's result would be shown properly and
    // nothing would be left to drop.
    ASSERT_TRUE(engine->waitUntilHeld());
    const std::uint64_t runA = w.requests().back()->requestId;

    // Run A has already read its mode, so this applies to run B only.
    script.normal = Script::HoldThenDeliver;
    stroke({{40, 100}, {60, 100}});
    // Run B is held before delivering: nothing of A may show meanwhile.
    ASSERT_TRUE(waitUntil([&] { return engine->callCount() == 3 && engine->isHeld(); }));
    // Serves the queue for a while, which gives A's late result its chance to appear. Without this
    // the checks below would pass even if it were not dropped.
    settle();
    EXPECT_TRUE(w.resultImages().empty());
    EXPECT_EQ(w.resultDataSource(), nullptr);
    ASSERT_EQ(w.requests().size(), 1u);
    const std::uint64_t runB = w.requests().back()->requestId;
    EXPECT_NE(runA, runB);
    EXPECT_FALSE(w.m_inpaintProgressIndicator->isHidden());

    engine->open();
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(w.resultImages().size(), 1u);
    EXPECT_EQ(w.resultImages().back()->requestId, runB);
    EXPECT_EQ(bytesOf(w.resultImages().back()->bitmap), flipRows(script.lastProduced(), 200, 150));
    // Run B entered the engine only after A had left it: a superseding run waits for the cancelled
    // one to return.
    EXPECT_EQ(engine->maxActive(), 1);
    EXPECT_TRUE(w.m_inpaintProgressIndicator->isHidden());
}

TEST_F(MainWindowTest, ResultsWaitingForTheMainThreadAreCoalesced)
{
    MainWindowController& w = *window;
    openAndAnalyse();
    const int before = w.resultHandOvers();
    // Five results arrive while the main thread is busy (here: not serving
    // its queue); only the newest is handed over.
    script.resultsPerRun = 5;
    // The hold comes after the fifth callback, so once the engine is held, all five results have
    // arrived while no event was being served.
    script.normal = Script::DeliverThenHold;
    stroke({{40, 40}, {60, 40}});
    ASSERT_TRUE(engine->waitUntilHeld());
    engine->open();
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(w.resultHandOvers(), before + 1);
    ASSERT_EQ(w.resultImages().size(), 1u);
    const std::vector<unsigned char> shown = bytesOf(w.resultImages().back()->bitmap);
    // The second byte of a result is its number within the run, 0 to 4. Equality with the last one
    // produced therefore shows that the newest won, and not just any of the five.
    EXPECT_EQ(shown, flipRows(script.lastProduced(), 200, 150));

    // Served promptly, every result is shown.
    script.normal = Script::Deliver;
    script.resultsPerRun = 1;
    const int handed = w.resultHandOvers();
    // The wait after each stroke matters: a second stroke during the first run would supersede it,
    // and fewer than two hand-overs could follow.
    stroke({{40, 80}, {60, 80}});
    ASSERT_TRUE(waitForIdle());
    stroke({{40, 120}, {60, 120}});
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(w.resultHandOvers(), handed + 2);
}

TEST_F(MainWindowTest, OpeningAnotherImageDuringARunKeepsTheImagesApart)
{
    MainWindowController& w = *window;
    openAndAnalyse();
    script.normal = Script::DeliverThenHold;
    stroke({{40, 40}, {60, 40}});
    ASSERT_TRUE(engine->waitUntilHeld());  // run A's result is queued, A is in the engine
    const std::uint64_t firstGeneration = w.imageGeneration();

    // Makes sure the second picture's first pass will be held. An engine left open would let it
    // finish before the checks in between.
    engine->close();
    script.holdFirst = true;
    script.normal = Script::Deliver;
    ASSERT_TRUE(windowtest::openFile(w, QUrl::fromLocalFile(writePicture(dir, "second.png", 120, 90))));
    EXPECT_NE(w.imageGeneration(), firstGeneration);
    EXPECT_EQ(w.m_pImageInfoTitle->text(), "second.png");
    // The three calls are the first picture's analysis, run A and the second picture's analysis.
    // Run A was held, so the third can begin only once opening has cancelled it.
    ASSERT_TRUE(waitUntil([&] { return engine->callCount() == 3 && engine->isHeld(); }));
    EXPECT_TRUE(engine->calls()[2].firstPass);
    EXPECT_EQ(engine->calls()[2].cols, 120);

    // A re-run of the second picture waits for its own analysis.
    w.startSynthsisThread();
    // Allows time for a fill that wrongly overtakes the analysis to show up as a fourth call, and
    // for A's queued result to appear if it were not dropped.
    settle(100);
    EXPECT_EQ(engine->callCount(), 3u);
    EXPECT_TRUE(w.resultImages().empty());
    EXPECT_EQ(w.resultDataSource(), nullptr);
    EXPECT_TRUE(w.progressWindow()->isVisible());

    // Releases the analysis. The re-run asked for earlier follows without another request, which
    // makes the fourth call.
    engine->open();
    ASSERT_TRUE(waitForIdle());
    EXPECT_FALSE(w.progressWindow()->isVisible());
    const auto calls = engine->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_FALSE(calls[3].firstPass);
    EXPECT_EQ(calls[3].rows, 90);
    EXPECT_EQ(calls[3].cols, 120);
    ASSERT_NE(w.resultDataSource(), nullptr);
    // The two pictures differ in size on purpose: 120 by 90 here against 200 by 150 tells at once
    // whose result is on screen.
    EXPECT_EQ(w.resultDataSource()->mainImage().width(), 120);
    EXPECT_EQ(w.resultDataSource()->mainImage().height(), 90);
    EXPECT_EQ(w.resultImages().size(), 1u);
    EXPECT_EQ(engine->maxActive(), 1);
}

TEST_F(MainWindowTest, EngineFailuresCloseTheSheetAndShowAnAlert)
{
    MainWindowController& w = *window;
    script.throwFirst = 1;
    ASSERT_TRUE(windowtest::openFile(w, QUrl::fromLocalFile(writePicture(dir, "a.png", 200, 150))));
    ASSERT_TRUE(waitUntil([&] { return w.lastAlert() != nullptr && !w.progressWindow()->isVisible(); }));
    EXPECT_EQ(w.lastAlert()->text(), "The image could not be analysed.");
    // The text of the exception thrown in the engine must get through to the user's alert, not
    // only the general message.
    EXPECT_TRUE(w.lastAlert()->informativeText().contains("first pass failed"));
    EXPECT_FALSE(w.isPreProcessSucceeded());
    // Reaching idle shows that the exception did not leave the worker stuck or the request
    // pending.
    ASSERT_TRUE(waitForIdle());
    w.lastAlert()->close();

    // The next open works.
    openAndAnalyse(160, 120, "b.png");
    EXPECT_EQ(w.m_pImageInfoTitle->text(), "b.png");

    // A failing fill: alert, and the next stroke fills again.
    script.throwNormal = 1;
    stroke({{40, 40}, {60, 40}});
    // Visibility is part of the condition because lastAlert() may still point to the closed alert
    // of the failed analysis.
    ASSERT_TRUE(waitUntil([&] { return w.lastAlert() != nullptr && w.lastAlert()->isVisible(); }));
    EXPECT_EQ(w.lastAlert()->text(), "The marked area could not be filled.");
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(w.resultImages().empty());
    w.lastAlert()->close();
    stroke({{40, 80}, {60, 80}});
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(w.resultImages().size(), 1u);
}

TEST_F(MainWindowTest, FailedAnalysisIsRetriedByTheNextFill)
{
    MainWindowController& w = *window;
    // Fails one analysis only. The expected calls are the failed first pass, a second first pass
    // caused by the stroke, then the fill. Filling straight away would skip an analysis that has
    // not succeeded.
    script.throwFirst = 1;
    ASSERT_TRUE(windowtest::openFile(w, QUrl::fromLocalFile(writePicture(dir, "a.png", 200, 150))));
    ASSERT_TRUE(waitUntil([&] { return w.lastAlert() != nullptr; }));
    ASSERT_TRUE(waitForIdle());
    w.lastAlert()->close();
    stroke({{40, 40}, {60, 40}});
    ASSERT_TRUE(waitForIdle());
    const auto calls = engine->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[1].firstPass);
    EXPECT_FALSE(calls[2].firstPass);
    EXPECT_TRUE(w.isPreProcessSucceeded());
    EXPECT_EQ(w.resultImages().size(), 1u);
}

TEST_F(MainWindowTest, AnalysisEndingWithoutItsEndCodeClosesTheSheet)
{
    MainWindowController& w = *window;
    // The engine returns normally after 40, with neither an exception nor 150. The window has to
    // take the return itself as a failure, or the sheet would stay up and block the canvas.
    script.firstWithoutEnd = 1;
    ASSERT_TRUE(windowtest::openFile(w, QUrl::fromLocalFile(writePicture(dir, "a.png", 200, 150))));
    ASSERT_TRUE(waitUntil([&] { return w.lastAlert() != nullptr && !w.progressWindow()->isVisible(); }));
    EXPECT_EQ(w.lastAlert()->text(), "The image could not be analysed.");
    EXPECT_FALSE(w.isPreProcessSucceeded());
    ASSERT_TRUE(waitForIdle());
    w.lastAlert()->close();

    // The canvas takes marks again, and the next stroke analyses, then fills.
    stroke({{40, 40}, {60, 40}});
    ASSERT_TRUE(waitForIdle());
    const auto calls = engine->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[1].firstPass);
    EXPECT_FALSE(calls[2].firstPass);
    EXPECT_TRUE(w.isPreProcessSucceeded());
    EXPECT_EQ(w.resultImages().size(), 1u);

    // A first pass that ends normally shows no alert.
    openAndAnalyse(160, 120, "b.png");
    // Either form is accepted, since the alert closed earlier may still be remembered.
    EXPECT_TRUE(w.lastAlert() == nullptr || !w.lastAlert()->isVisible());
}

TEST_F(MainWindowTest, FailedOpenKeepsThePictureAndItsResult)
{
    MainWindowController& w = *window;
    openAndAnalyse();
    stroke({{40, 40}, {60, 40}});
    ASSERT_TRUE(waitForIdle());
    ASSERT_NE(w.resultDataSource(), nullptr);
    // Kept as addresses: the comparisons below ask for the same objects, not for equal copies,
    // because the views point to them as well.
    const QPImageDataSource* model = w.dataSource();
    const QPImageDataSource* result = w.resultDataSource();

    // The suffix is an accepted one, so the open gets past the name and fails on the contents. The
    // inner block closes the file, which flushes the text to disk before it is opened as a
    // picture.
    const QString broken = dir.filePath("broken.png");
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not a picture");
    }
    EXPECT_FALSE(windowtest::openFile(w, QUrl::fromLocalFile(broken)));
    ASSERT_NE(w.lastAlert(), nullptr);
    EXPECT_EQ(w.lastAlert()->text(), "The file can not be opened.");
    EXPECT_EQ(w.dataSource(), model);
    EXPECT_EQ(w.resultDataSource(), result);
    EXPECT_EQ(w._paintView->dataSource(), model);
    EXPECT_EQ(w.m_pResultPaintView->dataSource(), result);
    EXPECT_EQ(w.resultImages().size(), 1u);
    EXPECT_TRUE(w.m_btnSave->isEnabled());
    EXPECT_TRUE(w.m_btnClear->isEnabled());
    EXPECT_TRUE(w.m_btnUndo->isEnabled());
    EXPECT_FALSE(w.m_btnRedo->isEnabled());
    EXPECT_TRUE(w.m_dragDropView->isHidden());
    EXPECT_TRUE(w.m_inpaintProgressIndicator->isHidden());

    // The picture takes strokes as before; the next open works.
    w.lastAlert()->close();
    stroke({{40, 80}, {60, 80}});
    ASSERT_TRUE(waitForIdle());
    // Two steps, one from before the failed open and one after it: the failure has not emptied the
    // history. The successful open that follows does.
    EXPECT_EQ(w.undoManager().undoCount(), 2u);
    openAndAnalyse(100, 80, "again.png");
    EXPECT_EQ(w.undoManager().undoCount(), 0u);
}

TEST_F(MainWindowTest, UndoAndRedoRestoreTheMaskAndReRun)
{
    MainWindowController& w = *window;
    openAndAnalyse();
    const std::vector<unsigned char> empty = bytesOf(w.dataSource()->maskImage());

    stroke({{30, 30}, {90, 30}});
    ASSERT_TRUE(waitForIdle());
    const std::vector<unsigned char> one = bytesOf(w.dataSource()->maskImage());
    const mv::Rect oneMaskRect = w.dataSource()->maskRect();
    stroke({{30, 100}, {90, 110}});
    ASSERT_TRUE(waitForIdle());
    const std::vector<unsigned char> two = bytesOf(w.dataSource()->maskImage());
    // If a stroke left the mask unchanged, the undo checks below would pass without proving
    // anything.
    ASSERT_NE(one, two);
    ASSERT_NE(empty, one);

    std::size_t calls = engine->callCount();
    w.m_btnUndo->click();
    // The mask is back as soon as the click returns. Only the re-run needs waiting for.
    EXPECT_EQ(bytesOf(w.dataSource()->maskImage()), one);
    EXPECT_EQ(w.dataSource()->maskRect(), oneMaskRect);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(engine->callCount(), calls + 1);
    // The engine must receive the restored mask, not the one before the undo. The last argument is
    // the length of a row in bytes: 200 pixels * 4 = 800.
    EXPECT_EQ(engine->calls().back().mask, engineMaskFromMaskBitmap(one.data(), 200, 150, 800));
    EXPECT_TRUE(w.m_btnUndo->isEnabled());
    EXPECT_TRUE(w.m_btnRedo->isEnabled());
    EXPECT_TRUE(w.m_redoMenuItem->isEnabled());

    w.m_btnUndo->click();
    EXPECT_EQ(bytesOf(w.dataSource()->maskImage()), empty);
    EXPECT_FALSE(w.m_btnUndo->isEnabled());
    EXPECT_FALSE(w.m_undoMenuItem->isEnabled());
    ASSERT_TRUE(waitForIdle());

    calls = engine->callCount();
    w.m_btnUndo->click();  // nothing left: no re-run
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(engine->callCount(), calls);

    w.m_btnRedo->click();
    EXPECT_EQ(bytesOf(w.dataSource()->maskImage()), one);
    // Clicked without waiting for the first redo's run: the history must follow the clicks even
    // while a fill is under way.
    w.m_btnRedo->click();
    EXPECT_EQ(bytesOf(w.dataSource()->maskImage()), two);
    EXPECT_FALSE(w.m_btnRedo->isEnabled());
    ASSERT_TRUE(waitForIdle());

    // A new stroke after an undo empties the redo history and disables redo.
    w.m_btnUndo->click();
    EXPECT_TRUE(w.m_btnRedo->isEnabled());
    stroke({{150, 30}, {170, 30}});
    EXPECT_FALSE(w.m_btnRedo->isEnabled());
    EXPECT_FALSE(w.m_redoMenuItem->isEnabled());
    EXPECT_FALSE(w.undoManager().canRedo());
    ASSERT_TRUE(waitForIdle());

    // Clearing is one undoable step.
    const std::vector<unsigned char> beforeClear = bytesOf(w.dataSource()->maskImage());
    w.m_btnClear->click();
    EXPECT_EQ(bytesOf(w.dataSource()->maskImage()), empty);
    // The marked area's rectangle is reset along with the pixels. A stale one would still describe
    // marks that are gone.
    EXPECT_EQ(w.dataSource()->maskRect(), mv::Rect::zero());
    w.m_btnUndo->click();
    EXPECT_EQ(bytesOf(w.dataSource()->maskImage()), beforeClear);
    ASSERT_TRUE(waitForIdle());
}

TEST_F(MainWindowTest, ElevenStrokesLeaveTenUndoSteps)
{
    MainWindowController& w = *window;
    openAndAnalyse();
    // masks[i] is the mask after i strokes, with the empty mask at index 0.
    std::vector<std::vector<unsigned char>> masks{bytesOf(w.dataSource()->maskImage())};
    for (int i = 0; i < 11; ++i) {
        // The strokes are 15 pixels apart, from x = 10 to 160, so they stay inside the 200 pixel
        // picture and add new marks. The literal 10.0 is needed because braces do not allow an int
        // variable to narrow to a floating-point coordinate.
        stroke({{10.0 + 15 * i, 20}, {10.0 + 15 * i, 60}});
        masks.push_back(bytesOf(w.dataSource()->maskImage()));
    }
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(w.undoManager().undoCount(), 10u);
    // From 11 strokes, ten undos lead back through masks[10] to masks[1]. The oldest step was
    // discarded, so masks[0], the empty mask, is out of reach and undo ends up disabled.
    for (int i = 10; i >= 1; --i) {
        ASSERT_TRUE(w.m_btnUndo->isEnabled());
        w.m_btnUndo->click();
        EXPECT_EQ(bytesOf(w.dataSource()->maskImage()), masks[i]) << "after undoing to step " << i;
    }
    EXPECT_FALSE(w.m_btnUndo->isEnabled());
    ASSERT_TRUE(waitForIdle());
}

TEST_F(MainWindowTest, DirectionModesShowTheirControlsAndReRun)
{
    MainWindowController& w = *window;
    openAndAnalyse();
    // What a click on a mode button must lead to: the mode number sent to the engine, and whether
    // the power and angle controls show.
    struct Case {
        QToolButton* button;
        int mode;
        bool power;
        bool angle;
    };
    const std::vector<Case> cases = {
        {w.m_pHorizontalModeButton, 1, true, false},
        {w.m_pVertivalModeButton, 2, true, false},
        {w.m_pSkewModeButton, 3, true, true},
        {w.m_pAutoModeButton, 0, false, false},
        {w.m_pAutoModeButton, 0, false, false},  // the selected mode again still re-runs
    };
    // The order matters: a button's index here equals its mode number, which is how the loop below
    // knows the one that should look selected.
    const QToolButton* buttons[] = {w.m_pAutoModeButton, w.m_pHorizontalModeButton, w.m_pVertivalModeButton,
                                    w.m_pSkewModeButton};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::size_t before = engine->callCount();
        c.button->click();
        EXPECT_EQ(w.filterMode(), c.mode);
        EXPECT_EQ(!w.m_horizonRatioView->isHidden(), c.power);
        EXPECT_EQ(!w.m_skewSlopAngleSlider->isHidden(), c.angle);
        EXPECT_EQ(!w.m_skewAngleTitle->isHidden(), c.angle);
        EXPECT_EQ(!w.m_skewAngleStartTitle->isHidden(), c.angle);
        EXPECT_EQ(!w.m_skewAngleEndTitle->isHidden(), c.angle);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(MainWindowController::buttonImageName(buttons[i]).endsWith("_.png"), i == c.mode);
        ASSERT_TRUE(waitForIdle());
        // No mark has been drawn in this test, so a mode change re-runs the fill even with an
        // empty mask.
        ASSERT_EQ(engine->callCount(), before + 1);
        EXPECT_EQ(engine->calls().back().filterMode, c.mode);
    }

    // In Skew both the "Angle:" and the "Power:" slider re-run, each fill with both values.
    w.m_pSkewModeButton->click();
    ASSERT_TRUE(waitForIdle());
    const std::size_t before = engine->callCount();
    w.m_skewSlopAngleSlider->setValue(120);
    // Waiting before the next slider change keeps the two runs apart. Otherwise the second could
    // cancel the first, and the count would no longer tell which slider caused a run.
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(engine->callCount(), before + 1);
    EXPECT_FLOAT_EQ(engine->calls().back().angle, 120.0f);
    w.m_horizonRatioSlider->setValue(10);
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(engine->callCount(), before + 2);
    EXPECT_FLOAT_EQ(engine->calls().back().angle, 120.0f);
    EXPECT_FLOAT_EQ(engine->calls().back().power, 0.10f);
}

TEST_F(MainWindowTest, ToolButtonsSetToolAndColour)
{
    MainWindowController& w = *window;
    openAndAnalyse();
    KVToolboxController& tools = KVToolboxController::sharedToolboxController();
    EXPECT_EQ(tools.currentTool(), "Brush");
    EXPECT_EQ(tools.foregroundColor(), mv::kRemoveMarkColor);
    w.m_btnProtectedBrush->click();
    EXPECT_EQ(tools.foregroundColor(), mv::kProtectMarkColor);
    EXPECT_EQ(MainWindowController::buttonImageName(w.m_btnProtectedBrush), "protect_.png");
    w.m_btnEraser->click();
    EXPECT_EQ(tools.currentTool(), "Eraser");
    EXPECT_EQ(tools.foregroundColor(), mv::kProtectMarkColor);  // the eraser keeps the colour
    EXPECT_EQ(MainWindowController::buttonImageName(w.m_btnEraser), "erase_.png");
    EXPECT_EQ(MainWindowController::buttonImageName(w.m_btnProtectedBrush), "protect.png");
    w.m_btnRedBrush->click();
    EXPECT_EQ(tools.currentTool(), "Brush");
    EXPECT_EQ(tools.foregroundColor(), mv::kRemoveMarkColor);
    settle();
    EXPECT_EQ(engine->callCount(), 1u);  // choosing a tool re-runs nothing

    w.m_sliderBrushSize->setValue(12);
    EXPECT_EQ(tools.lineWidthDisplay(), 12);
    EXPECT_EQ(w.m_labelBrushSizeValue->text(), "12");
    // Below the slider's minimum of 2, so Qt clamps the value and the toolbox gets 2.
    w.m_sliderBrushSize->setValue(1);
    EXPECT_EQ(tools.lineWidthDisplay(), 2);
}

TEST_F(MainWindowTest, BrushSizeFollowsThePictureSize)
{
    struct Case {
        int w, h, size;
    };
    // The expected sizes fit a twentieth of the shorter side, cut to a whole number and at least
    // 2: 30 gives 1.5 and so 2, 150 gives 7.5 and so 7, 400 gives 20.
    for (const Case c : {Case{30, 50, 2}, Case{200, 150, 7}, Case{1000, 400, 20}}) {
        SCOPED_TRACE(c.w);
        ASSERT_TRUE(windowtest::openFile(*window, QUrl::fromLocalFile(
            writePicture(dir, QString("p%1.png").arg(c.w), c.w, c.h))));
        EXPECT_EQ(window->m_sliderBrushSize->value(), c.size);
        EXPECT_EQ(KVToolboxController::sharedToolboxController().lineWidthDisplay(), c.size);
        // The size is checked right after opening, without the analysis. This wait only keeps one
        // picture's work from running into the next.
        ASSERT_TRUE(waitForIdle());
    }
}

TEST_F(MainWindowTest, OpeningFitsThePictureIntoTheSourceView)
{
    MainWindowController& w = *window;
    struct Case {
        int w, h;
    };
    // One ordinary, one very wide and one very tall picture, so that width and height each get to
    // be the limiting side.
    for (const Case c : {Case{200, 150}, Case{1600, 400}, Case{300, 2000}}) {
        SCOPED_TRACE(c.w);
        ASSERT_TRUE(windowtest::openFile(w, QUrl::fromLocalFile(writePicture(dir, QString("f%1.png").arg(c.w), c.w, c.h))));
        const QSize clip = w.m_clipView->size();
        ASSERT_GT(clip.width(), 100);
        // The smaller ratio wins, so the whole picture is visible. In a view of 800 by 600, for
        // instance, 1600 by 400 would give min(0.5, 1.5) = 0.5. The division is done in double and
        // rounded to float once, to match the stored factor.
        const float expected = std::min(float(double(clip.width()) / c.w), float(double(clip.height()) / c.h));
        EXPECT_FLOAT_EQ(w.m_fScaleFactor.get(), expected);
        // Rounding the factor to float must not make the scaled picture even slightly larger than
        // the view.
        EXPECT_LE(double(w.m_fScaleFactor.get()) * c.w, clip.width());
        EXPECT_LE(double(w.m_fScaleFactor.get()) * c.h, clip.height());
        EXPECT_FLOAT_EQ(w._scrollViewOriginal->scaleFactor(), expected);
        EXPECT_FLOAT_EQ(w.m_pResultScrollView->scaleFactor(), expected);
        EXPECT_FLOAT_EQ(KVToolboxController::sharedToolboxController().cursorScaleFactor(), expected);
        EXPECT_FLOAT_EQ(w.m_fMaxScaleFactor.get(), std::max(4.0f, expected));
        ASSERT_TRUE(waitForIdle());
        settle(20);
        // The fit was computed for the size measured on opening. If the layout changed the view
        // afterwards, the factor would no longer fit.
        EXPECT_EQ(w.m_clipView->size(), clip) << "the clip view changed size after the fit";
    }
    // A tiny picture: the fit goes above 4 and raises the maximum with it.
    ASSERT_TRUE(windowtest::openFile(w, QUrl::fromLocalFile(writePicture(dir, "tiny.png", 20, 10))));
    EXPECT_GT(w.m_fScaleFactor.get(), 4.0f);
    // The usual maximum of 4 would lie below the fitted factor, so the maximum has to rise to that
    // factor exactly.
    EXPECT_FLOAT_EQ(w.m_fMaxScaleFactor.get(), w.m_fScaleFactor.get());
    ASSERT_TRUE(waitForIdle());
}

TEST_F(MainWindowTest, DropTestTakesOneFileWithAnOpenableExtension)
{
    MainWindowController& w = *window;
    // The decision rests on the names alone: no file is created for these paths. Case does not
    // matter, and a name without a dot is refused even if it spells an extension.
    EXPECT_TRUE(w.judgeWhetherAcceptDrop({"/tmp/x.PNG"}));
    EXPECT_TRUE(w.judgeWhetherAcceptDrop({"/tmp/x.jpe"}));
    EXPECT_TRUE(w.judgeWhetherAcceptDrop({"/tmp/x.Tif"}));
    EXPECT_FALSE(w.judgeWhetherAcceptDrop({"/tmp/x.gif"}));
    EXPECT_FALSE(w.judgeWhetherAcceptDrop({"/tmp/x.png", "/tmp/y.png"}));
    EXPECT_FALSE(w.judgeWhetherAcceptDrop({}));
    EXPECT_FALSE(w.judgeWhetherAcceptDrop({"/tmp/png"}));
    EXPECT_EQ(MainWindowController::acceptedExtensions(),
              (QStringList{"png", "bmp", "jpg", "jpeg", "jpe", "pbm", "pgm", "ppm", "tiff", "tif", "exr", "jp2"}));
}

TEST_F(MainWindowTest, DroppingOnePictureOpensItAndOtherDropsAreRefused)
{
    MainWindowController& w = *window;
    const QString good = writePicture(dir, "drop.PNG", 80, 60);
    const QString other = writePicture(dir, "other.png", 80, 60);
    // Builds the event by hand and sends it directly, so the answer is known on return. The mime
    // data lives on the stack, which is enough because sendEvent does not queue.
    const auto enter = [&](QWidget* target, const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent event(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    };
    const auto drop = [&](QWidget* target, const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        QDropEvent event(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    };
    EXPECT_FALSE(enter(w.m_dragDropView, {QUrl::fromLocalFile(good), QUrl::fromLocalFile(other)}));
    EXPECT_FALSE(enter(w.m_dragDropView, {QUrl::fromLocalFile(dir.filePath("x.gif"))}));
    // A remote address is refused although its suffix is an accepted one: only local files can be
    // opened by a drop.
    EXPECT_FALSE(enter(w.m_dragDropView, {QUrl("https://example.com/x.png")}));
    EXPECT_TRUE(enter(w.m_dragDropView, {QUrl::fromLocalFile(good)}));
    EXPECT_TRUE(drop(w.m_dragDropView, {QUrl::fromLocalFile(good)}));
    EXPECT_FALSE(w.isOpening());  // the open starts once the drop has returned
    // isOpening() is false before the open as well as after it, so the wait also needs a sign that
    // the picture has arrived. The second drop uses the title for that, since a data source
    // already exists by then.
    ASSERT_TRUE(waitUntil([&] { return w.dataSource() != nullptr && !w.isOpening(); }));
    EXPECT_EQ(w.m_pImageInfoTitle->text(), "drop.PNG");
    ASSERT_TRUE(waitUntil([&] { return w.isPreProcessSucceeded(); }));

    // With the drop view hidden, the window itself takes drops.
    EXPECT_TRUE(w.m_dragDropView->isHidden());
    EXPECT_FALSE(enter(&w, {QUrl::fromLocalFile(good), QUrl::fromLocalFile(other)}));
    EXPECT_TRUE(enter(&w, {QUrl::fromLocalFile(other)}));
    EXPECT_TRUE(drop(&w, {QUrl::fromLocalFile(other)}));
    EXPECT_FALSE(w.isOpening());
    ASSERT_TRUE(waitUntil([&] { return w.m_pImageInfoTitle->text() == "other.png" && !w.isOpening(); }));
    ASSERT_TRUE(waitForIdle());
}

TEST_F(MainWindowTest, ClosingDuringARunningEngineCallShutsDownCleanly)
{
    openAndAnalyse();
    script.normal = Script::HoldThenDeliver;
    stroke({{40, 40}, {60, 40}});
    ASSERT_TRUE(engine->waitUntilHeld());
    // Holds a share of the request so that its state can still be read after the window is gone.
    std::shared_ptr<KVThreadInfo> running = window->requests().back();

    window.reset();  // cancels and joins before anything goes

    EXPECT_TRUE(running->isCancelled());
    // The held call has really left the engine by the time the window's destructor returned.
    // Nobody opened the engine, so only the cancel request can have released it.
    EXPECT_FALSE(engine->isHeld());
    EXPECT_EQ(engine->maxActive(), 1);
    settle();  // queued events of the gone window are not delivered
}
