// The framework's shape tools: Shift constraint, thin rectangles in every fill
// style, previews that leave the picture alone, rounded corners, the curve.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "KVToolboxController.h"
#include "QPCurveTool.h"
#include "QPEllipseTool.h"
#include "QPLineTool.h"
#include "QPPaintTool.h"
#include "QPRectangleTool.h"
#include "QPRoundedRectangleTool.h"

namespace {

using mv::Rgba8;

constexpr Rgba8 kRed{255, 0, 0, 255};
constexpr Rgba8 kBlue{0, 0, 255, 255};
constexpr Rgba8 kGrey{90, 90, 90, 255};

struct CountingDocument : QPDocument {
  int undo = 0, zoomIns = 0, zoomOuts = 0;
  std::vector<bool> mainUntouchedAtUndo;
  const mv::Bitmap* watched = nullptr;
  mv::Bitmap before;
  void handleUndoWithImageData(const mv::ImageData& data, const mv::Rect& frame) override {
    ++undo;
    EXPECT_FALSE(data);
    EXPECT_EQ(frame, mv::Rect::zero());
    if (watched) mainUntouchedAtUndo.push_back(*watched == before);
  }
  void zoomIn(QPTool*) override { ++zoomIns; }
  void zoomOut(QPTool*) override { ++zoomOuts; }
};

class ShapeToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.initData();
    settings.setForegroundColor(mv::Color(1, 0, 0, 1));
    settings.setBackgroundColor(mv::Color(0, 0, 1, 1));
  }
  // Press at the first point, drag through the rest, release at the last, as the canvas does.
  void drag(QPTool& tool, const std::vector<QPointF>& points, uint64_t flags = 0, bool release = true) {
    tool.setSavedPoint(points.front());
    tool.setFlags(flags);
    tool.performDrawAtPoint(points.front(), &main, &overlay, QPMouseDown);
    for (std::size_t i = 1; i < points.size(); ++i)
      tool.performDrawAtPoint(points[i], &main, &overlay, QPMouseDragged);
    if (release) tool.performDrawAtPoint(points.back(), &main, &overlay, QPMouseUp);
  }
  void fillPicture(Rgba8 p) {
    for (int y = 0; y < main.height(); ++y)
      for (int x = 0; x < main.width(); ++x) main.setPixel(x, y, p);
  }
  KVToolboxController settings;
  mv::Bitmap main{14, 10};
  mv::Bitmap overlay{14, 10};
};

bool isClear(const mv::Bitmap& b) {
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x)
      if (b.pixel(x, y) != Rgba8{}) return false;
  return true;
}

TEST(ShiftConstraint, SnapsToTheNearestOfHorizontalDiagonalAndVertical) {
  struct Case {
    QPointF in, out;
  };
  const Case cases[] = {
      {{30, 10}, {30, 0}},       // 18 degrees: horizontal
      {{30, 20}, {20, 20}},      // 33 degrees: the diagonal of the shorter side
      {{10, 30}, {0, 30}},       // 71 degrees: vertical
      {{-30, -20}, {-20, -20}},  // the diagonal keeps both signs
      {{10, 24}, {10, 10}},      // 67.4 degrees truncates to 67: still diagonal
      {{100, 42}, {100, 0}},     // 22.8 degrees: horizontal
      {{100, 43}, {43, 43}},     // 23.3 degrees: diagonal
      {{0, 0}, {0, 0}},          // no drag stays no drag
      {{0, -15}, {0, -15}},      // straight up is vertical
      {{-12, 0}, {-12, 0}},      // straight left is horizontal
  };
  for (const Case& c : cases) {
    const QPointF got = QPConstrainVector(c.in);
    EXPECT_EQ(got, c.out) << c.in.x() << "," << c.in.y() << " gave " << got.x() << "," << got.y();
    EXPECT_FALSE(std::isnan(got.x()) || std::isnan(got.y()));
  }
}

TEST_F(ShapeToolTest, ShiftLineFromAPressWithoutMovementDrawsADot) {
  QPLineTool line(settings);
  line.setLineWidth(1);
  drag(line, {{5, 5}}, QPModifier::Shift);
  // A dot at the press pixel, and nothing else (no NaN geometry anywhere).
  EXPECT_EQ(main.pixel(5, 5), kRed);
  int painted = 0;
  for (int y = 0; y < main.height(); ++y)
    for (int x = 0; x < main.width(); ++x) painted += main.pixel(x, y) != Rgba8{};
  EXPECT_LE(painted, 2);
}

