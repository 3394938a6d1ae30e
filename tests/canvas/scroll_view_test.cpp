/*
 * Checks zooming and scrolling twice: as plain arithmetic on QPClipGeometry, then through a real
 * scroll view holding a clip view and the canvas. Bounds are in picture units and frames in screen
 * pixels, so the visible size is the frame divided by the zoom factor. A zoom or resize first
 * settles the clip view's bounds origin; canvas position and scroll bars follow from it. Widget
 * tests that change the layout process pending events before reading sizes or pixels.
 */
#include <gtest/gtest.h>

#include <QScrollBar>
#include <cmath>
#include <QTest>

#include "KVToolboxController.h"
#include "QPClipGeometry.h"
#include "QPImageDataSource.h"
#include "QPPaintView.h"
#include "QPScrollViews.h"
#include "QPToolbox.h"

namespace {

// Fills the fields directly instead of using the setters, so the given origin is kept even where
// the constraint would move it. The visible size must match the scale: a 400 x 300 frame at 2
// shows 200 x 150.
QPClipGeometry geometry(QSizeF doc, QSizeF frame, double scale, QPointF origin) {
  QPClipGeometry g;
  g.documentSize = doc;
  g.frameSize = frame;
  g.scaleFactor = scale;
  g.boundsSize = QSizeF(frame.width() / scale, frame.height() / scale);
  g.boundsOrigin = origin;
  return g;
}

TEST(QPClipGeometry, ScrollConstraint) {
  struct Case {
    QSizeF doc, visible;
    QPointF proposed, expected;
  };
  // Each axis is treated on its own. If the picture is smaller, the origin is half the difference,
  // (300 - 400) / 2 = -50, whatever was proposed; otherwise the proposal is limited to 0 up to
  // picture minus visible, so 650 becomes 1000 - 400 = 600. Results are whole numbers.
  const Case cases[] = {
      // a smaller picture is centred and cannot be scrolled
      {{300, 200}, {400, 300}, {0, 0}, {-50, -50}},
      {{300, 200}, {400, 300}, {80, -70}, {-50, -50}},
      // a larger one scrolls only as far as its edges
      {{1000, 800}, {400, 300}, {-20, 900}, {0, 500}},
      {{1000, 800}, {400, 300}, {650, 120.4}, {600, 120}},
      {{1000, 800}, {400, 300}, {10.5, -0.5}, {11, 0}},  // halves away from zero
      // a centring offset of -12.5 becomes -13
      {{375, 300}, {400, 300}, {0, 0}, {-13, 0}},
      // one axis centred, the other scrolling
      {{300, 800}, {400, 300}, {33, 33}, {-50, 33}},
  };
  for (const Case& c : cases) {
    const QPClipGeometry g = geometry(c.doc, c.visible, 1.0, {});
    EXPECT_EQ(g.constrainScrollPoint(c.proposed), c.expected) << c.proposed.x() << "," << c.proposed.y();
  }
}

TEST(QPClipGeometry, ZoomKeepsTheVisibleCentre) {
  struct Case {
    double from, to;
    QPointF origin;
    QSizeF bounds;
    QPointF expected;
  };
  // The origin moves by half the change in visible size and is then constrained. From 1 to 2 the
  // width drops from 400 to 200, so x goes from 100 to 200 and the centre stays at 300. From 1 to
  // 0.5 the same rule gives -100, which is limited to 0.
  const Case cases[] = {
      {1, 2, {100, 50}, {200, 150}, {200, 125}},
      {1, 0.5, {100, 50}, {800, 600}, {0, 0}},      // the whole width fits: centred to 100, clamped
      {2, 2, {37, 11}, {200, 150}, {37, 11}},       // the same factor changes nothing
      {1, 4, {600, 500}, {100, 75}, {750, 613}},    // 600 + 150, 500 + 112.5 rounded up
  };
  for (const Case& c : cases) {
    QPClipGeometry g = geometry({1000, 800}, {400, 300}, c.from, c.origin);
    g.setScaleFactor(c.to);
    EXPECT_EQ(g.boundsSize, c.bounds) << c.from << "->" << c.to;
    EXPECT_EQ(g.boundsOrigin, c.expected) << c.from << "->" << c.to;
  }
}

TEST(QPClipGeometry, ConstraintHoldsAgainAfterTheVisibleAreaChanges) {
  // Each setter below starts from the origin the one before it left. With an 800 x 600 frame the
  // furthest origin is (1000 - 800, 800 - 600) = (200, 200), and at 1200 x 900 centring gives -200
  // / 2 and -100 / 2.
  QPClipGeometry g = geometry({1000, 800}, {400, 300}, 1.0, {600, 500});
  g.setFrameSize({800, 600});
  EXPECT_EQ(g.boundsOrigin, QPointF(200, 200));
  g.setFrameSize({1200, 900});  // now larger than the picture: centred
  EXPECT_EQ(g.boundsOrigin, QPointF(-100, -50));
  g.setDocumentSize({3000, 3000});
  EXPECT_EQ(g.boundsOrigin, QPointF(0, 0));
}

TEST(QPClipGeometry, ZoomAtAPointCentresOnIt) {
  QPClipGeometry g = geometry({1000, 800}, {400, 300}, 1.0, {0, 0});
  g.setScaleFactorAtPoint(2.0, {500, 400});
  // At zoom 2 the visible area is 200 x 150, so centring on (500, 400) puts the origin at 500 -
  // 100 and 400 - 75.
  EXPECT_EQ(g.boundsOrigin, QPointF(400, 325));
}

class ScrollViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.initData();
    settings.setCursorScaleFactor(1.0f);
    // Without scroll bars the visible area is exactly 400 x 300 in any style, which the fixed
    // numbers in the tests depend on.
    scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll.resize(400, 300);
    scroll.setDocumentView(view);
    scroll.show();
    view->preparePaintView(&model, std::make_shared<QPToolbox>(static_cast<mv::UndoSink*>(nullptr), settings));
  }
  KVToolboxController settings;
  QPImageDataSource model{QSizeF(1000, 800)};
  QPScalingScrollView scroll;
  // Created without a parent; setDocumentView puts it under the clip view, so it is deleted with
  // scroll. That happens before the picture and the settings declared above are destroyed.
  QPPaintView* view = new QPPaintView;
};

