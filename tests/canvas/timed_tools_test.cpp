// Airbrush, bomb, eyedropper and zoom: manual clock, seeded spray, the
// explosion's ticks, and timers that never outlive what they draw into.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "KVToolboxController.h"
#include "QPAirbrushTool.h"
#include "QPBombTool.h"
#include "QPCurveTool.h"
#include "QPEyeDropperTool.h"
#include "QPImageDataSource.h"
#include "QPPaintView.h"
#include "QPSelectionTool.h"
#include "QPTextTool.h"
#include "QPToolbox.h"
#include "QPToolboxController.h"
#include "QPZoomTool.h"
#include "QPFillTool.h"
#include "QPFrameworkImages.h"
#include <QTest>
#include <QPixmap>

namespace {

using mv::Rgba8;

// Time stands still here until a test advances the clock, so each tick happens at a known point in
// the test and on the test's own thread.
struct RecordingHost : QPToolHost {
  mv::ManualTimerScheduler clock;
  int refreshes = 0, wholeRefreshes = 0;
  void refreshImage(QPTool* sender) override {
    ++refreshes;
    // A null sender is counted as a request for the whole picture; the bomb test expects exactly
    // one of these, from the final flood.
    if (!sender) ++wholeRefreshes;
  }
  mv::TimerScheduler& timerScheduler() override { return clock; }
};

// Copying the watched bitmap inside the undo call lets a test tell whether the undo step was taken
// before or after the pixels changed.
struct RecordingDocument : QPDocument {
  int undo = 0, zoomIns = 0, zoomOuts = 0;
  // Borrowed, so the bitmap has to outlive the tool calls. While it is null, undo still counts but
  // atUndo stays empty and must not be indexed.
  const mv::Bitmap* watched = nullptr;
  std::vector<mv::Bitmap> atUndo;
  void handleUndoWithImageData(const mv::ImageData&, const mv::Rect&) override {
    ++undo;
    if (watched) atUndo.push_back(*watched);
  }
  void zoomIn(QPTool*) override { ++zoomIns; }
  void zoomOut(QPTool*) override { ++zoomOuts; }
};

// Tools are locals of the tests, so they are destroyed before the settings, clock and bitmaps they
// refer to, which live in the fixture.
class TimedToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.initData();
    // Opaque red in front and opaque blue behind: the colour of a painted pixel tells which of the
    // two a tool used.
    settings.setForegroundColor(mv::Color(1, 0, 0, 1));
    settings.setBackgroundColor(mv::Color(0, 0, 1, 1));
  }
  // performDrawAtPoint takes no modifiers, so the saved point and the flags have to be in place
  // before the event. The default of 0 also clears modifiers left by an earlier press.
  void press(QPTool& tool, QPointF p, uint64_t flags = 0) {
    tool.setSavedPoint(p);
    tool.setFlags(flags);
    tool.performDrawAtPoint(p, &main, &overlay, QPMouseDown);
  }
  KVToolboxController settings;
  RecordingHost host;
  mv::Bitmap main{100, 100};
  mv::Bitmap overlay{100, 100};
};

// All four bytes have to match, so pixels only partly covered by a shape's edge are not counted.
// Passing Rgba8{} counts the empty pixels instead.
int countPainted(const mv::Bitmap& b, Rgba8 colour) {
  int n = 0;
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) n += b.pixel(x, y) == colour;
  return n;
}

TEST_F(TimedToolTest, AirbrushDotsPerTickLieInTheDisc) {
  QPAirbrushTool air(settings);
  struct Case {
    double width;
    int dots;
  };
  // width^2 / 2 dots, counted from 0 while below: 50 for 10, 5 for 3 (4.5).
  for (Case c : {Case{10, 50}, Case{3, 5}, Case{1, 1}, Case{7, 25}}) {
    // Width 7 gives 49 / 2 = 24.5, so the count runs from 0 to 24 and makes 25 dots; width 1 gives
    // 0.5 and still makes one.
    air.setLineWidth(c.width);
    const QPointF centre(50, 40);
    // The first point lies far from the second, so the distance check below also proves that the
    // dots gather around the second one.
    const mv::BezierPath* dots = air.pathFromPoint(QPointF(0, 0), centre);
    // Each dot is a subpath of zero length, so counting those subpaths counts the dots.
    const auto points = dots->zeroLengthSubpathPoints();
    EXPECT_EQ(int(points.size()), c.dots) << c.width;
    for (QPointF d : points) {
      const double r = std::hypot(d.x() - centre.x(), d.y() - centre.y());
      EXPECT_LE(r, 2 * c.width) << c.width;
    }
    // The area to redraw is the box around the disc of radius 2 * width: for width 10 that is 40
    // by 40 with its corner at (30, 20).
    EXPECT_EQ(air.invalidRect(), mv::Rect(50 - 2 * c.width, 40 - 2 * c.width, 4 * c.width, 4 * c.width));
  }
}

