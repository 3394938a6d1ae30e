/*
 * Checks the bitmap helpers of QPImageTools and the focus functions on pictures small enough to
 * work out the result by hand. A test builds a bitmap, runs a helper that changes it in place or
 * returns a new one, and compares pixels inside and outside the affected area. Colour bytes are
 * premultiplied by alpha, which explains the values expected after blending and inverting. The
 * focus test relies on shared state, the current context, and has to leave it null again.
 */
#include <gtest/gtest.h>

#include "ProgrammingError.h"
#include "QPImageTools.h"

namespace {

using mv::Rgba8;

// Stores each pixel's own coordinates in red and green, so a misplaced pixel shows where it came
// from. They stay distinct up to 256 per side, as uint8_t wraps after 255.
mv::Bitmap numbered(int w, int h) {
  mv::Bitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.setPixel(x, y, Rgba8{uint8_t(x), uint8_t(y), 0, 255});
  return b;
}

TEST(QPImageTools, CreationTruncatesTheSizeAndClears) {
  // Rounding would give 11 columns here; truncation gives 10.
  const mv::Bitmap b = QPImageTools::initImageRep(10.9, 4.2);
  EXPECT_EQ(b.size(), QSize(10, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(b.pixel(x, y), Rgba8{});
  EXPECT_TRUE(QPImageTools::initImageRep(-3, 5).isNull());
}

TEST(QPImageTools, ClearingARectangleTouchesOnlyIt) {
  mv::Bitmap b(4, 4);
  b.fill(mv::kRemoveMarkBytes);
  // Covers columns and rows 1 to 2, so (3, 2) is the first pixel past the right edge.
  QPImageTools::clearImage(&b, mv::Rect(1, 1, 2, 2));
  EXPECT_EQ(b.pixel(1, 1), Rgba8{});
  EXPECT_EQ(b.pixel(2, 2), Rgba8{});
  EXPECT_EQ(b.pixel(0, 0), mv::kRemoveMarkBytes);
  EXPECT_EQ(b.pixel(3, 2), mv::kRemoveMarkBytes);
  QPImageTools::clearImage(&b);
  EXPECT_EQ(b.pixel(0, 0), Rgba8{});
  QPImageTools::clearImage(nullptr);  // no overlay: nothing happens
}

TEST(QPImageTools, CopyReplacesHalfTransparentPixelsAndSourceOverBlends) {
  mv::Bitmap source(2, 2);
  source.fill(Rgba8{0, 100, 0, 100});  // half-transparent green
  mv::Bitmap copy(3, 3), over(3, 3);
  copy.fill(Rgba8{200, 0, 0, 255});
  over.fill(Rgba8{200, 0, 0, 255});
  QPImageTools::drawToImage(copy, source, QPointF(1, 1), false);
  QPImageTools::drawToImage(over, source, QPointF(1, 1), true);
  EXPECT_EQ(copy.pixel(1, 1), (Rgba8{0, 100, 0, 100}));
  EXPECT_EQ(copy.pixel(2, 2), (Rgba8{0, 100, 0, 100}));
  EXPECT_EQ(copy.pixel(0, 0), (Rgba8{200, 0, 0, 255}));  // outside the source's rectangle
  const Rgba8 blended = over.pixel(1, 1);                  // 100 + 200 * 155/255 = 122 red
  // 200 * 155 / 255 is 121.57, so the tolerance of 1 leaves the rounding open. Green and alpha
  // come out whole: 100 + 0 and 100 + 155.
  EXPECT_NEAR(blended.r, 122, 1);
  EXPECT_EQ(blended.g, 100);
  EXPECT_EQ(blended.a, 255);
}

TEST(QPImageTools, FlipsMirrorRowsOrColumnsAndTwiceIsIdentity) {
  const mv::Bitmap original = numbered(5, 3);
  mv::Bitmap b = original;
  QPImageTools::flipImageVertical(b);
  EXPECT_EQ(b.pixel(4, 0), original.pixel(4, 2));
  EXPECT_EQ(b.pixel(1, 1), original.pixel(1, 1));
  QPImageTools::flipImageVertical(b);
  EXPECT_EQ(b, original);
  QPImageTools::flipImageHorizontal(b);
  EXPECT_EQ(b.pixel(0, 2), original.pixel(4, 2));
  QPImageTools::flipImageHorizontal(b);
  EXPECT_EQ(b, original);
  mv::Bitmap row = numbered(6, 1);
  QPImageTools::flipImageVertical(row);
  EXPECT_EQ(row, numbered(6, 1));
}

TEST(QPImageTools, CropTakesTheAreaAndRefusesBadRectangles) {
  const mv::Bitmap b = numbered(10, 10);
  const mv::Bitmap c = QPImageTools::cropImage(b, mv::Rect(2, 3, 4, 5));
  EXPECT_EQ(c.size(), QSize(4, 5));
  EXPECT_EQ(c.pixel(0, 0), b.pixel(2, 3));
  EXPECT_EQ(c.pixel(3, 4), b.pixel(5, 7));
  struct Bad {
    mv::Rect r;
    const char* text;
  };
  // The origin is tested before any truncation: -0.5 would become 0 and pass.
  const Bad bad[] = {{{-1, 0, 4, 4}, "We can't crop to a less-than-zero origin!"},
                     {{0, -0.5, 4, 4}, "We can't crop to a less-than-zero origin!"},
                     {{0, 0, 0, 4}, "We can't crop to a non-positive width or height!"},
                     {{0, 0, 4, -2}, "We can't crop to a non-positive width or height!"}};
  for (const Bad& x : bad) {
    try {
      QPImageTools::cropImage(b, x.r);
      ADD_FAILURE() << "no assertion for " << x.r;
    } catch (const mv::ProgrammingError& e) {
      EXPECT_EQ(e.text(), x.text);
      EXPECT_EQ(e.file(), "Source/QPImageTools");
    }
  }
}

TEST(QPImageTools, FileTypeNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"PNG", "png"}, {"JPEG", "jpg"}, {"Tiff", "tif"}, {"jpeg2000", ""}, {"bmp", "bmp"}, {"GIF", "gif"}, {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(QPImageTools::convertFileType(in), QString(out)) << in;
}

TEST(QPImageTools, ColoursCompareAtEightBitPrecision) {
  struct Case {
    mv::Color a, b;
    bool equal;
  };
  // Components are rounded to the nearest of 255 steps: 0.65 * 255 = 165.75 and 0.651 * 255 =
  // 166.005 both give 166, while 0.655 * 255 = 167.025 gives 167. Truncation would split the first
  // pair into 165 and 166.
  const Case cases[] = {{{1, 0, 0, 0.65}, {1, 0, 0, 0.651}, true},   // both alphas 166
                        {{1, 0, 0, 0.65}, {1, 0, 0, 0.655}, false},  // 166 and 167
                        {{0, 1, 0, 0.65}, {1, 0, 0, 0.65}, false},
                        {{0.5, 0.5, 0.5, 1}, {0.501, 0.5, 0.5, 1}, true}};
  for (const Case& c : cases) EXPECT_EQ(QPImageTools::colorIsEqualToColor(c.a, c.b), c.equal) << c.a << c.b;
}

TEST(QPImageTools, StripClearsExactlyTheColour) {
  mv::Bitmap b(3, 1);
  b.setPixel(0, 0, Rgba8{255, 255, 255, 255});
  // One step off in a single channel is enough to be kept, as the match has no tolerance.
  b.setPixel(1, 0, Rgba8{254, 255, 255, 255});
  b.setPixel(2, 0, Rgba8{7, 8, 9, 0});
  mv::Bitmap white = b;
  QPImageTools::stripImage(white, mv::Color(1, 1, 1, 1));
  EXPECT_EQ(white.pixel(0, 0), Rgba8{});
  EXPECT_EQ(white.pixel(1, 0), (Rgba8{254, 255, 255, 255}));
  EXPECT_EQ(white.pixel(2, 0), (Rgba8{7, 8, 9, 0}));
  mv::Bitmap clear = b;
  QPImageTools::stripImage(clear, mv::Color(1, 1, 1, 0));  // transparent colour: every alpha-0 pixel
  EXPECT_EQ(clear.pixel(2, 0), Rgba8{});
  EXPECT_EQ(clear.pixel(0, 0), (Rgba8{255, 255, 255, 255}));
}

TEST(QPImageTools, InvertKeepsAlphaAndMonochromeThresholdsAtHalf) {
  mv::Bitmap b(2, 1);
  b.setPixel(0, 0, Rgba8{255, 0, 51, 255});
  b.setPixel(1, 0, Rgba8{100, 0, 0, 100});  // straight (255, 0, 0) at alpha 100
  // On premultiplied bytes a channel c becomes alpha - c: 51 turns into 255 - 51 = 204, and at
  // alpha 100 the red 100 turns into 0. Using 255 - c there would give 155, a colour above its
  // alpha.
  QPImageTools::invertImage(b);
  EXPECT_EQ(b.pixel(0, 0), (Rgba8{0, 255, 204, 255}));
  EXPECT_EQ(b.pixel(1, 0), (Rgba8{0, 100, 100, 100}));

  mv::Bitmap g(10, 1);
  // 127 and 129 stand on either side of the threshold, and ten pixels make the row spill into a
  // second byte.
  const uint8_t greys[10] = {0, 127, 120, 129, 200, 255, 10, 255, 129, 0};
  for (int x = 0; x < 10; ++x) g.setPixel(x, 0, Rgba8{greys[x], greys[x], greys[x], 255});
  const QPMonochromeImage m = QPImageTools::createMonochromeImage(g);
  ASSERT_EQ(m.bits.size(), 2u);  // a final incomplete byte as well
  const bool expected[10] = {false, false, false, true, true, true, false, true, true, false};
  for (int x = 0; x < 10; ++x) EXPECT_EQ(m.bit(x, 0), expected[x]) << x;
}

TEST(QPImageTools, FocusBracketsNest) {
  mv::Bitmap a(2, 2), b(2, 2);
  EXPECT_EQ(QPCurrentContext(), nullptr);
  QPLockFocus(a);
  mv::BitmapContext* outer = QPCurrentContext();
  ASSERT_NE(outer, nullptr);
  QPLockFocus(b);
  // Lands in b, the innermost focus; a stays clear although its own bracket is still open.
  QPCurrentContext()->fillRect(mv::Rect(0, 0, 1, 1), mv::Color(0, 0, 0, 1));
  QPUnlockFocus(b);
  EXPECT_EQ(QPCurrentContext(), outer);
  QPUnlockFocus(a);
  EXPECT_EQ(QPCurrentContext(), nullptr);
  EXPECT_EQ(b.pixel(0, 0), (Rgba8{0, 0, 0, 255}));
  EXPECT_EQ(a.pixel(0, 0), Rgba8{});
}

}  // namespace