TEST_F(ScrollViewTest, ZoomScalesTheCanvasAndKeepsTheCentre) {
  QPCenteringClipView* clip = scroll.contentView();
  ASSERT_EQ(clip->size(), QSize(400, 300));
  clip->setBoundsOrigin({100, 50});
  int notices = 0;
  QObject::connect(clip, &QPCenteringClipView::boundsChanged, [&] { ++notices; });
  scroll.setScaleFactor(2.0, false);
  EXPECT_EQ(scroll.scaleFactor(), 2.0);
  EXPECT_EQ(view->scaleFactor(), 2.0);
  EXPECT_EQ(clip->bounds(), mv::Rect(200, 125, 200, 150));
  EXPECT_GT(notices, 0);
  // The canvas is moved by minus the origin in screen pixels: -200 * 2 and -125 * 2. Its size is
  // the picture's times 2.
  EXPECT_EQ(view->geometry(), QRect(-400, -250, 2000, 1600));
  notices = 0;
  scroll.setScaleFactor(2.0, false);  // unchanged factor: nothing at all
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(clip->bounds(), mv::Rect(200, 125, 200, 150));
  // A press on the zoomed canvas lands on the picture pixel under the pointer.
  settings.setCurrentTool("Brush");
  settings.setForegroundColor(mv::kRemoveMarkColor);
  // Clip point (100, 100) is canvas point (500, 350) because the canvas starts at (-400, -250).
  // Halved by the zoom, that is picture pixel (250, 175).
  QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, view->mapFrom(clip, QPoint(100, 100)));
  EXPECT_EQ(model.maskImage().pixel(250, 175), mv::kRemoveMarkBytes);  // 200 + 100/2, 125 + 100/2
}