TEST_F(TimedToolTest, AirbrushBelowWidthOneSpraysNothingAndEndsAtOnce) {
  QPAirbrushTool air(settings);
  // The dot formula alone would not stop these: 0.5 gives 0.125 and so one dot, -2 squares to a
  // positive 4, and NaN makes every ordered comparison false. The expected empty path needs a
  // check on the width itself.
  for (double w : {0.0, 0.5, -2.0, std::nan("")}) {
    air.setLineWidth(w);
    EXPECT_TRUE(air.pathFromPoint({}, {50, 50})->isEmpty()) << w;
  }
  air.setHost(&host);
  // The same limit through the event path: a press, a second of clock time and a release with
  // width 0 leave no red pixel.
  air.setLineWidth(0);
  press(air, {50, 50});
  host.clock.advance(1.0);
  air.performDrawAtPoint({50, 50}, &main, &overlay, QPMouseUp);
  EXPECT_EQ(countPainted(main, Rgba8{255, 0, 0, 255}), 0);
}

TEST_F(TimedToolTest, AirbrushSpraysOnEveryTickIntoTheOverlayAndCommitsAtTheRelease) {
  RecordingDocument doc;
  // Set before the press so that the copy taken at the undo call shows the main bitmap as it was
  // at that moment.
  doc.watched = &main;
  QPAirbrushTool air(settings);
  air.setHost(&host);
  air.setDocument(&doc);
  // A fixed seed keeps the dots, and with them the pixel counts below, the same from run to run.
  air.setSeedSource([] { return 7u; });
  settings.setLineWidthDisplay(6);  // width 10
  press(air, {50, 50});
  // The press only starts the timer. The overlay is still empty afterwards, because the first dots
  // come with the first tick.
  EXPECT_TRUE(air.isSpraying());
  EXPECT_EQ(host.clock.activeTimers(), 1u);
  EXPECT_EQ(countPainted(overlay, Rgba8{255, 0, 0, 255}), 0);
  host.clock.advance(0.02);
  const int afterOne = countPainted(overlay, Rgba8{255, 0, 0, 255});
  EXPECT_GT(afterOne, 30);  // 50 dots, a few may share a pixel
  EXPECT_LE(afterOne, 50);
  // One refresh per tick: 0.02 seconds bring one, and the next 0.04 bring two more, three in all.
  EXPECT_EQ(host.refreshes, 1);
  host.clock.advance(0.04);  // two more ticks
  EXPECT_EQ(host.refreshes, 3);
  EXPECT_GT(countPainted(overlay, Rgba8{255, 0, 0, 255}), afterOne);
  // While the button is down the spray lives in the overlay alone; the main bitmap changes only at
  // the release.
  EXPECT_EQ(countPainted(main, Rgba8{255, 0, 0, 255}), 0);
  // Every sprayed pixel lies in the disc of diameter 40 around the pointer.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      if (overlay.pixel(x, y) != Rgba8{}) {
        EXPECT_LE(std::hypot(x - 50, y - 50), 20.0) << x << "," << y;
      }
  // Copied now because the release empties the overlay, and the main bitmap is then compared with
  // what it had shown.
  const mv::Bitmap sprayed = overlay;
  air.performDrawAtPoint({50, 50}, &main, &overlay, QPMouseUp);
  EXPECT_FALSE(air.isSpraying());
  EXPECT_EQ(host.clock.activeTimers(), 0u);
  EXPECT_EQ(main, sprayed);
  EXPECT_EQ(countPainted(overlay, Rgba8{}), 100 * 100);
  // A fatal check, since the next line indexes atUndo[0] and that entry exists only if the undo
  // call came.
  ASSERT_EQ(doc.undo, 1);
  EXPECT_EQ(countPainted(doc.atUndo[0], Rgba8{}), 100 * 100);  // recorded before the spray went in
  host.clock.advance(1.0);
  EXPECT_EQ(host.refreshes, 3);  // no tick after the release
}