TEST_F(ShapeToolTest, ShiftLineSnapsToTheAxis) {
  QPLineTool line(settings);
  line.setLineWidth(1);
  drag(line, {{1, 2}, {11, 5}}, QPModifier::Shift);  // 16 degrees: horizontal along row 2
  for (int x = 1; x <= 11; ++x) EXPECT_EQ(main.pixel(x, 2), kRed) << x;
  for (int x = 0; x < 14; ++x) EXPECT_EQ(main.pixel(x, 5), Rgba8{}) << x;
}

// The ring and the interior of the rectangle from pixel (2, 2) to pixel (9, 6).
bool onRing(int x, int y) { return (x == 2 || x == 9 || y == 2 || y == 6) && x >= 2 && x <= 9 && y >= 2 && y <= 6; }
bool inside(int x, int y) { return x >= 3 && x <= 8 && y >= 3 && y <= 5; }

TEST_F(ShapeToolTest, ThinRectangleInEveryFillStylePixelForPixel) {
  struct Style {
    int fillStyle;
    Rgba8 ring, interior;
  };
  // Stroke only: the outline in the front colour. Fill only: the whole shape in
  // the front colour. Fill and stroke: the back colour inside the front outline.
  const Style styles[] = {{0, kRed, Rgba8{}}, {1, kRed, kRed}, {2, kRed, kBlue}};
  for (const Style& s : styles) {
    for (bool reverse : {false, true}) {
      settings.setFillStyle(s.fillStyle);
      QPRectangleTool rect(settings);
      rect.setLineWidth(1);
      main.clear();
      overlay.clear();
      const std::vector<QPointF> points =
          reverse ? std::vector<QPointF>{{9, 6}, {5, 4}, {2, 2}} : std::vector<QPointF>{{2, 2}, {6, 3}, {9, 6}};
      drag(rect, points, 0, /*release=*/false);
      // While dragging only the overlay shows the shape.
      EXPECT_TRUE(isClear(main)) << "style " << s.fillStyle;
      EXPECT_EQ(overlay.pixel(2, 2), s.ring);
      rect.performDrawAtPoint(points.back(), &main, &overlay, QPMouseUp);
      EXPECT_TRUE(isClear(overlay));
      for (int y = 0; y < main.height(); ++y)
        for (int x = 0; x < main.width(); ++x) {
          const Rgba8 want = onRing(x, y) ? s.ring : inside(x, y) ? s.interior : Rgba8{};
          ASSERT_EQ(main.pixel(x, y), want) << "style " << s.fillStyle << (reverse ? " reversed" : "") << " at " << x
                                            << "," << y;
        }
    }
  }
}

TEST_F(ShapeToolTest, OptionAtThePressSwapsTheColoursForTheWholeShape) {
  settings.setFillStyle(2);
  QPRectangleTool rect(settings);
  rect.setLineWidth(1);
  rect.setSavedPoint({2, 2});
  rect.setFlags(QPModifier::Option);
  rect.performDrawAtPoint({2, 2}, &main, &overlay, QPMouseDown);
  rect.setFlags(0);  // released during the drag: the colours stay as chosen
  rect.performDrawAtPoint({9, 6}, &main, &overlay, QPMouseUp);
  EXPECT_EQ(main.pixel(2, 2), kBlue);
  EXPECT_EQ(main.pixel(5, 4), kRed);
}

TEST_F(ShapeToolTest, PreviewsNeverTouchTheMainImageAndTheReleaseSendsOneUndoRequest) {
  fillPicture(kGrey);
  CountingDocument doc;
  doc.watched = &main;
  doc.before = main;
  for (int kind = 0; kind < 4; ++kind) {
    std::unique_ptr<QPTool> tool;
    if (kind == 0) tool = std::make_unique<QPLineTool>(settings);
    if (kind == 1) tool = std::make_unique<QPRectangleTool>(settings);
    if (kind == 2) tool = std::make_unique<QPRoundedRectangleTool>(settings);
    if (kind == 3) tool = std::make_unique<QPEllipseTool>(settings);
    tool->setDocument(&doc);
    main = doc.before;
    const int undoBefore = doc.undo;
    drag(*tool, {{1, 1}, {6, 7}, {12, 8}}, 0, false);
    EXPECT_EQ(main, doc.before) << tool->description().toStdString();
    EXPECT_FALSE(isClear(overlay)) << tool->description().toStdString();
    EXPECT_EQ(doc.undo, undoBefore);
    tool->performDrawAtPoint({12, 8}, &main, &overlay, QPMouseUp);
    EXPECT_EQ(doc.undo, undoBefore + 1);
    EXPECT_NE(main, doc.before) << tool->description().toStdString();
  }
  // The undo request always came while the picture was still as before.
  for (bool untouched : doc.mainUntouchedAtUndo) EXPECT_TRUE(untouched);
}