TEST_F(ScrollViewTest, SmallPictureIsCentredAndResizingReappliesTheConstraint) {
  QPImageDataSource small(QSizeF(300, 200));
  view->preparePaintView(&small, nullptr);
  QPCenteringClipView* clip = scroll.contentView();
  EXPECT_EQ(clip->bounds().origin(), QPointF(-50, -50));
  // The negative origin turns into a margin: the canvas starts 50 pixels inside the clip view on
  // both axes.
  EXPECT_EQ(view->geometry(), QRect(50, 50, 300, 200));
  clip->setBoundsOrigin({30, 30});  // cannot be scrolled
  EXPECT_EQ(clip->bounds().origin(), QPointF(-50, -50));

  view->preparePaintView(&model, nullptr);
  clip->setBoundsOrigin({600, 500});
  EXPECT_EQ(clip->bounds().origin(), QPointF(600, 500));
  scroll.resize(800, 600);
  // Lets pending resize and layout events through, so that the clip view has its new size before
  // it is read.
  QApplication::processEvents();
  EXPECT_EQ(clip->size(), QSize(800, 600));
  EXPECT_EQ(clip->bounds().origin(), QPointF(200, 200));
}

TEST_F(ScrollViewTest, ShowsThePictureCentredOnTheDarkBackgroundInHardPixels) {
  QPImageDataSource small(QSizeF(100, 50));
  // Red grows with x and green with y, so the colour names the picture pixel and a shifted image
  // cannot pass. The largest values, 198 and 196, still fit into a byte.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) small.mainImage().setPixel(x, y, mv::Rgba8{uint8_t(2 * x), uint8_t(4 * y), 0, 255});
  small.maskImage().setPixel(10, 10, mv::kRemoveMarkBytes);
  view->preparePaintView(&small, nullptr);
  scroll.setScaleFactor(2.0);
  // 200 x 100 on screen inside 400 x 300: top-left corner at (100, 100).
  QPCenteringClipView* clip = scroll.contentView();
  EXPECT_EQ(clip->bounds().origin(), QPointF(-50, -50));
  const QImage shot = clip->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(shot.pixel(50, 50), qRgb(35, 35, 35));
  EXPECT_EQ(shot.pixel(100 + 2 * 30, 100 + 2 * 7), qRgb(60, 28, 0));
  // The opposite corner of the 2 x 2 block must have the identical colour; smoothing between
  // neighbours would change it.
  EXPECT_EQ(shot.pixel(100 + 2 * 30 + 1, 100 + 2 * 7 + 1), qRgb(60, 28, 0));  // same picture pixel
  // The mark shows over the picture (source over): red grows, green and blue shrink.
  const QRgb marked = shot.pixel(100 + 2 * 10, 100 + 2 * 10);
  // Unmarked, this pixel would be red 20 and green 40. Asking for green below 20 means the mark
  // has to hide more than half of the picture.
  EXPECT_GT(qRed(marked), 20);
  EXPECT_LT(qGreen(marked), 40 / 2);
}

TEST_F(ScrollViewTest, ScrollBarsFollowTheClipViewAndDriveIt) {
  scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QApplication::processEvents();
  QPCenteringClipView* clip = scroll.contentView();
  // Read after the layout has settled, because the thickness of the scroll bars depends on the
  // style.
  const QSize visible = clip->size();
  EXPECT_EQ(scroll.horizontalScrollBar()->maximum(), 1000 - visible.width());
  // First the bar moves the clip view, then the clip view moves both bars. At zoom 1 bar values
  // and picture units are the same.
  scroll.horizontalScrollBar()->setValue(120);
  EXPECT_EQ(clip->bounds().x, 120);
  clip->scrollToPoint({300, 40});
  EXPECT_EQ(scroll.horizontalScrollBar()->value(), 300);
  EXPECT_EQ(scroll.verticalScrollBar()->value(), 40);
}