TEST_F(TimedToolTest, AirbrushWithTheSameSeedSpraysTheSamePixels) {
  // Each run starts from cleared bitmaps and a new tool, so the seed is the only thing that can
  // differ. The bitmap is returned by value, which keeps the three results apart although they
  // were all sprayed into the same main.
  auto sprayOnce = [&](unsigned seed) {
    main.clear();
    overlay.clear();
    QPAirbrushTool air(settings);
    air.setHost(&host);
    air.setSeedSource([seed] { return seed; });
    air.setLineWidth(8);
    press(air, {30, 30});
    // One tick falls at (30, 30), then after the drag two ticks fall at (60, 60).
    host.clock.advance(0.02);
    air.performDrawAtPoint({60, 60}, &main, &overlay, QPMouseDragged);
    host.clock.advance(0.04);
    air.performDrawAtPoint({60, 60}, &main, &overlay, QPMouseUp);
    return main;
  };
  const mv::Bitmap a = sprayOnce(11), b = sprayOnce(11), c = sprayOnce(12);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // The pointer moved: the later ticks sprayed around (60, 60).
  EXPECT_GT(countPainted(a, Rgba8{255, 0, 0, 255}), 0);
  // The window is 60 plus or minus 16, the disc's radius for width 8. Its nearest corner (44, 44)
  // is about 19.8 from (30, 30), beyond the first disc, so pixels counted here come from the ticks
  // after the drag.
  int nearSecond = 0;
  for (int y = 44; y <= 76; ++y)
    for (int x = 44; x <= 76; ++x) nearSecond += a.pixel(x, y) != Rgba8{};
  EXPECT_GT(nearSecond, 10);
}

TEST_F(TimedToolTest, AirbrushNoTimerSurvivesASecondPressTieUpOrTheToolsEnd) {
  // Held by pointer so that the tool can be destroyed in mid-spray while the host and its clock
  // live on.
  auto air = std::make_unique<QPAirbrushTool>(settings);
  air->setHost(&host);
  air->setLineWidth(6);
  press(*air, {20, 20});
  press(*air, {70, 70});  // the release of the first press never came
  // The second press has to replace the running timer. If it added another, the first would keep
  // firing with nothing left to stop it.
  EXPECT_EQ(host.clock.activeTimers(), 1u);
  air->tieUpLooseEnds();
  EXPECT_EQ(host.clock.activeTimers(), 0u);
  EXPECT_FALSE(air->isSpraying());
  press(*air, {40, 40});
  EXPECT_EQ(host.clock.activeTimers(), 1u);
  // Destroyed while spraying: the tool has to take its timer off the clock itself, as no release
  // will follow.
  air.reset();
  EXPECT_EQ(host.clock.activeTimers(), 0u);
  host.clock.advance(1.0);  // nothing fires into a destroyed tool
}

