// Details of single tools: the brush's soft edge, the airbrush setting its
// spray down over half-transparent marks, Shift on the ellipse, a press inside
// a lifted selection, and what the flood fill's region builder holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "KVToolboxController.h"
#include "QPAirbrushTool.h"
#include "QPBrushTool.h"
#include "QPEllipseTool.h"
#include "QPSelectionBuilder.h"
#include "QPSelectionTool.h"

namespace {

using mv::Rgba8;

struct ClockHost : QPToolHost {
  mv::ManualTimerScheduler clock;
  void refreshImage(QPTool*) override {}
  mv::TimerScheduler& timerScheduler() override { return clock; }
};

double distanceToSegment(QPointF q, QPointF a, QPointF b) {
  const QPointF d = b - a;
  const double len2 = d.x() * d.x() + d.y() * d.y();
  const double t = len2 > 0 ? std::clamp(((q.x() - a.x()) * d.x() + (q.y() - a.y()) * d.y()) / len2, 0.0, 1.0) : 0.0;
  return std::hypot(q.x() - a.x() - t * d.x(), q.y() - a.y() - t * d.y());
}

// The part of pixel (x, y) within r of the segment, from 16 x 16 samples.
double coverage(int x, int y, QPointF a, QPointF b, double r) {
  int in = 0;
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) in += distanceToSegment(QPointF(x + (i + 0.5) / 16, y + (j + 0.5) / 16), a, b) <= r;
  return in / 256.0;
}

TEST(BrushEdges, PixelsPartlyCoveredByTheStrokeGetThatPartOfTheColour) {
  KVToolboxController settings;
  settings.initData();
  settings.setForegroundColor(mv::kRemoveMarkColor);
  settings.setLineWidthDisplay(10);  // width 18
  struct Case {
    QPointF a, b;
  };
  for (Case c : {Case{{50, 50}, {50, 50}}, Case{{10, 20}, {90, 70}}}) {
    SCOPED_TRACE(testing::Message() << c.a.x() << "," << c.a.y() << " to " << c.b.x() << "," << c.b.y());
    mv::Bitmap mask(100, 100);
    QPBrushTool brush(settings);
    brush.setSavedPoint(c.a);
    brush.performDrawAtPoint(c.a, &mask, nullptr, QPMouseDown);
    if (c.b != c.a) brush.performDrawAtPoint(c.b, &mask, nullptr, QPMouseDragged);
    brush.performDrawAtPoint(c.b, &mask, nullptr, QPMouseUp);
    int edge = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) {
        const double k = coverage(x, y, c.a, c.b, 9.0);
        if (k < 0.25 || k > 0.75) continue;
        ++edge;
        // Neither untouched nor fully painted: the covered part of the colour.
        const Rgba8 p = mask.pixel(x, y);
        ASSERT_GT(p.a, 0) << x << "," << y;
        ASSERT_LT(p.a, 166) << x << "," << y;
        EXPECT_NEAR(p.a, k * 166, 0.2 * 166) << x << "," << y;
        EXPECT_EQ(p.r, p.a) << x << "," << y;  // still the remove colour, premultiplied
        EXPECT_EQ(p.g, 0) << x << "," << y;
      }
    EXPECT_GT(edge, 12);
  }
}

TEST(AirbrushCommit, TheSprayReplacesTheMarksWithWhatTheOverlayShowed) {
  KVToolboxController settings;
  settings.initData();
  settings.setForegroundColor(mv::kProtectMarkColor);
  settings.setLineWidthDisplay(5);  // width 8: a disc of diameter 32
  ClockHost host;
  mv::Bitmap main(80, 60), overlay(80, 60);
  main.fill(mv::kRemoveMarkBytes);  // half-transparent marks everywhere
  QPAirbrushTool air(settings);
  air.setHost(&host);
  air.setSeedSource([] { return 5u; });
  air.setSavedPoint({40, 30});
  air.performDrawAtPoint({40, 30}, &main, &overlay, QPMouseDown);
  host.clock.advance(4 * QPAirbrushTool::kInterval);
  const mv::Bitmap shown = overlay;
  air.performDrawAtPoint({40, 30}, &main, &overlay, QPMouseUp);
  // Copied, not laid over the marks: each pixel is the overlay's, marks once.
  EXPECT_EQ(main, shown);
  int sprayed = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      if (std::hypot(x - 40, y - 30) > 17) {
        ASSERT_EQ(main.pixel(x, y), mv::kRemoveMarkBytes) << x << "," << y;
      }
      sprayed += main.pixel(x, y) != mv::kRemoveMarkBytes;
    }
  EXPECT_GT(sprayed, 20);
  // A sprayed pixel is the protect colour over the old mark, laid on once.
  bool once = false;
  for (int y = 0; y < 60 && !once; ++y)
    for (int x = 0; x < 80 && !once; ++x) once = main.pixel(x, y) == Rgba8{58, 166, 0, 224};
  EXPECT_TRUE(once);
}

