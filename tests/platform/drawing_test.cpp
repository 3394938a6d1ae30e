/*
 * Paints small shapes into tiny bitmaps and reads pixels back, which pins buffer layout,
 * compositing, stroking and filling to concrete bytes. A Bitmap holds the pixels, and a
 * BitmapContext opened on it in an inner block paints them; pixels are read only once that block
 * has destroyed the context. Expected colours are the mark constants, whose colour and byte forms
 * the last test checks against each other.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "BezierPath.h"
#include "Bitmap.h"
#include "BitmapContext.h"
#include "Color.h"

namespace {

using mv::Rgba8;

TEST(Bitmap, NewBitmapIsTransparentTopRowFirstAndCopiesAreDeep) {
  mv::Bitmap b(3, 2);
  EXPECT_EQ(b.width(), 3);
  EXPECT_EQ(b.height(), 2);
  EXPECT_EQ(b.bytesPerRow(), 12);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b.pixel(x, y), Rgba8{});
  b.setPixel(2, 0, Rgba8{1, 2, 3, 4});
  // Pixel (2, 0) starts at byte 2 * 4 = 8 with red and ends at byte 11 with alpha.
  EXPECT_EQ(b.bytes()[8], 1);  // row 0 is the first row in memory
  EXPECT_EQ(b.bytes()[11], 4);
  mv::Bitmap copy = b;
  copy.setPixel(2, 0, Rgba8{9, 9, 9, 9});
  EXPECT_EQ(b.pixel(2, 0), (Rgba8{1, 2, 3, 4}));
  EXPECT_EQ(b.view().format(), QImage::Format_RGBA8888_Premultiplied);
}

TEST(Bitmap, PaintingThroughTheContextLandsInOurBuffer) {
  mv::Bitmap b(4, 4);
  // QImage shares its data implicitly, and painting on a shared one detaches it first; the strokes
  // would then land in a private copy and b would stay clear.
  QImage held = b.view();  // someone holding a view must not divert painting
  {
    mv::BitmapContext ctx(b);
    ctx.setCompositing(mv::Compositing::Copy);
    ctx.fillRect(mv::Rect(1, 1, 2, 2), mv::kRemoveMarkColor);
  }
  EXPECT_EQ(b.pixel(1, 1), mv::kRemoveMarkBytes);
  EXPECT_EQ(b.pixel(0, 0), Rgba8{});
}

TEST(BitmapContext, CopyReplacesAlphaIncludedAndSourceOverBlends) {
  mv::Bitmap target(2, 1);
  // An opaque backdrop tells the modes apart: Copy must lower alpha to the mark's own, while
  // SourceOver must keep 255.
  target.fill(Rgba8{0, 0, 255, 255});
  {
    mv::BitmapContext ctx(target);
    ctx.setCompositing(mv::Compositing::Copy);
    ctx.fillRect(mv::Rect(0, 0, 1, 1), mv::kRemoveMarkColor);
    ctx.setCompositing(mv::Compositing::SourceOver);
    ctx.fillRect(mv::Rect(1, 0, 1, 1), mv::kRemoveMarkColor);
  }
  EXPECT_EQ(target.pixel(0, 0), mv::kRemoveMarkBytes);
  // Over opaque blue: 166 red plus blue * (1 - 166/255) = 89.
  const Rgba8 over = target.pixel(1, 0);
  EXPECT_NEAR(over.r, 166, 1);
  EXPECT_EQ(over.g, 0);
  EXPECT_NEAR(over.b, 89, 1);
  EXPECT_EQ(over.a, 255);
}

TEST(BitmapContext, ZeroLengthStrokeIsADotOfTheLineWidth) {
  // This default is static, so it outlasts the test; it is set before the path is created.
  mv::BezierPath::setDefaultLineCapStyle(Qt::RoundCap);
  mv::Bitmap b(100, 100);
  mv::BezierPath path;
  path.setLineWidth(18);
  path.moveTo({50, 50});
  // A segment without length has no direction, so only its round caps give it area: a disc of
  // radius 18 / 2 = 9.
  path.lineTo({50, 50});
  {
    mv::BitmapContext ctx(b);
    ctx.setCompositing(mv::Compositing::Copy);
    ctx.strokePath(path, mv::kRemoveMarkColor);
  }
  // Pixels whose whole square lies within 9 of (50, 50) are full; those beyond untouched.
  int full = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      // Distance from the centre to the pixel's farthest corner; near is that to its closest
      // point. Pixel (58, 50) has far 9.06 and near 8, so it straddles the edge and neither check
      // applies.
      const double far = std::hypot(std::max(std::abs(x - 50.0), std::abs(x + 1 - 50.0)),
                                    std::max(std::abs(y - 50.0), std::abs(y + 1 - 50.0)));
      const double near = std::hypot(std::max(0.0, std::max(50.0 - (x + 1), x - 50.0)),
                                     std::max(0.0, std::max(50.0 - (y + 1), y - 50.0)));
      const Rgba8 p = b.pixel(x, y);
      if (far <= 9.0) {
        EXPECT_EQ(p, mv::kRemoveMarkBytes) << x << "," << y;
        ++full;
      }
      if (near >= 9.0) {
        EXPECT_EQ(p, Rgba8{}) << x << "," << y;
      }
    }
  }
  // Keeps the loop from passing with nothing checked; the disc's area is about 254 pixels.
  EXPECT_GT(full, 200);
}

TEST(BitmapContext, WidthZeroOrBelowStillStrokesOnePixel) {
  // NaN compares false with everything, so a plain "width <= 0" test would miss it.
  for (double width : {0.0, -2.0, std::nan("")}) {
    mv::Bitmap b(30, 10);
    mv::BezierPath path;
    path.setLineWidth(width);
    path.setLineCapStyle(Qt::FlatCap);
    // y = 5.5 is the middle of pixel row 5, so a one-pixel line covers just that row.
    path.moveTo({10, 5.5});
    path.lineTo({20, 5.5});
    {
      mv::BitmapContext ctx(b);
      ctx.setAntialiasing(false);
      ctx.setCompositing(mv::Compositing::Copy);
      ctx.strokePath(path, mv::kRemoveMarkColor);
    }
    EXPECT_EQ(b.pixel(15, 5), mv::kRemoveMarkBytes) << width;
    EXPECT_EQ(b.pixel(15, 3), Rgba8{}) << width;
    EXPECT_EQ(b.pixel(15, 7), Rgba8{}) << width;
  }
}

TEST(BitmapContext, EvenOddFillLeavesAPentagramsCentreEmpty) {
  mv::Bitmap b(100, 100);
  mv::BezierPath star;
  star.setWindingRule(Qt::OddEvenFill);
  for (int k = 0; k < 5; ++k) {
    // Steps of 144 degrees from -90, which is the top because y grows downwards: k = 0 gives (50,
    // 5).
    const double a = -M_PI / 2 + k * 4 * M_PI / 5;  // every second vertex of a pentagon
    const QPointF p(50 + 45 * std::cos(a), 50 + 45 * std::sin(a));
    if (k == 0) {
      star.moveTo(p);
    } else {
      star.lineTo(p);
    }
  }
  star.closePath();
  {
    mv::BitmapContext ctx(b);
    ctx.fillPath(star, mv::kProtectMarkColor);
  }
  EXPECT_EQ(b.pixel(50, 50), Rgba8{});                  // inner pentagon: crossed twice
  EXPECT_EQ(b.pixel(50, 12), mv::kProtectMarkBytes);    // the top point
  star.setWindingRule(Qt::WindingFill);
  {
    mv::BitmapContext ctx(b);
    ctx.fillPath(star, mv::kProtectMarkColor);
  }
  // The outline winds twice round the centre in the same direction, so the nonzero rule fills it.
  EXPECT_NE(b.pixel(50, 50), Rgba8{});
}

TEST(BitmapContext, WithoutAntialiasingEveryPixelIsAllOrNothing) {
  mv::Bitmap b(60, 60);
  mv::BezierPath path;
  path.setLineWidth(7);
  path.setLineCapStyle(Qt::RoundCap);
  // The slant and fractional ends make edges cut through pixels, where antialiasing would leave
  // intermediate values.
  path.moveTo({3.5, 5.2});
  path.lineTo({55.3, 49.9});
  {
    mv::BitmapContext ctx(b);
    ctx.setAntialiasing(false);
    ctx.setCompositing(mv::Compositing::Copy);
    ctx.strokePath(path, mv::kRemoveMarkColor);
  }
  int marked = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) {
      const Rgba8 p = b.pixel(x, y);
      ASSERT_TRUE(p == Rgba8{} || p == mv::kRemoveMarkBytes) << x << "," << y;
      marked += p == mv::kRemoveMarkBytes;
    }
  // The stroke is about 68 long and 7 wide, some 480 pixels, so a blank bitmap cannot pass.
  EXPECT_GT(marked, 300);
}

TEST(BezierPath, BoundsOfALonePointAndOfSegments) {
  mv::BezierPath p;
  EXPECT_EQ(p.bounds(), mv::Rect::zero());
  p.moveTo({5, 5});
  p.lineTo({5, 5});
  // A lone point keeps its position with zero size, unlike the empty path above.
  EXPECT_EQ(p.bounds(), mv::Rect(5, 5, 0, 0));
  p.moveTo({5, 5});
  p.lineTo({15, 5});
  EXPECT_EQ(p.bounds(), mv::Rect(5, 5, 10, 0));
  // The second moveTo opens a new subpath of length 10, so only the first one counts.
  EXPECT_EQ(p.zeroLengthSubpathPoints().size(), 1u);
}

TEST(Color, MarkColoursGiveTheirBytes) {
  EXPECT_EQ(mv::kRemoveMarkColor.premultiplied(), mv::kRemoveMarkBytes);
  EXPECT_EQ(mv::kProtectMarkColor.premultiplied(), mv::kProtectMarkBytes);
}

}  // namespace