TEST_F(TimedToolTest, BombGrowsDiscsTickByTickThenFloodsThePicture) {
  RecordingDocument doc;
  // The diagonal of 300 by 400 is exactly 500, which makes the radii below round numbers. The
  // assignment keeps the address of main, so watching it stays valid.
  main = mv::Bitmap(300, 400);
  doc.watched = &main;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 300; ++x) main.setPixel(x, y, Rgba8{0, 255, 0, 255});
  const mv::Bitmap picture = main;
  QPBombTool bomb(settings);
  bomb.setHost(&host);
  bomb.setDocument(&doc);
  bomb.setSavedPoint({150, 200});
  // The overlay may be null here because the bomb draws its discs straight into the main bitmap.
  bomb.performDrawAtPoint({150, 200}, &main, nullptr, QPMouseDown);
  // The undo step holds the picture from before the first disc.
  ASSERT_EQ(doc.undo, 1);
  EXPECT_EQ(doc.atUndo[0], picture);
  EXPECT_EQ(bomb.maxRadius(), 500);
  EXPECT_EQ(bomb.bombSpeed(), 50);
  EXPECT_EQ(bomb.bombColor(), mv::Color(0, 0, 1, 1));  // the back colour without Option
  const Rgba8 blue{0, 0, 255, 255}, green{0, 255, 0, 255};
  host.clock.advance(bomb.kInterval);  // radius 0: nothing visible yet
  // A tick draws with the current radius and then raises it, so radius() is already 50 although
  // the disc just drawn had radius 0.
  EXPECT_EQ(bomb.radius(), 50);
  EXPECT_EQ(main, picture);
  host.clock.advance(bomb.kInterval);  // radius 50
  EXPECT_EQ(main.pixel(150, 200), blue);
  // The samples lie 5 pixels inside and outside the disc's edge, clear of the pixels that the edge
  // covers only in part.
  EXPECT_EQ(main.pixel(150 + 45, 200), blue);
  EXPECT_EQ(main.pixel(150 + 55, 200), green);
  // The box around the disc just drawn: centre (150, 200) less 50 on both axes, and 100 on each
  // side.
  EXPECT_EQ(bomb.invalidRect(), mv::Rect(100, 150, 100, 100));
  for (int tick = 3; tick <= 5; ++tick) host.clock.advance(bomb.kInterval);  // radii 100, 150, 200
  // This pixel is 195 below the centre, inside radius 200. A corner is 150 across and 200 down
  // from it, hence 250 away.
  EXPECT_EQ(main.pixel(150, 395), blue);
  EXPECT_EQ(main.pixel(0, 0), green);  // the corners lie 250 away
  for (int tick = 6; tick <= 10; ++tick) host.clock.advance(bomb.kInterval);  // up to radius 450
  EXPECT_TRUE(bomb.isExploding());
  EXPECT_EQ(doc.undo, 1);
  host.clock.advance(bomb.kInterval);  // the eleventh tick: radius 500 reached, the whole picture
  EXPECT_FALSE(bomb.isExploding());
  EXPECT_EQ(countPainted(main, blue), 300 * 400);
  EXPECT_EQ(host.clock.activeTimers(), 0u);
  // The discs name the tool as sender; only the closing flood asks for a refresh with a null one.
  // It adds no undo step, so a single undo takes back the whole explosion.
  EXPECT_EQ(host.wholeRefreshes, 1);
  EXPECT_EQ(doc.undo, 1);
}

TEST_F(TimedToolTest, BombColourAndSpeedFollowTheModifiers) {
  QPBombTool bomb(settings);
  bomb.setHost(&host);
  press(bomb, {10, 10}, QPModifier::Option | QPModifier::Shift);
  EXPECT_EQ(bomb.bombColor(), mv::Color(1, 0, 0, 1));  // the front colour with Option
  // Shift slows the growth: the radius rises by only 2 a tick.
  EXPECT_EQ(bomb.bombSpeed(), 2);
  // A second press ends the running explosion (its flood) before starting again.
  press(bomb, {20, 20});
  // The clock has not moved in this test, so the red comes from ending the first explosion and not
  // from its ticks. It is red because that press was made with Option.
  EXPECT_EQ(countPainted(main, Rgba8{255, 0, 0, 255}), 100 * 100);
  EXPECT_EQ(host.clock.activeTimers(), 1u);
  // Tying up finishes the explosion instead of dropping it: the timer goes and the flood still
  // lands, blue because the second press had no Option.
  bomb.tieUpLooseEnds();
  EXPECT_EQ(host.clock.activeTimers(), 0u);
  EXPECT_EQ(countPainted(main, Rgba8{0, 0, 255, 255}), 100 * 100);
}