TEST(EllipseShift, ShiftDrawsTheCircleOfTheShorterSideTowardsThePointer) {
  KVToolboxController settings;
  settings.initData();
  settings.setForegroundColor(mv::Color(1, 0, 0, 1));
  settings.setFillStyle(1);  // fill only: the drawn pixels are the shape's inside
  struct Case {
    QPointF a, b;
    uint64_t flags;
    QRect painted;  // bounds of the drawn pixels
  };
  const Case cases[] = {
      {{10, 10}, {40, 20}, QPModifier::Shift, QRect(10, 10, 10, 10)},
      {{40, 40}, {15, 10}, QPModifier::Shift, QRect(15, 15, 25, 25)},  // up and left: towards the pointer
      {{10, 40}, {22, 70}, QPModifier::Shift, QRect(10, 40, 12, 12)},
      {{10, 10}, {40, 20}, 0, QRect(10, 10, 30, 10)},  // without Shift the dragged box
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.x() << "," << c.a.y() << " to " << c.b.x() << "," << c.b.y());
    QPEllipseTool ellipse(settings);
    ellipse.setLineWidth(3);
    mv::Bitmap main(80, 80), overlay(80, 80);
    ellipse.setSavedPoint(c.a);
    ellipse.setFlags(c.flags);
    ellipse.performDrawAtPoint(c.a, &main, &overlay, QPMouseDown);
    ellipse.performDrawAtPoint(c.b, &main, &overlay, QPMouseDragged);
    ellipse.performDrawAtPoint(c.b, &main, &overlay, QPMouseUp);
    QRect painted;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 80; ++x)
        if (main.pixel(x, y) != Rgba8{}) painted |= QRect(x, y, 1, 1);
    EXPECT_LE(std::abs(painted.left() - c.painted.left()), 1) << painted.left();
    EXPECT_LE(std::abs(painted.top() - c.painted.top()), 1) << painted.top();
    EXPECT_LE(std::abs(painted.width() - c.painted.width()), 1) << painted.width();
    EXPECT_LE(std::abs(painted.height() - c.painted.height()), 1) << painted.height();
    if (c.flags & QPModifier::Shift) {
      EXPECT_EQ(painted.width(), painted.height());
    }
  }
}

TEST(SelectionAnts, APressInsideLiftedPixelsStopsTheAntsUntilAMovedRelease) {
  KVToolboxController settings;
  settings.initData();
  settings.setBackgroundColor(mv::Color(0, 0, 1, 1));
  ClockHost host;
  mv::Bitmap main(60, 50), overlay(60, 50);
  main.fill(Rgba8{200, 100, 0, 255});
  QPSelectionTool marquee(settings);
  marquee.setHost(&host);
  auto event = [&](QPointF p, int code) {
    if (code == QPMouseDown) marquee.setSavedPoint(p);
    marquee.performDrawAtPoint(p, &main, &overlay, code);
  };
  event({10, 10}, QPMouseDown);
  event({40, 30}, QPMouseDragged);
  event({40, 30}, QPMouseUp);
  ASSERT_TRUE(marquee.isSelected());
  ASSERT_TRUE(marquee.animationRunning());

  event({20, 20}, QPMouseDown);  // inside the lifted pixels
  EXPECT_TRUE(marquee.isSelected());
  EXPECT_FALSE(marquee.animationRunning());
  EXPECT_EQ(host.clock.activeTimers(), 0u);
  const int64_t phase = marquee.dottedLineOffset();
  host.clock.advance(1.0);
  EXPECT_EQ(marquee.dottedLineOffset(), phase);  // the ants stand still while the pixels move
  event({25, 22}, QPMouseDragged);
  EXPECT_FALSE(marquee.animationRunning());
  event({25, 22}, QPMouseUp);  // released elsewhere than pressed: they march again
  EXPECT_TRUE(marquee.animationRunning());

  event({30, 25}, QPMouseDown);  // a click inside without movement
  event({30, 25}, QPMouseUp);
  EXPECT_FALSE(marquee.animationRunning());
  EXPECT_TRUE(marquee.isSelected());
}

// A region builder holds the mask under construction and its run stack; the
// search needs nothing more, and once the mask is handed over it holds nothing.
TEST(SelectionBuilderMemory, ASearchHoldsOneMaskAndItsRunsAndNothingAfterwards) {
  constexpr Rgba8 kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255};
  mv::Bitmap island(1000, 800);  // one black pixel in white
  island.fill(kWhite);
  island.setPixel(500, 400, kBlack);
  mv::Bitmap comb(1000, 800);  // one-pixel corridors joined along the top: a run per row per corridor
  comb.fill(kWhite);
  for (int y = 1; y < 800; ++y)
    for (int x = 1; x < 1000; x += 2) comb.setPixel(x, y, kBlack);
  struct Case {
    const char* name;
    const mv::Bitmap* image;
    QPointF start;
    std::size_t regionPixels;
  };
  const Case cases[] = {
      {"one pixel", &island, {500, 400}, 1},
      {"everything but one pixel", &island, {0, 0}, 1000 * 800 - 1},
      {"comb", &comb, {0, 0}, 1000 + 500 * 799},
  };
  const std::size_t maskBytes = QPSelectionBuilder::maskRowBytes(1000) * 800;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QPSelectionBuilder builder(*c.image, c.start, 0);
    EXPECT_EQ(builder.heldBytes(), 0u);  // nothing before the search
    const QPImageMask mask = builder.mask();
    ASSERT_EQ(mask.data.size(), maskBytes);
    EXPECT_EQ(std::size_t(std::count(mask.data.begin(), mask.data.end(), uint8_t(0))), c.regionPixels);
    // The mask went to the caller whole: no second one stays behind.
    EXPECT_EQ(builder.heldBytes(), 0u);
    // At most: the one mask and room for the most runs that waited at once
    // (the stack grows by doubling).
    const std::size_t stackRoom = 2 * std::max<std::size_t>(builder.peakStackDepth(), 1) * sizeof(QPSegment);
    EXPECT_GE(builder.peakHeldBytes(), maskBytes);
    EXPECT_LE(builder.peakHeldBytes(), maskBytes + stackRoom) << builder.peakStackDepth();
    // A second search finds the same region afresh.
    EXPECT_EQ(builder.mask().data, mask.data);
  }
}

}  // namespace
