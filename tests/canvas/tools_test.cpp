#include <gtest/gtest.h>

#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <vector>

#include "BitmapContext.h"
#include "KVLassoTool.h"
#include "KVToolboxController.h"
#include "QPBrushTool.h"
#include "QPEraserTool.h"
#include "QPImageTools.h"

namespace {

using mv::Rgba8;

struct RecordingSink : mv::UndoSink {
  int calls = 0;
  bool lastSetSelection = true;
  void handleUndoWithImageData(const mv::ImageData& main, const mv::ImageData& mask, const mv::Rect& frame,
                               const mv::Rect& selection, bool setSelection, const mv::Rect& maskRect) override {
    ++calls;
    EXPECT_FALSE(main);
    EXPECT_FALSE(mask);
    EXPECT_EQ(frame, mv::Rect::zero());
    EXPECT_EQ(selection, mv::Rect::zero());
    EXPECT_EQ(maskRect, mv::Rect::zero());
    lastSetSelection = setSelection;
  }
};

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.initData();
    settings.setForegroundColor(mv::kRemoveMarkColor);
    settings.setLineWidthDisplay(10);  // width 18
    settings.setCursorScaleFactor(1.0f);
  }
  // Drives a tool the way the canvas does: saved point set before the press.
  const mv::BezierPath* stroke(QPTool& tool, const std::vector<QPointF>& points, uint64_t flags = 0) {
    tool.setSavedPoint(points.front());
    tool.setFlags(flags);
    tool.performDrawAtPoint(points.front(), &mask, nullptr, QPMouseDown);
    for (std::size_t i = 1; i < points.size(); ++i) tool.performDrawAtPoint(points[i], &mask, nullptr, QPMouseDragged);
    return tool.performDrawAtPoint(points.back(), &mask, nullptr, QPMouseUp);
  }
  KVToolboxController settings;
  mv::Bitmap mask{100, 100};
};

TEST_F(ToolTest, BrushClickPaintsADotAndRecordsOneUndoStep) {
  QPBrushTool brush(settings);
  RecordingSink sink;
  brush.setMainWindowController(&sink);
  const mv::BezierPath* path = stroke(brush, {{50, 50}});
  EXPECT_EQ(sink.calls, 1);
  EXPECT_FALSE(sink.lastSetSelection);
  ASSERT_NE(path, nullptr);  // the release hands back the path though it draws nothing
  EXPECT_EQ(path->bounds(), mv::Rect(50, 50, 0, 0));
  for (QPoint p : {QPoint(50, 50), QPoint(42, 50), QPoint(50, 57), QPoint(44, 44)})
    EXPECT_EQ(mask.pixel(p.x(), p.y()), mv::kRemoveMarkBytes) << p.x() << "," << p.y();
  for (QPoint p : {QPoint(0, 0), QPoint(50, 39), QPoint(60, 50), QPoint(99, 99), QPoint(42, 42)})
    EXPECT_EQ(mask.pixel(p.x(), p.y()), Rgba8{}) << p.x() << "," << p.y();
}

TEST_F(ToolTest, ToolWithoutUndoReceiverStillPaints) {
  QPBrushTool brush(settings);
  stroke(brush, {{20, 20}, {30, 20}});
  EXPECT_EQ(mask.pixel(25, 20), mv::kRemoveMarkBytes);
}

TEST_F(ToolTest, CopyCompositingReplacesMarksAndNeverBuildsUp) {
  QPBrushTool brush(settings);
  const std::vector<QPointF> line = {{10, 50}, {40, 50}, {70, 52}, {90, 50}};
  stroke(brush, line);
  stroke(brush, line);  // the same stroke again
  for (int x = 12; x < 88; ++x)
    for (int y = 44; y < 56; ++y) EXPECT_EQ(mask.pixel(x, y), mv::kRemoveMarkBytes) << x << "," << y;
  settings.setForegroundColor(mv::kProtectMarkColor);
  stroke(brush, line);
  for (int x = 12; x < 88; ++x)
    for (int y = 44; y < 56; ++y) EXPECT_EQ(mask.pixel(x, y), mv::kProtectMarkBytes) << x << "," << y;
  EXPECT_EQ(mask.pixel(50, 20), Rgba8{});
}