TEST_F(TimedToolTest, TimersStopWhenTheirToolGoesAway) {
  {
    // The inner block ends the lives of both tools while the host's clock goes on, so the count
    // after it shows what their destructors left behind.
    QPBombTool bomb(settings);
    bomb.setHost(&host);
    press(bomb, {10, 10});
    QPSelectionTool marquee(settings);
    marquee.setHost(&host);
    marquee.setSavedPoint({10, 10});
    marquee.performDrawAtPoint({10, 10}, &main, &overlay, QPMouseDown);
    marquee.performDrawAtPoint({30, 30}, &main, &overlay, QPMouseUp);
    // One timer belongs to the bomb and one to the finished selection. Tying up the selection must
    // stop its own and leave the bomb's running.
    EXPECT_EQ(host.clock.activeTimers(), 2u);
    marquee.tieUpLooseEnds();
    EXPECT_EQ(host.clock.activeTimers(), 1u);
    // Selected anew so that both tools have a running timer when the block ends.
    marquee.setSavedPoint({10, 10});
    marquee.performDrawAtPoint({10, 10}, &main, &overlay, QPMouseDown);
    marquee.performDrawAtPoint({30, 30}, &main, &overlay, QPMouseUp);
    EXPECT_EQ(host.clock.activeTimers(), 2u);
  }
  EXPECT_EQ(host.clock.activeTimers(), 0u);
  // A callback still registered would now run into a destroyed tool.
  host.clock.advance(1.0);
}

TEST_F(TimedToolTest, EyedropperHandsThePixelToThePanel) {
  QPToolboxController panel(settings);
  QPEyeDropperTool dropper(settings);
  dropper.setPanelController(&panel);
  main.setPixel(12, 34, Rgba8{51, 102, 153, 255});
  // Alpha 200 with a stored red of 100 stands for a red of 100 / 200 = 0.5, so the dropper has to
  // divide by alpha before handing the colour on.
  main.setPixel(13, 34, Rgba8{100, 0, 0, 200});  // premultiplied
  // The point (12.7, 34.2) belongs to pixel (12, 34). Rounding to the nearest would read its
  // neighbour at x = 13. The bytes 51, 102 and 153 over 255 give 0.2, 0.4 and 0.6.
  press(dropper, {12.7, 34.2});
  EXPECT_EQ(panel.foregroundColor(), mv::Color(0.2, 0.4, 0.6, 1.0));
  // Option sends the colour to the background, on a drag as well as on a press, and leaves the
  // foreground as it was.
  dropper.setFlags(QPModifier::Option);
  dropper.performDrawAtPoint({13, 34}, &main, &overlay, QPMouseDragged);
  EXPECT_NEAR(panel.backgroundColor().r, 0.5, 1e-9);
  EXPECT_NEAR(panel.backgroundColor().a, 200 / 255.0, 1e-9);
  EXPECT_EQ(panel.foregroundColor(), mv::Color(0.2, 0.4, 0.6, 1.0));
  // Outside the picture nothing changes; the shared settings never do.
  const mv::Color before = panel.foregroundColor();
  // Without Option a hit would change the foreground, the value compared below. The points lie
  // just past each of the four sides; -0.5 matters because cutting it towards zero would read row
  // 0.
  dropper.setFlags(0);
  for (QPointF p : {QPointF(-1, 5), QPointF(100, 5), QPointF(5, 100), QPointF(5, -0.5)})
    dropper.performDrawAtPoint(p, &main, &overlay, QPMouseUp);
  EXPECT_EQ(panel.foregroundColor(), before);
  EXPECT_EQ(settings.foregroundColor(), mv::Color(1, 0, 0, 1));
}

TEST_F(TimedToolTest, ZoomAsksTheDocumentOnPressesOnly) {
  RecordingDocument doc;
  QPZoomTool zoom(settings);
  press(zoom, {5, 5});  // no document: nothing happens
  zoom.setDocument(&doc);
  press(zoom, {5, 5});
  press(zoom, {5, 5}, QPModifier::Option);
  // The Option flag of the last press is still set, yet neither the drag nor the release may zoom
  // again.
  zoom.performDrawAtPoint({6, 6}, &main, &overlay, QPMouseDragged);
  zoom.performDrawAtPoint({6, 6}, &main, &overlay, QPMouseUp);
  EXPECT_EQ(doc.zoomIns, 1);
  EXPECT_EQ(doc.zoomOuts, 1);
}