TEST(RoundedRectangle, RadiiAreAFifthOfTheSideAtMostFifteen) {
  struct Case {
    QPointF a, b;
    bool shift;
    mv::Rect rect;
    double rx, ry;
  };
  const Case cases[] = {
      {{0, 0}, {100, 40}, false, {0, 0, 100, 40}, 15, 8},
      {{100, 40}, {0, 0}, false, {0, 0, 100, 40}, 15, 8},  // dragged backwards: the same shape
      {{10, 10}, {34, 22}, false, {10, 10, 24, 12}, 4, 2},  // 4.8 and 2.4 truncate
      {{0, 0}, {3, 200}, false, {0, 0, 3, 200}, 0, 15},
      {{10, 10}, {60, 30}, true, {10, 10, 20, 20}, 4, 4},     // a square keeps the press corner
      {{50, 50}, {20, 80}, true, {20, 50, 30, 30}, 6, 6},     // b left of a: the square ends at a.x
      {{50, 50}, {10, 10}, true, {10, 10, 40, 40}, 8, 8},
  };
  for (const Case& c : cases) {
    const auto shape = QPRoundedRectangleTool::shapeFor(c.a, c.b, 3.0, c.shift);
    EXPECT_EQ(shape.rect, c.rect);
    EXPECT_EQ(shape.radiusX, c.rx);
    EXPECT_EQ(shape.radiusY, c.ry);
  }
  // A thin line moves both corners half a pixel, the size stays.
  const auto thin = QPRoundedRectangleTool::shapeFor({0, 0}, {100, 40}, 1.0, false);
  EXPECT_EQ(thin.rect, mv::Rect(0.5, 0.5, 100, 40));
  EXPECT_EQ(thin.radiusX, 15);
}

TEST(RectangleGeometry, ShiftMakesASquareTowardsThePointer) {
  EXPECT_EQ(QPRectangleTool::shapeRect({10, 10}, {40, 20}, 4, true), mv::Rect(10, 10, 10, 10));
  EXPECT_EQ(QPRectangleTool::shapeRect({10, 10}, {-20, 30}, 4, true), mv::Rect(10, 10, -20, 20));
  EXPECT_EQ(QPRectangleTool::shapeRect({10, 10}, {10, 30}, 4, true), mv::Rect(10, 10, 0, 0));
  EXPECT_EQ(QPRectangleTool::shapeRect({10, 10}, {40, 20}, 4, false), mv::Rect(10, 10, 30, 10));
}

TEST_F(ShapeToolTest, EllipseShowsFillOptionsLikeTheOtherBoxShapesButTheLineDoesNot) {
  EXPECT_TRUE(QPEllipseTool(settings).shouldShowFillOptions());
  EXPECT_TRUE(QPRectangleTool(settings).shouldShowFillOptions());
  EXPECT_TRUE(QPRoundedRectangleTool(settings).shouldShowFillOptions());
  EXPECT_FALSE(QPLineTool(settings).shouldShowFillOptions());
  EXPECT_FALSE(QPCurveTool(settings).shouldShowFillOptions());
}

