// The bucket fill and its region builder on small fixtures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KVToolboxController.h"
#include "QPFillTool.h"
#include "QPSelectionBuilder.h"

namespace {

using mv::Rgba8;

constexpr Rgba8 kWhite{255, 255, 255, 255};
constexpr Rgba8 kBlack{0, 0, 0, 255};
constexpr Rgba8 kRed{255, 0, 0, 255};

// A picture from rows of characters: '.' white, '#' black, ' ' transparent.
mv::Bitmap picture(const std::vector<std::string>& rows) {
  // The first row sets the width, so the list needs at least one row and the other rows should
  // match its length. Any character other than '.' and '#' gives a transparent pixel, not just a
  // space.
  mv::Bitmap b(int(rows[0].size()), int(rows.size()));
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) {
      const char c = rows[std::size_t(y)][std::size_t(x)];
      b.setPixel(x, y, c == '.' ? kWhite : c == '#' ? kBlack : Rgba8{});
    }
  return b;
}

// Turns the mask back into rows of characters so that a test can compare it with a drawn pattern.
// Only the picture's own columns are read; the padding at the end of each mask row is checked
// separately.
std::vector<std::string> region(const QPImageMask& m) {
  std::vector<std::string> out;
  for (int y = 0; y < m.height; ++y) {
    std::string row;
    for (int x = 0; x < m.width; ++x) row += m.inRegion(x, y) ? 'o' : '-';
    out.push_back(row);
  }
  return out;
}

// Stands in for the document and counts the snapshots handed over for undo, which is how the fill
// tests see whether a click was recorded.
struct Undo : QPDocument {
  int count = 0;
  void handleUndoWithImageData(const mv::ImageData&, const mv::Rect&) override { ++count; }
  void zoomIn(QPTool*) override {}
  void zoomOut(QPTool*) override {}
};

TEST(SelectionBuilder, FourConnectedRegionOfTheStartPixel) {
  const mv::Bitmap b = picture({
      "..#..",
      "..#..",
      "###.#",
      "#.#..",
  });
  // From the top-left: the pocket closed by the black column and row only.
  EXPECT_EQ(region(QPSelectionBuilder(b, {0, 0}, 0).mask()),
            (std::vector<std::string>{"oo---", "oo---", "-----", "-----"}));
  // From the top right the region winds down round the black pixel at (4, 2).
  EXPECT_EQ(region(QPSelectionBuilder(b, {4.9, 0.2}, 0).mask()),
            (std::vector<std::string>{"---oo", "---oo", "---o-", "---oo"}));
  // A one-pixel island; its diagonal neighbours stay out (4-connectivity).
  EXPECT_EQ(region(QPSelectionBuilder(b, {1, 3}, 0).mask()),
            (std::vector<std::string>{"-----", "-----", "-----", "-o---"}));
  // The black region: connected through edges only, so (0, 3) joins via (0, 2).
  EXPECT_EQ(region(QPSelectionBuilder(b, {2, 0}, 0).mask()),
            (std::vector<std::string>{"--o--", "--o--", "ooo--", "o-o--"}));
}

TEST(SelectionBuilder, DiagonalNeighbourOfTheSameColourStaysOut) {
  const mv::Bitmap b = picture({
      "#.",
      ".#",
  });
  // The two black pixels touch only at a corner, so the region is the start pixel alone.
  EXPECT_EQ(region(QPSelectionBuilder(b, {0, 0}, 0).mask()), (std::vector<std::string>{"o-", "--"}));
}

TEST(SelectionBuilder, TransparentPixelsMatchWhateverTheirColourBytes) {
  mv::Bitmap b(4, 1);
  b.setPixel(0, 0, Rgba8{0, 0, 0, 0});
  b.setPixel(1, 0, Rgba8{200, 10, 30, 0});  // not premultiplied cleanly, still fully transparent
  b.setPixel(2, 0, Rgba8{0, 0, 0, 1});      // almost transparent is not transparent
  b.setPixel(3, 0, Rgba8{9, 9, 9, 0});
  // The last pixel is fully transparent too, but the one with alpha 1 cuts it off from the start.
  EXPECT_EQ(region(QPSelectionBuilder(b, {0, 0}, 0).mask()), (std::vector<std::string>{"oo--"}));
  EXPECT_EQ(region(QPSelectionBuilder(b, {1, 0}, 0).mask()), (std::vector<std::string>{"oo--"}));
  // An opaque start matches its own bytes exactly, nothing else.
  b.setPixel(3, 0, Rgba8{0, 0, 0, 1});
  EXPECT_EQ(region(QPSelectionBuilder(b, {2, 0}, 0).mask()), (std::vector<std::string>{"--oo"}));
}

TEST(SelectionBuilder, MaskRowsArePaddedToSixteenBytes) {
  // Widths on both sides of a multiple of 16, where the rounding changes.
  for (int width : {1, 15, 16, 17, 32, 33}) {
    mv::Bitmap b(width, 3);
    b.fill(kWhite);
    const QPImageMask m = QPSelectionBuilder(b, {0, 0}, 0).mask();
    // Rounds up to the next multiple of 16: 16 gives 31 / 16 * 16 = 16, while 17 gives 32 / 16 *
    // 16 = 32.
    const std::size_t expected = std::size_t((width + 15) / 16 * 16);
    EXPECT_EQ(m.bytesPerRow, expected) << width;
    ASSERT_EQ(m.data.size(), expected * 3u) << width;
    // In the mask 0 means inside and 255 outside. The picture is all white, so every real pixel is
    // 0, and the padding must read as outside.
    for (int y = 0; y < 3; ++y)
      for (std::size_t x = 0; x < expected; ++x)
        EXPECT_EQ(m.data[std::size_t(y) * expected + x], x < std::size_t(width) ? 0 : 255) << width;
  }
  EXPECT_EQ(QPSelectionBuilder::maskRowBytes(16), 16u);
  EXPECT_EQ(QPSelectionBuilder::maskRowBytes(17), 32u);
}