// On a real canvas: when the canvas shows another image model, or the model is
// released, the tools drop the bitmaps of earlier events and their timers stop.
TEST(ToolsOnACanvas, ForgetTheBitmapsOfAModelThatIsReplacedOrReleased) {
  KVToolboxController settings;
  settings.initData();
  settings.setForegroundColor(mv::Color(1, 0, 0, 1));
  settings.setLineWidthDisplay(4);
  mv::ManualTimerScheduler clock;
  auto toolbox = std::make_shared<QPToolbox>(
      QPToolboxController::toolClassList(), nullptr, nullptr, settings);
  QPPaintView view;
  // The view gets the clock by address. The clock is declared before the toolbox and the view, so
  // it is destroyed after both.
  view.setTimerScheduler(&clock);
  auto first = std::make_unique<QPImageDataSource>(QSizeF(60, 40));
  view.preparePaintView(first.get(), toolbox);

  // Feeds a tool the way a canvas would. The model is looked up on each call, so the same helper
  // draws on the second model after the switch.
  auto pressOn = [&](const QString& label, QPointF p, int event) {
    QPTool* tool = toolbox->toolForLabel(label);
    QPImageDataSource* model = view.dataSource();
    if (event == QPMouseDown) tool->setSavedPoint(p);
    // Only a tool that needs an overlay causes one to be made; the others get whatever the model
    // has, which may be null.
    mv::Bitmap* buffer = tool->needsBufferImage() ? &model->ensureBufferImage() : model->bufferImage();
    tool->performDrawAtPoint(p, &model->maskImage(), buffer, event);
  };
  // An airbrush spraying, a bomb exploding, a lifted selection with marching ants,
  // a curve half done and text waiting, all on the first model.
  pressOn("Airbrush", {10, 10}, QPMouseDown);
  pressOn("Bomb", {30, 20}, QPMouseDown);
  pressOn("Selection", {5, 5}, QPMouseDown);
  pressOn("Selection", {25, 25}, QPMouseUp);
  pressOn("Curve", {5, 30}, QPMouseDown);
  pressOn("Curve", {50, 30}, QPMouseUp);
  // One timer each for the airbrush, the bomb and the selection; the half-done curve has none.
  EXPECT_EQ(clock.activeTimers(), 3u);
  auto* marquee = static_cast<QPSelectionTool*>(toolbox->toolForLabel("Selection"));
  EXPECT_TRUE(marquee->isSelected());

  auto second = std::make_unique<QPImageDataSource>(QSizeF(60, 40));
  // The switch comes while the first model is still alive. It is released right after, so a timer
  // left running would draw into freed bitmaps when the clock advances.
  view.preparePaintView(second.get(), toolbox);
  first.reset();  // the old bitmaps are gone now
  clock.advance(1.0);
  EXPECT_EQ(clock.activeTimers(), 0u);
  EXPECT_FALSE(marquee->isSelected());
  // Loose ends of the old picture do not land in the new one.
  toolbox->toolForLabel("Curve")->tieUpLooseEnds();
  // Lifted pixels put back now would land in the second picture, so the tool must have forgotten
  // them along with the first.
  marquee->tieUpLooseEnds();
  toolbox->toolForLabel("Airbrush")->tieUpLooseEnds();
  const mv::Bitmap& mask = second->maskImage();
  for (int y = 0; y < mask.height(); ++y)
    for (int x = 0; x < mask.width(); ++x) ASSERT_EQ(mask.pixel(x, y), Rgba8{}) << x << "," << y;
  // The tools work on the new model as usual.
  pressOn("Bomb", {30, 20}, QPMouseDown);
  clock.advance(1.0);
  EXPECT_EQ(second->maskImage().pixel(0, 0), Rgba8{});  // the back colour is transparent
  EXPECT_EQ(clock.activeTimers(), 0u);
}