TEST_F(ToolTest, OptionPressedMidStrokeRecoloursTheWholeStroke) {
  // As if the whole path were stroked again in the colour of the latest event.
  QPBrushTool brush(settings);
  mask.fill(mv::kProtectMarkBytes);
  brush.setSavedPoint({10, 50});
  brush.setFlags(0);
  brush.performDrawAtPoint({10, 50}, &mask, nullptr, QPMouseDown);
  brush.performDrawAtPoint({50, 50}, &mask, nullptr, QPMouseDragged);
  EXPECT_EQ(mask.pixel(20, 50), mv::kRemoveMarkBytes);
  brush.setFlags(QPModifier::Option);
  brush.performDrawAtPoint({90, 50}, &mask, nullptr, QPMouseDragged);
  EXPECT_EQ(mask.pixel(20, 50), Rgba8{});
  EXPECT_EQ(mask.pixel(80, 50), Rgba8{});
  EXPECT_EQ(mask.pixel(50, 20), mv::kProtectMarkBytes);
}

TEST_F(ToolTest, BrushWithOptionPaintsTheBackColourAndErases) {
  QPBrushTool brush(settings);
  mask.fill(mv::kRemoveMarkBytes);
  stroke(brush, {{10, 50}, {90, 50}}, QPModifier::Option);
  EXPECT_EQ(mask.pixel(50, 50), Rgba8{});
  EXPECT_EQ(mask.pixel(50, 20), mv::kRemoveMarkBytes);
}

// Distance from q to the polyline through the points.
double distanceToPolyline(QPointF q, const std::vector<QPointF>& pts) {
  double best = std::hypot(q.x() - pts[0].x(), q.y() - pts[0].y());
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const QPointF a = pts[i - 1], d = pts[i] - a;
    const double len2 = d.x() * d.x() + d.y() * d.y();
    double t = len2 > 0 ? ((q.x() - a.x()) * d.x() + (q.y() - a.y()) * d.y()) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    best = std::min(best, std::hypot(q.x() - a.x() - t * d.x(), q.y() - a.y() - t * d.y()));
  }
  return best;
}

TEST_F(ToolTest, StrokeInteriorIsExactlyTheColourAndTheOutsideUntouched) {
  std::vector<std::vector<QPointF>> strokes;
  strokes.push_back({{5, 5}, {30, 12}, {31, 40}, {70, 75}, {20, 90}, {95, 60}});  // sharp turns
  std::vector<QPointF> circle, zigzag;
  for (int i = 0; i <= 400; ++i) {  // small steps, twice round, as a mouse sends them
    const double a = i * 4 * M_PI / 400;
    circle.emplace_back(std::floor(50 + 30 * std::cos(a)), std::floor(50 + 25 * std::sin(a)));
  }
  for (int i = 0; i < 12; ++i) zigzag.emplace_back(i % 2 ? 90 : 10, 10 + i * 7);  // back over itself
  strokes.push_back(circle);
  strokes.push_back(zigzag);
  // Back along itself 17 pixels lower: the two bands overlap by one pixel at a
  // slant, so seam pixels are covered only by the two together.
  strokes.push_back({{10, 10}, {80, 45}, {80, 64}, {10, 29}});
  // Long jumps across the picture, one event each (a fast flick at a low zoom).
  strokes.push_back({{2, 3}, {97, 96}, {3, 95}, {96, 4}});
  const double r = 9.0;  // half the width 18
  const double margin = 0.09;  // covers the 1/8 sampling of the pixel below
  for (const auto& points : strokes) {
    mask.fill(Rgba8{0, 0, 40, 40});  // something underneath, to see "untouched"
    QPBrushTool brush(settings);
    stroke(brush, points);
    int inside = 0, outside = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) {
        // Geometry alone decides: the pixel square wholly within r of the path
        // (inside the stroke), or wholly beyond it (outside).
        const double centre = distanceToPolyline(QPointF(x + 0.5, y + 0.5), points);
        double lo = centre, hi = centre;
        if (std::abs(centre - r) < 0.8) {
          for (int j = 0; j <= 8; ++j)
            for (int i = 0; i <= 8; ++i) {
              const double d = distanceToPolyline(QPointF(x + i / 8.0, y + j / 8.0), points);
              lo = std::min(lo, d);
              hi = std::max(hi, d);
            }
        } else {
          lo = centre - 0.75;
          hi = centre + 0.75;
        }
        if (hi + margin <= r) {
          ++inside;
          ASSERT_EQ(mask.pixel(x, y), mv::kRemoveMarkBytes) << x << "," << y << " of a stroke of " << points.size();
        } else if (lo - margin >= r) {
          ++outside;
          ASSERT_EQ(mask.pixel(x, y), (Rgba8{0, 0, 40, 40})) << x << "," << y << " of a stroke of " << points.size();
        }
      }
    EXPECT_GT(inside, 1000);
    EXPECT_GT(outside, 1000);
  }
}