TEST_F(ShapeToolTest, CurveTakesThreePressesAndDrawsOnlyAtTheThirdRelease) {
  CountingDocument doc;
  QPCurveTool curve(settings);
  curve.setDocument(&doc);
  curve.setLineWidth(1);
  main = mv::Bitmap(40, 30);
  overlay = mv::Bitmap(40, 30);
  // First press: the end points.
  drag(curve, {{5, 25}, {20, 25}, {35, 25}});
  EXPECT_EQ(curve.numberOfClicks(), 1);
  EXPECT_EQ(curve.beginPoint(), QPointF(5, 25));
  EXPECT_EQ(curve.endPoint(), QPointF(35, 25));
  EXPECT_TRUE(isClear(main));
  EXPECT_EQ(overlay.pixel(20, 25), kRed);  // straight so far
  // Second press: the first control point pulls the curve up.
  drag(curve, {{12, 2}, {10, 0}});
  EXPECT_EQ(curve.numberOfClicks(), 2);
  EXPECT_EQ(curve.controlPoint1(), QPointF(10, 0));
  EXPECT_EQ(overlay.pixel(20, 25), Rgba8{});
  EXPECT_TRUE(isClear(main));
  EXPECT_EQ(doc.undo, 0);
  // Third press: the second control point; the release draws into the picture.
  drag(curve, {{30, 2}, {30, 0}});
  EXPECT_EQ(curve.controlPoint2(), QPointF(30, 0));
  EXPECT_EQ(curve.numberOfClicks(), 0);
  EXPECT_EQ(doc.undo, 1);
  EXPECT_TRUE(isClear(overlay));
  EXPECT_FALSE(isClear(main));
  // The curve is symmetric about x = 20 and bends up to y = 6.5 at the middle
  // (a cubic's midpoint is (P0 + 3 C1 + 3 C2 + P3) / 8).
  int topmost = 100;
  for (int y = 0; y < 30; ++y)
    if (main.pixel(20, y) == kRed) topmost = std::min(topmost, y);
  EXPECT_NEAR(topmost, 6.5, 1.0);
  EXPECT_EQ(main.pixel(5, 25), kRed);
  EXPECT_EQ(main.pixel(35, 25), kRed);
}

TEST_F(ShapeToolTest, SwitchingToolsMidCurveKeepsTheCurveAsPreviewed) {
  CountingDocument doc;
  QPCurveTool curve(settings);
  curve.setDocument(&doc);
  curve.setLineWidth(1);
  drag(curve, {{1, 8}, {12, 8}});
  const mv::Bitmap preview = overlay;
  curve.tieUpLooseEnds();
  EXPECT_EQ(curve.numberOfClicks(), 0);
  EXPECT_EQ(doc.undo, 1);
  EXPECT_EQ(main, preview);
  EXPECT_TRUE(isClear(overlay));
  // With nothing under way it does nothing.
  curve.tieUpLooseEnds();
  EXPECT_EQ(doc.undo, 1);
}

TEST_F(ShapeToolTest, ShiftCurveFirstPressSnapsTheEndPoint) {
  QPCurveTool curve(settings);
  curve.setLineWidth(4);
  drag(curve, {{2, 2}, {12, 3}}, QPModifier::Shift);  // 5.7 degrees: horizontal
  EXPECT_EQ(curve.endPoint(), QPointF(12, 2));
  EXPECT_EQ(curve.controlPoint2(), QPointF(12, 2));
  QPCurveTool other(settings);
  drag(other, {{2, 2}, {2, 2}}, QPModifier::Shift);  // no movement: the end stays at the start
  EXPECT_EQ(other.endPoint(), QPointF(2, 2));
}

// The shape a box tool leaves in a 40 x 40 picture for a drag from a to b.
template <class Tool>
mv::Bitmap boxShape(KVToolboxController& settings, QPointF a, QPointF b, double width) {
  Tool tool(settings);
  tool.setLineWidth(width);
  mv::Bitmap picture(40, 40), overlay(40, 40);
  tool.setSavedPoint(a);
  tool.performDrawAtPoint(a, &picture, &overlay, QPMouseDown);
  tool.performDrawAtPoint(b, &picture, &overlay, QPMouseDragged);
  tool.performDrawAtPoint(b, &picture, &overlay, QPMouseUp);
  return picture;
}

TEST_F(ShapeToolTest, EveryBoxShapeDraggedBackwardsCoversTheSamePixels) {
  for (int style : {0, 1, 2})
    for (double width : {1.0, 3.0}) {
      settings.setFillStyle(style);
      const QPointF a(5, 6), b(30, 25);
      const mv::Bitmap rect = boxShape<QPRectangleTool>(settings, a, b, width);
      EXPECT_FALSE(isClear(rect));
      EXPECT_EQ(rect, boxShape<QPRectangleTool>(settings, b, a, width)) << style << " " << width;
      EXPECT_EQ(boxShape<QPEllipseTool>(settings, a, b, width), boxShape<QPEllipseTool>(settings, b, a, width))
          << style << " " << width;
      EXPECT_EQ(boxShape<QPRoundedRectangleTool>(settings, a, b, width),
                boxShape<QPRoundedRectangleTool>(settings, b, a, width))
          << style << " " << width;
    }
}

}  // namespace