TEST(SelectionBuilder, StartOutsideThePictureGivesAnEmptyRegion) {
  mv::Bitmap b(5, 4);
  b.fill(kWhite);
  // 5 and 4 are one past the last column and row. -0.5 must not be cut to row 0, and 1e300 does
  // not fit in an int, so it has to be rejected before any conversion.
  for (QPointF p : {QPointF(-1, 0), QPointF(5, 0), QPointF(0, 4), QPointF(0, -0.5), QPointF(1e300, 2)}) {
    const QPImageMask m = QPSelectionBuilder(b, p, 0).mask();
    for (uint8_t v : m.data) ASSERT_EQ(v, 255);
  }
}

TEST(SelectionBuilder, ToleranceIsScaledToTheSampleRange) {
  mv::Bitmap b(2, 2);
  // Half of 255 is 127.5, and the expected value drops the fraction.
  EXPECT_EQ(QPSelectionBuilder(b, {0, 0}, 0.5).tolerance(), 127u);
  EXPECT_EQ(QPSelectionBuilder(b, {0, 0}, 1.0).tolerance(), 255u);
  EXPECT_EQ(QPSelectionBuilder(b, {0, 0}, 0).tolerance(), 0u);
}

class FillToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.initData();
    settings.setForegroundColor(mv::Color(1, 0, 0, 1));
    settings.setBackgroundColor(mv::Color(0, 0, 1, 0.5));
    fill.setDocument(&undo);
  }
  // One full click, press and release. The point and the modifier flags are set on the tool before
  // the press, because the press is what fills.
  void click(QPointF p, uint64_t flags = 0) {
    fill.setSavedPoint(p);
    fill.setFlags(flags);
    fill.performDrawAtPoint(p, &image, nullptr, QPMouseDown);
    fill.performDrawAtPoint(p, &image, nullptr, QPMouseUp);
  }
  // Declared before the tool because members are built in this order and the tool is constructed
  // from it.
  KVToolboxController settings;
  QPFillTool fill{settings};
  Undo undo;
  // The white pixels form a single region that bends round the black hook; (2, 2) connects to the
  // top-left corner only by way of the fourth column.
  mv::Bitmap image = picture({
      "....#",
      ".##.#",
      ".#..#",
      "#####",
  });
};

TEST_F(FillToolTest, FillsTheRegionWithTheFrontColourReplacingIt) {
  // A copy, since the fill writes into the image itself and the pixels outside the region are
  // compared with their old values.
  const mv::Bitmap before = image;
  click({0, 0});
  EXPECT_EQ(undo.count, 1);
  const auto filled = std::vector<std::string>{"oooo-", "o--o-", "o-oo-", "-----"};
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      EXPECT_EQ(image.pixel(x, y), filled[std::size_t(y)][std::size_t(x)] == 'o' ? kRed : before.pixel(x, y))
          << x << "," << y;
  const mv::Rect shown = fill.invalidRect();  // the whole picture is redisplayed
  EXPECT_TRUE(shown.x <= 0 && shown.y <= 0 && shown.maxX() >= 5 && shown.maxY() >= 4) << shown;
}

TEST_F(FillToolTest, OptionFillsWithTheBackColourItsAlphaIncluded) {
  click({2, 2}, QPModifier::Option);
  // The back colour is blue at half alpha. Stored premultiplied, both blue and alpha become 0.5 *
  // 255, rounded to 128.
  EXPECT_EQ(image.pixel(0, 0), (Rgba8{0, 0, 128, 128}));  // replaced, not blended over white
  EXPECT_EQ(image.pixel(1, 1), kBlack);
}

TEST_F(FillToolTest, ClickingThePixelsOwnColourOrOutsideChangesNothingAndRecordsNothing) {
  click({0, 0});
  const mv::Bitmap after = image;
  click({1, 0});  // already red
  // One point beyond each side of the 5 by 4 picture: left, right, bottom and top. The undo count
  // stays at the one step of the first click.
  for (QPointF p : {QPointF(-1, 0), QPointF(5, 0), QPointF(0, 4), QPointF(2, -3)}) click(p);
  EXPECT_EQ(image, after);
  EXPECT_EQ(undo.count, 1);
}

TEST_F(FillToolTest, DragsAndReleasesDoNothing) {
  const mv::Bitmap before = image;
  // No press comes first, so neither event may touch the image or record a step.
  fill.performDrawAtPoint({0, 0}, &image, nullptr, QPMouseDragged);
  fill.performDrawAtPoint({0, 0}, &image, nullptr, QPMouseUp);
  EXPECT_EQ(image, before);
  EXPECT_EQ(undo.count, 0);
}

TEST_F(FillToolTest, ATransparentLayerFillsEveryConnectedTransparentPixel) {
  image = mv::Bitmap(6, 3);
  // Alpha is zero but the colour bytes are not; the fill must still pass through this pixel.
  image.setPixel(2, 1, Rgba8{40, 50, 60, 0});
  for (int y = 0; y < 3; ++y) image.setPixel(4, y, kBlack);  // a wall
  click({0, 0});
  // The last column is transparent as well, but the wall separates it from the click, so it stays
  // unfilled.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(image.pixel(x, y), x < 4 ? kRed : x == 4 ? kBlack : Rgba8{}) << x << "," << y;
}

}  // namespace