TEST_F(ToolTest, DragEventTouchesOnlyItsOwnSegment) {
  QPBrushTool brush(settings);
  brush.setSavedPoint({10, 10});
  brush.performDrawAtPoint({10, 10}, &mask, nullptr, QPMouseDown);
  brush.performDrawAtPoint({10, 50}, &mask, nullptr, QPMouseDragged);
  // Something else changes a pixel in the middle of the painted part; the next
  // drag event far away repaints only around its own segment.
  mask.setPixel(10, 30, Rgba8{1, 2, 3, 4});
  const mv::Bitmap before = mask;
  brush.performDrawAtPoint({80, 50}, &mask, nullptr, QPMouseDragged);
  EXPECT_EQ(mask.pixel(10, 30), (Rgba8{1, 2, 3, 4}));
  const mv::Rect redraw = brush.invalidRect();
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      if (mask.pixel(x, y) != before.pixel(x, y)) {
        EXPECT_GE(x, redraw.x);
        EXPECT_LT(x, redraw.maxX());
        EXPECT_GE(y, redraw.y);
        EXPECT_LT(y, redraw.maxY());
      }
}

TEST_F(ToolTest, EraserIsBinaryAndClearsToTransparent) {
  QPEraserTool eraser(settings);
  RecordingSink sink;
  eraser.setMainWindowController(&sink);
  mask.fill(mv::kRemoveMarkBytes);
  const mv::BezierPath* path = stroke(eraser, {{10, 10}, {50, 37}, {90, 80}});
  EXPECT_EQ(path, nullptr);  // so the canvas does not grow the mask rectangle
  EXPECT_EQ(sink.calls, 1);
  int erased = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      const Rgba8 p = mask.pixel(x, y);
      ASSERT_TRUE(p == mv::kRemoveMarkBytes || p == Rgba8{}) << x << "," << y << " " << p;
      erased += p == Rgba8{};
    }
  EXPECT_GT(erased, 1500);
  EXPECT_EQ(mask.pixel(50, 37), Rgba8{});
  EXPECT_EQ(mask.pixel(90, 10), mv::kRemoveMarkBytes);
}

TEST_F(ToolTest, EraserWithOptionPaintsTheFrontColour) {
  QPEraserTool eraser(settings);
  stroke(eraser, {{10, 50}, {90, 50}}, QPModifier::Option);
  EXPECT_EQ(mask.pixel(50, 50), mv::kRemoveMarkBytes);
}

TEST_F(ToolTest, SizeOneAndZeroStillPaint) {
  for (int64_t size : {1, 0}) {
    settings.setLineWidthDisplay(size);  // widths 0 and -2
    mv::Bitmap m(20, 20);
    QPBrushTool brush(settings);
    brush.setSavedPoint({5, 5});
    brush.performDrawAtPoint({5, 5}, &m, nullptr, QPMouseDown);
    brush.performDrawAtPoint({15, 5}, &m, nullptr, QPMouseDragged);
    int painted = 0;
    for (int x = 0; x < 20; ++x) painted += m.pixel(x, 5) != Rgba8{} || m.pixel(x, 4) != Rgba8{};
    EXPECT_GE(painted, 9) << size;
  }
}