TEST_F(ScrollViewTest, FittedPictureOvershootingByAFractionGetsNoScrollRange) {
  QPImageDataSource tall(QSizeF(300, 2000));
  view->preparePaintView(&tall, nullptr);
  const double fit = double(float(300.0 / 2000.0));  // single precision: 2000 * fit is a little over 300
  // Guards the premise of the test: if the product were exactly 300, the case of a fraction of a
  // pixel too much would not be tried. A range rounded up from it would let a fitted picture
  // scroll by one pixel.
  ASSERT_GT(2000 * fit, 300.0);
  scroll.setScaleFactor(fit);
  EXPECT_EQ(scroll.verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(scroll.horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(scroll.contentView()->bounds().y, 0);
  scroll.setScaleFactor(0.3);  // now really taller than the view
  // At 0.3 the 300 pixel high view shows 1000 picture units, which leaves 1000 hidden, or 300
  // screen pixels of range. Rounding keeps a product slightly below 300 from being cut to 299.
  EXPECT_EQ(scroll.verticalScrollBar()->maximum(), int(std::lround((2000 - 1000) * 0.3)));
}

TEST_F(ScrollViewTest, ReplacingTheClipViewKeepsTheCanvas) {
  auto* clip = new QPCenteringClipView;
  scroll.setContentView(clip);
  EXPECT_EQ(scroll.contentView(), clip);
  EXPECT_EQ(clip->documentView(), view);
  // Qt deletes a widget's children along with it, so the canvas must belong to the new clip view
  // and no longer to the old one.
  EXPECT_EQ(view->parentWidget(), clip);
  EXPECT_EQ(clip->documentSize(), QSizeF(1000, 800));
}

TEST_F(ScrollViewTest, BackgroundPatternIsTiledToTheDocumentSize) {
  QPCenteringClipView* clip = scroll.contentView();
  EXPECT_FALSE(clip->bgImage());  // no pattern: the plain dark grey
  QPImageDataSource small(QSizeF(5, 3));
  view->preparePaintView(&small, nullptr);
  mv::Bitmap tile(2, 2);
  const mv::Rgba8 blue{0, 0, 255, 255};
  // Only one corner of the tile is coloured, so blue marks where each tile begins. A 5 x 3
  // document is no multiple of 2 x 2, so the last column and row hold cut tiles.
  tile.setPixel(0, 0, blue);
  clip->setBgImagePattern(tile);
  ASSERT_TRUE(clip->bgImage());
  EXPECT_EQ(clip->bgImage()->size(), QSize(5, 3));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(clip->bgImage()->pixel(x, y), (x % 2 == 0 && y % 2 == 0) ? blue : mv::Rgba8{}) << x << "," << y;
  // Another document size: the tiles are laid again at the new size.
  QPImageDataSource other(QSizeF(7, 4));
  view->preparePaintView(&other, nullptr);
  ASSERT_TRUE(clip->bgImage());
  EXPECT_EQ(clip->bgImage()->size(), QSize(7, 4));
  // Column 6 did not exist in the 5 pixel wide image, so blue here proves that new tiles were laid
  // and the old image was not just kept.
  EXPECT_EQ(clip->bgImage()->pixel(6, 2), blue);
}

TEST_F(ScrollViewTest, GridShowsOnlyAboveZoomTwoAndOnlyInside) {
  QPImageDataSource small(QSizeF(4, 3));
  // Opaque black underneath, so a white pixel can come only from the grid.
  small.mainImage().fill(mv::Rgba8{0, 0, 0, 255});
  view->preparePaintView(&small, nullptr);
  view->setShowsGrid(true);
  view->setGridColor(QColor(255, 255, 255));
  // Returns the columns that are white from top to bottom. Horizontal grid lines whiten only
  // single pixels of the other columns, so those do not count.
  auto whiteColumns = [&](double scale) {
    scroll.setScaleFactor(scale);
    QApplication::processEvents();
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shot.size(), QSize(int(4 * scale), int(3 * scale)));
    std::vector<int> columns;
    for (int x = 0; x < shot.width(); ++x) {
      int white = 0;
      for (int y = 0; y < shot.height(); ++y) white += shot.pixel(x, y) == qRgb(255, 255, 255);
      if (white == shot.height()) columns.push_back(x);
    }
    return columns;
  };
  EXPECT_EQ(whiteColumns(2.0), std::vector<int>{});
  // Zoom 3: lines one screen pixel wide at canvas x = 1, 2, 3, none on the edges.
  EXPECT_EQ(whiteColumns(3.0), (std::vector<int>{3, 6, 9}));
  view->setShowsGrid(false);
  // Zoom 4 is high enough for a grid, so the empty result comes from the switch alone.
  EXPECT_EQ(whiteColumns(4.0), std::vector<int>{});
}

}  // namespace