TEST(ToolsOnACanvas, ForgetTheBitmapsWhenTheModelIsReleasedWhileStillShown) {
  KVToolboxController settings;
  settings.initData();
  settings.setLineWidthDisplay(4);
  mv::ManualTimerScheduler clock;
  auto toolbox = std::make_shared<QPToolbox>(QPToolboxController::toolClassList(), nullptr, nullptr, settings);
  QPPaintView view;
  view.setTimerScheduler(&clock);
  auto model = std::make_unique<QPImageDataSource>(QSizeF(30, 30));
  view.preparePaintView(model.get(), toolbox);
  QPTool* air = toolbox->toolForLabel("Airbrush");
  air->setSavedPoint({10, 10});
  air->performDrawAtPoint({10, 10}, &model->maskImage(), &model->ensureBufferImage(), QPMouseDown);
  EXPECT_EQ(clock.activeTimers(), 1u);
  model.reset();  // the window dropped its model before giving the canvas a new one
  // Checked before the clock moves: releasing the model has to stop the timer by itself, without
  // another model being shown and without waiting for a tick.
  EXPECT_EQ(clock.activeTimers(), 0u);
  clock.advance(0.5);
  // Tying up would normally commit the spray, but both bitmaps are gone, so there must be nothing
  // left for the tool to write to.
  air->tieUpLooseEnds();
}

TEST(ToolsOnACanvas, TheCanvasCreatesTheOverlayAtThePicturesSizeForPreviewingTools) {
  KVToolboxController settings;
  settings.initData();
  settings.setForegroundColor(mv::Color(1, 0, 0, 1));
  settings.setLineWidthDisplay(2);  // width 2
  settings.setCurrentTool("Rectangle");
  auto toolbox = std::make_shared<QPToolbox>(QPToolboxController::toolClassList(), nullptr, nullptr, settings);
  ASSERT_EQ(toolbox->currentTool()->description(), "Rectangle");
  QPPaintView view;
  QPImageDataSource model(QSizeF(50, 40));
  view.preparePaintView(&model, toolbox);
  // Showing a model makes no overlay; it appears only once a previewing tool is used on the
  // canvas.
  ASSERT_EQ(model.bufferImage(), nullptr);
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  QTest::mouseMove(&view, QPoint(30, 25));
  ASSERT_NE(model.bufferImage(), nullptr);
  EXPECT_EQ(model.bufferImage()->size(), QSize(50, 40));
  // The left side of the box from (10, 10) to (30, 25) runs along x = 10. At width 2 it covers x
  // from 9 to 11, so this pixel is fully red.
  EXPECT_EQ(model.bufferImage()->pixel(10, 20), (Rgba8{255, 0, 0, 255}));  // the preview
  EXPECT_EQ(model.maskImage().pixel(10, 20), Rgba8{});
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(30, 25));
  EXPECT_EQ(model.maskImage().pixel(10, 20), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(model.bufferImage()->pixel(10, 20), Rgba8{});
  settings.setCurrentTool("Brush");
}

TEST(ToolCursors, ImageCursorsHaveTheirHotSpots) {
  KVToolboxController settings;
  struct Case {
    // Owning the tool makes a case movable but not copyable, which is why the loop below takes
    // each by reference.
    std::unique_ptr<QPTool> tool;
    QPoint hot;
  };
  // Hot spots count from the top left of the 16 by 16 image, so {1, 15} is in its bottom row, near
  // the left edge.
  Case cases[] = {{std::make_unique<QPAirbrushTool>(settings), {6, 3}},
                  {std::make_unique<QPBombTool>(settings), {8, 8}},
                  {std::make_unique<QPEyeDropperTool>(settings), {1, 15}},
                  {std::make_unique<QPZoomTool>(settings), {1, 15}},
                  {std::make_unique<QPFillTool>(settings), {14, 13}}};
  for (Case& c : cases) {
    const QCursor cursor = c.tool->cursor();
    EXPECT_EQ(cursor.shape(), Qt::BitmapCursor) << c.tool->description().toStdString();
    EXPECT_EQ(cursor.hotSpot(), c.hot) << c.tool->description().toStdString();
    EXPECT_EQ(cursor.pixmap().size(), QSize(16, 16));
  }
  EXPECT_EQ(QPSelectionTool(settings).cursor().shape(), Qt::CrossCursor);
  EXPECT_EQ(QPTextTool(settings).cursor().shape(), Qt::IBeamCursor);
}

}  // namespace
