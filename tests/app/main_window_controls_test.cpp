// The main window's marking cursor, tool choice on opening, the tutorial's
// place and the re-run rule of the "Power:" and "Angle:" sliders, offscreen with a
// scripted engine.
#include "MainWindowController.h"

#include "HelpWindow.h"
#include "fake_engine.h"

#include "KVToolboxController.h"
#include "QPImageDataSource.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSettings>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QToolButton>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>

#include "../support/WindowTestSupport.h"

namespace {

using windowtest::settle;
using windowtest::waitUntil;

// First pass: its end code. A fill holds until it is cancelled (or the test
// lets it go), so the request in flight can be watched.
FakeEngine::Behaviour analyseThenHold()
{
    return [](FakeEngine& self, unsigned char* rgba, int rows, int cols, inpaintParameter* p,
              InpaintProgressCallback cb) {
        if (p->isFirstPass) {
            cb(150, 0, 0, nullptr, p->userData);
            return;
        }
        // The hold returns true for a cancelled fill, which then reports no result. A fill let go
        // by the open gate hands its input pixels back unchanged, since these tests look at the
        // requests and not at the picture.
        if (!self.holdUntilOpenOrCancelled(p))
            cb(1, cols, rows, rgba, p->userData);
    };
}

class MainWindowControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        engine = std::make_unique<FakeEngine>(analyseThenHold());
        window = std::make_unique<MainWindowController>(engine->function());
        window->resize(1100, 760);
        window->show();
        // Serves the events that showing the window has queued, so that a test starts with the
        // window's layout done.
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        // Opens the gate first so that a fill still waiting there can return before the window is
        // destroyed.
        engine->open();
        if (window && window->helpWindow())
            window->helpWindow()->close();
        window.reset();
        // QSettings outlives the test, so the key written by the tutorial test is taken out again.
        // Removing a key that is not there does nothing.
        QSettings().remove("hideHelpWindow");
    }

    // Saves a picture of one flat colour in the temporary folder and returns its path. QImage
    // picks the file format from the extension in the name.
    QString writePicture(const QString& name, int w, int h)
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(qRgb(90, 140, 200));
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    void openAndAnalyse(const QString& name, int w = 200, int h = 150)
    {
        ASSERT_TRUE(windowtest::openFile(*window, QUrl::fromLocalFile(writePicture(name, w, h))));
        ASSERT_TRUE(waitUntil([&] { return window->isPreProcessSucceeded(); }));
        ASSERT_TRUE(windowtest::waitForIdle(*window));
    }

    QTemporaryDir dir;
    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<MainWindowController> window;
};

// --- The brush cursor follows the zoom ------------------------------------------

TEST_F(MainWindowControlsTest, BrushAndEraserCursorsFollowTheZoom)
{
    MainWindowController& w = *window;
    KVToolboxController& settings = KVToolboxController::sharedToolboxController();
    openAndAnalyse("picture.png");
    w.fitScreen();  // to 1:1
    ASSERT_FLOAT_EQ(w.zoomController().scaleFactor(), 1.0f);

    // The cursor is the brush's round outline at the brush width times the zoom.
    auto expectCursorAtZoom = [&](const std::string& what) {
        SCOPED_TRACE(what);
        const float zoom = w.zoomController().scaleFactor();
        EXPECT_FLOAT_EQ(settings.cursorScaleFactor(), zoom);
        const QPixmap cursor = w._paintView->cursor().pixmap();
        // A cursor that is a plain shape has a null pixmap. Stopping here ends this check before
        // it compares sizes that mean nothing.
        ASSERT_FALSE(cursor.isNull()) << "no image cursor at zoom " << zoom;
        // The side is rounded up to whole pixels: a line width of 15 at zoom 1.5 gives 22.5 and so
        // a side of 23.
        const int side = int(std::ceil(double(zoom) * double(settings.lineWidth())));
        EXPECT_EQ(cursor.width(), side) << "zoom " << zoom << ", line width " << settings.lineWidth();
        EXPECT_EQ(cursor.height(), side);
    };

    expectCursorAtZoom("1:1");
    const int atOne = w._paintView->cursor().pixmap().width();
    // Five steps lead from 1.0 to 1.5, a tenth per step. The zoom named in each trace text is a
    // label for failure messages; the check itself reads the real factor.
    for (int i = 0; i < 5; ++i)
        w.zoomIn();
    expectCursorAtZoom("zoomed in to 1.5");
    // Guards against a cursor that hardly grows. With a line width of 9 the side goes from 9 to
    // 14, which is just above 9 + 4.
    EXPECT_GT(w._paintView->cursor().pixmap().width(), atOne + 4);
    for (int i = 0; i < 8; ++i)
        w.zoomOut();
    expectCursorAtZoom("zoomed out to 0.7");

    w.eraserToolClicked();
    for (int i = 0; i < 10; ++i)
        w.zoomIn();
    expectCursorAtZoom("eraser, zoomed in to 1.7");

    // The zoom slider takes the same path.
    w.redBrushToolClicked();
    // The slider counts in percent, so 250 stands for a factor of 2.5.
    w.m_sliderZoom->setValue(250);
    ASSERT_FLOAT_EQ(w.zoomController().scaleFactor(), 2.5f);
    expectCursorAtZoom("slider at 250 %");
}