TEST_F(ToolTest, LassoFillsEvenOddSoAPentagramsCentreStaysEmpty) {
  KVLassoTool lasso(settings);
  RecordingSink sink;
  lasso.setMainWindowController(&sink);
  std::vector<QPointF> star;
  for (int k = 0; k < 5; ++k) {
    const double a = -M_PI / 2 + k * 4 * M_PI / 5;
    star.emplace_back(std::floor(50 + 45 * std::cos(a)), std::floor(50 + 45 * std::sin(a)));
  }
  const mv::BezierPath* path = stroke(lasso, star);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(lasso.startPoint(), star.front());
  EXPECT_EQ(mask.pixel(50, 50), Rgba8{});               // the inner pentagon
  EXPECT_EQ(mask.pixel(50, 15), mv::kRemoveMarkBytes);  // inside the top point
  EXPECT_EQ(mask.pixel(5, 95), Rgba8{});                // outside
  EXPECT_EQ(path->lineWidth(), 1.0);                    // one screen pixel at zoom 1
}

TEST_F(ToolTest, LassoWithOptionKeepsTheInsideAndClearsTheOuterOutline) {
  settings.setCursorScaleFactor(0.25f);  // outline 4 pixels wide
  KVLassoTool lasso(settings);
  mask.fill(mv::kProtectMarkBytes);
  stroke(lasso, {{20, 20}, {80, 20}, {80, 80}, {20, 80}}, QPModifier::Option);
  EXPECT_EQ(mask.pixel(50, 50), mv::kRemoveMarkBytes);  // filled with the front colour
  EXPECT_EQ(mask.pixel(50, 18), Rgba8{});               // outer half of the outline: back colour
  EXPECT_EQ(mask.pixel(50, 10), mv::kProtectMarkBytes);
}

TEST_F(ToolTest, RedrawRectangleCoversThisAndThePreviousSegment) {
  QPBrushTool brush(settings);
  brush.resetRedrawRect();
  // First event after a reset: only its own segment (x = round(10 - 9 - 1) = 0), one wider.
  EXPECT_EQ(brush.addRedrawRectFromPoint({10, 20}, {30, 25}), mv::Rect(0, 10, 20 + 18 + 2 + 1, 5 + 18 + 2));
  EXPECT_EQ(brush.addRedrawRectFromPoint({40, 20}, {30, 25}), mv::Rect(0, 10, 50 + 1, 25));
  brush.setLineWidth(3);
  brush.resetRedrawRect();  // halves round away from zero: 5 - 1.5 - 1 = 2.5 -> 3
  EXPECT_EQ(brush.addRedrawRectFromPoint({5, 5}, {5, 5}), mv::Rect(3, 3, 5 + 1, 5));
}

TEST_F(ToolTest, CursorsShowTheStrokeSizeWithinWhatTheWindowSystemAllows) {
  QPBrushTool brush(settings);
  brush.createCursor();
  QCursor c = brush.cursor();
  EXPECT_EQ(c.shape(), Qt::BitmapCursor);
  EXPECT_EQ(c.pixmap().size(), QSize(18, 18));
  EXPECT_EQ(c.hotSpot(), QPoint(9, 9));
  EXPECT_EQ(brush.cursorOutlineDiameter(), 0.0);

  settings.setCursorScaleFactor(0.0f);  // no picture yet
  brush.createCursor();
  EXPECT_EQ(brush.cursor().shape(), Qt::CrossCursor);

  settings.setCursorScaleFactor(10.0f);  // 180 pixels: too large for a cursor
  brush.createCursor();
  EXPECT_EQ(brush.cursor().shape(), Qt::CrossCursor);
  EXPECT_EQ(brush.cursorOutlineDiameter(), 18.0);

  settings.setCursorScaleFactor(2.0f);
  brush.createCursor();
  QPEraserTool eraser(settings);
  eraser.createCursor();
  EXPECT_EQ(eraser.cursor().pixmap().size(), QSize(36, 36));
  // The eraser's oval is only outlined: its centre stays clear.
  EXPECT_EQ(eraser.cursor().pixmap().toImage().pixelColor(18, 18).alpha(), 0);
  EXPECT_GT(brush.cursor().pixmap().toImage().pixelColor(18, 18).alpha(), 0);

  KVLassoTool lasso(settings);
  EXPECT_EQ(lasso.cursor().shape(), Qt::BitmapCursor);  // the resource image
  EXPECT_EQ(lasso.cursor().hotSpot(), QPoint(0, 15));
}

}  // namespace