// --- Opening selects the remove brush again ---------------------------------------

struct ToolCase {
    // Also becomes part of the test's name, where GoogleTest takes letters and digits but no
    // spaces.
    const char* name;
    void (MainWindowController::*choose)();
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of ToolCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const ToolCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds the parameter to the existing fixture, so the set-up and the helpers
// stay shared with the plain tests.
class OpeningResetsTheTool : public MainWindowControlsTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(OpeningResetsTheTool, TheRemoveBrushInRedIsSelectedAgain)
{
    MainWindowController& w = *window;
    KVToolboxController& settings = KVToolboxController::sharedToolboxController();
    openAndAnalyse("first.png");
    (w.*GetParam().choose)();
    // Makes sure there is something to reset. Either half may differ: the protect brush is still
    // "Brush" but in another colour, while the eraser changes the tool.
    ASSERT_FALSE(settings.currentTool() == "Brush" && settings.foregroundColor() == mv::kRemoveMarkColor);

    openAndAnalyse("second.png", 160, 120);
    EXPECT_EQ(settings.currentTool(), "Brush");
    EXPECT_EQ(settings.foregroundColor(), mv::kRemoveMarkColor);
    // The picked tool shows the image whose name ends in an underscore; the other two must be back
    // on their plain images.
    EXPECT_EQ(MainWindowController::buttonImageName(w.m_btnRedBrush), "brush_.png");
    EXPECT_EQ(MainWindowController::buttonImageName(w.m_btnProtectedBrush), "protect.png");
    EXPECT_EQ(MainWindowController::buttonImageName(w.m_btnEraser), "erase.png");

    // What the canvas paints now is the remove mark.
    QPPaintView* view = w._paintView;
    windowtest::mouse(view, QEvent::MouseButtonPress, {40, 60}, Qt::LeftButton, Qt::LeftButton);
    // A move reports no button as changed but the left one as held, which is how Qt describes a
    // drag. The pixel read below lies in the middle of this stroke.
    windowtest::mouse(view, QEvent::MouseMove, {80, 60}, Qt::NoButton, Qt::LeftButton);
    windowtest::mouse(view, QEvent::MouseButtonRelease, {120, 60}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(w.dataSource()->maskImage().pixel(80, 60), mv::kRemoveMarkBytes);
}

INSTANTIATE_TEST_SUITE_P(FromAnotherTool, OpeningResetsTheTool,
                         ::testing::Values(ToolCase{"ProtectBrush", &MainWindowController::protectedBrushToolClicked},
                                           ToolCase{"Eraser", &MainWindowController::eraserToolClicked}),
                         [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

// --- The tutorial's place -----------------------------------------------------------

TEST_F(MainWindowControlsTest, TutorialSitsCentredOverTheMainWindowAtFourFifths)
{
    MainWindowController& w = *window;
    // Set explicitly so that a value left in the settings by an earlier run has no say here.
    QSettings().setValue("hideHelpWindow", false);
    // The second size does not divide evenly. 851 by 613 gives an offset of 85, 61 and a size of
    // 680 by 490, and the centres then lie one pixel apart in both directions, the full distance
    // of 2 allowed below.
    for (const QRect& place : {QRect(130, 90, 1000, 700), QRect(40, 260, 851, 613)}) {
        SCOPED_TRACE(std::to_string(place.x()) + ", " + std::to_string(place.y()));
        w.setGeometry(place);
        settle(20);
        // The window's own area, as the tutorial's size is measured against it
        // (the window system's frame around it is not ours).
        const QRect frame = w.geometry();
        // The expected place is worked out from this geometry, so the platform must have applied
        // it exactly.
        ASSERT_EQ(frame, place);

        w.showHelpWindow();
        ASSERT_TRUE(waitUntil([&] { return w.helpWindow() && w.helpWindow()->isVisible(); }));
        const QRect help = w.helpWindow()->geometry();
        EXPECT_EQ(help.topLeft(), frame.topLeft() + QPoint(frame.width() / 10, frame.height() / 10));
        EXPECT_EQ(help.size(), QSize(frame.width() * 4 / 5, frame.height() * 4 / 5));
        EXPECT_LE((help.center() - frame.center()).manhattanLength(), 2);

        w.helpWindow()->close();
        // The pointer has to be null again before the next round, or the wait there could be met
        // by the old tutorial.
        ASSERT_TRUE(waitUntil([&] { return w.helpWindow() == nullptr; }));
    }
}

// --- "Power:" re-runs once, on release ------------------------------------------------

QPoint handleCentre(QSlider* slider)
{
    // initStyleOption is protected; a view of the slider through a subclass reaches it.
    struct Access : QSlider {
        using QSlider::initStyleOption;
    };
    QStyleOptionSlider option;
    static_cast<Access*>(slider)->initStyleOption(&option);
    // The rectangle is in the slider's own coordinates and holds for its present value and size,
    // so it has to be asked for again after a change.
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

// sendEvent delivers the event before it returns, so the slider's reaction can be checked on the
// next line. The global position is derived from the local one to keep the two in step.
void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST_F(MainWindowControlsTest, PowerSliderReRunsOnceWhenLetGoNotOnEveryDragStep)
{
    MainWindowController& w = *window;
    openAndAnalyse("picture.png");
    w.m_pHorizontalModeButton->click();  // shows "Power:" and starts a fill
    ASSERT_TRUE(engine->waitUntilHeld());
    ASSERT_EQ(w.requests().size(), 1u);
    // Keeps the request alive after the window has dropped it from its list, so that its cancel
    // flag can still be read.
    const auto running = w.requests().front();
    const std::uint64_t first = running->requestId;

    QSlider* slider = w.m_horizonRatioSlider;
    ASSERT_TRUE(slider->isVisible());
    slider->setValue(slider->minimum() + 10);  // a plain change re-runs at once
    ASSERT_EQ(w.requests().size(), 1u);
    // Numbers rise by one per request, so first + 1 shows that one request was made and not
    // several.
    ASSERT_EQ(w.requests().front()->requestId, first + 1);
    ASSERT_TRUE(running->isCancelled());
    // The calls are the analysis, the first fill and this re-run. Being held is not enough by
    // itself, as the cancelled fill may still be leaving the gate.
    ASSERT_TRUE(waitUntil([&] { return engine->isHeld() && engine->calls().size() == 3u; }));
    const auto before = w.requests().front();
    const int startValue = slider->value();

    // A drag: press on the handle, several moves, then let go.
    QPoint at = handleCentre(slider);
    sendMouse(slider, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(slider->isSliderDown());
    for (int step = 1; step <= 5; ++step) {
        const int valueBefore = slider->value();
        at += QPoint(12, 0);
        sendMouse(slider, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        // A step that left the value alone would make the checks below pass without proving
        // anything.
        ASSERT_GT(slider->value(), valueBefore) << "drag step " << step << " moved nothing";
        // The fill in flight goes on: nothing cancelled, nothing new.
        ASSERT_EQ(w.requests().size(), 1u);
        EXPECT_EQ(w.requests().front(), before) << "drag step " << step;
        EXPECT_FALSE(before->isCancelled()) << "drag step " << step;
    }
    sendMouse(slider, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    ASSERT_FALSE(slider->isSliderDown());
    const int endValue = slider->value();
    ASSERT_GT(endValue, startValue);

    // Exactly one new request, carrying the value let go at.
    EXPECT_TRUE(before->isCancelled());
    ASSERT_EQ(w.requests().size(), 1u);
    EXPECT_EQ(w.requests().front()->requestId, before->requestId + 1);
    ASSERT_TRUE(waitUntil([&] { return engine->isHeld() && engine->calls().size() == 4u; }));
    // The engine gets the slider value as a share of kPowerSteps, taken from the position at
    // release and not from one passed on the way.
    EXPECT_FLOAT_EQ(engine->calls().back().power, endValue / float(MainWindowController::kPowerSteps));
    // Gives a late second re-run time to turn up; it would raise the number checked next.
    settle();
    EXPECT_EQ(w.requests().front()->requestId, before->requestId + 1);

    // One key step is one change: one re-run.
    const std::uint64_t afterDrag = w.requests().front()->requestId;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(slider, &key);
    ASSERT_EQ(slider->value(), endValue + slider->singleStep());
    ASSERT_EQ(w.requests().size(), 1u);
    EXPECT_EQ(w.requests().front()->requestId, afterDrag + 1);
}

}  // namespace

// --- "Angle:" re-runs once, on release, in Skew --------------------------------------

// Presses the slider's handle and moves it in steps until the slider stops at
// its maximum (the mouse goes on past the groove's end), without letting go.
// Returns where the mouse is.
QPoint dragToMaximum(QSlider* slider, const std::shared_ptr<KVThreadInfo>& running, float startedAt)
{
    QPoint at = handleCentre(slider);
    sendMouse(slider, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(slider->isSliderDown());
    for (int step = 1; step <= 60 && slider->value() < slider->maximum(); ++step) {
        at += QPoint(slider->width() / 8, 0);
        sendMouse(slider, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        // The fill in flight goes on with the angle it started with.
        EXPECT_FALSE(running->isCancelled()) << "drag step " << step;
        EXPECT_FLOAT_EQ(running->m_inpaintParameters->skewAngle, startedAt) << "drag step " << step;
    }
    at += QPoint(40, 0);
    sendMouse(slider, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(slider->value(), slider->maximum());
    return at;
}

TEST_F(MainWindowControlsTest, AngleSliderReRunsOnceWhenLetGoInSkewWithTheAngleShown)
{
    MainWindowController& w = *window;
    openAndAnalyse("picture.png");
    QSlider* slider = w.m_skewSlopAngleSlider;
    slider->setValue(60);  // not Skew yet: nothing runs
    settle();
    ASSERT_TRUE(w.requests().empty());
    ASSERT_EQ(engine->callCount(), 1u);

    // A fill in Skew at 60 degrees ends and can be saved.
    engine->open();
    w.m_pSkewModeButton->click();
    ASSERT_TRUE(slider->isVisible());
    ASSERT_TRUE(windowtest::waitForIdle(w));
    ASSERT_EQ(engine->callCount(), 2u);
    ASSERT_FLOAT_EQ(engine->calls().back().angle, 60.0f);
    ASSERT_TRUE(w.m_btnSave->isEnabled());
    engine->close();

    // A plain change (a key, a click on the groove) re-runs at once.
    slider->setValue(30);
    ASSERT_EQ(w.requests().size(), 1u);
    const auto running = w.requests().front();
    EXPECT_FLOAT_EQ(running->m_inpaintParameters->skewAngle, 30.0f);
    EXPECT_FALSE(w.m_btnSave->isEnabled());  // the fill at 60 degrees is no longer the one to save
    ASSERT_TRUE(waitUntil([&] { return engine->isHeld() && engine->callCount() == 3u; }));
    EXPECT_FLOAT_EQ(engine->calls().back().angle, 30.0f);

    // A drag to the far end: nothing new while the handle is held.
    const QPoint at = dragToMaximum(slider, running, 30.0f);
    ASSERT_EQ(w.requests().size(), 1u);
    EXPECT_EQ(w.requests().front()->requestId, running->requestId);

    // Let go: the running fill is cancelled with the values it started with,
    // and exactly one new request carries the angle shown.
    sendMouse(slider, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    ASSERT_FALSE(slider->isSliderDown());
    EXPECT_TRUE(running->isCancelled());
    EXPECT_FLOAT_EQ(running->m_inpaintParameters->skewAngle, 30.0f);
    ASSERT_EQ(w.requests().size(), 1u);
    const auto released = w.requests().front();
    EXPECT_EQ(released->requestId, running->requestId + 1);
    EXPECT_EQ(released->m_inpaintParameters->filterMode, 3);
    EXPECT_FLOAT_EQ(released->m_inpaintParameters->skewAngle, float(MainWindowController::kAngleMax));
    EXPECT_FALSE(w.m_btnSave->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return engine->isHeld() && engine->callCount() == 4u; }));
    EXPECT_FLOAT_EQ(engine->calls().back().angle, float(MainWindowController::kAngleMax));
    settle();
    EXPECT_EQ(engine->callCount(), 4u);

    // Its fill is the one shown and saved.
    engine->open();
    ASSERT_TRUE(windowtest::waitForIdle(w));
    EXPECT_EQ(engine->callCount(), 4u);
    ASSERT_FALSE(w.resultImages().empty());
    EXPECT_EQ(w.resultImages().back()->requestId, released->requestId);
    EXPECT_TRUE(w.m_btnSave->isEnabled());
    engine->close();

    // In another mode the angle is not handed on: moving it re-runs nothing.
    w.m_pHorizontalModeButton->click();
    ASSERT_TRUE(waitUntil([&] { return engine->isHeld() && engine->callCount() == 5u; }));
    ASSERT_EQ(w.requests().size(), 1u);
    const auto horizontal = w.requests().front();
    slider->setValue(90);
    slider->setSliderDown(true);
    slider->setValue(100);
    slider->setSliderDown(false);  // a release
    settle();
    EXPECT_FALSE(horizontal->isCancelled());
    ASSERT_EQ(w.requests().size(), 1u);
    EXPECT_EQ(w.requests().front()->requestId, horizontal->requestId);
    EXPECT_EQ(engine->callCount(), 5u);
}
