/*
 * Tests the image model through its public calls, along with the rectangle arithmetic it builds
 * on. The model keeps a picture, a mask of marks and an overlay, plus a mask rectangle bounding
 * the marks and a larger selection rectangle derived from it. Strokes grow both rectangles,
 * recalculation shrinks them to the marks found, and cropping reads through them. Snapshots encode
 * a bitmap to bytes and must come back exactly or be refused without a change. The remaining tests
 * cover building a model from a bitmap, a file or the clipboard, resizing, thumbnails and the
 * editor stack.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>
#include <random>

#include "ProgrammingError.h"
#include "QPImageDataSource.h"
#include "QPImageTools.h"

namespace {

using mv::Rect;
using mv::Rgba8;

// A rectangle counts as empty when either side is zero or negative, so (8, 8, 5, -1) adds nothing
// to a union even though its origin lies elsewhere. For non-empty operands the union spans the
// outer edges: (0, 0, 2, 2) with (5, 6, 1, 1) reaches right edge 6 and bottom edge 7.
TEST(RectAlgebra, EmptinessUnionIntersection) {
  struct Case {
    Rect a, b, united, common;
  };
  const Case cases[] = {
      // overlapping
      {{0, 0, 10, 10}, {5, 5, 10, 10}, {0, 0, 15, 15}, {5, 5, 5, 5}},
      // one empty operand: the other one (the reset value is empty)
      {Rect::reset(), {10, 10, 20, 20}, {10, 10, 20, 20}, Rect::zero()},
      {{3, 4, 0, 9}, {1, 1, 2, 2}, {1, 1, 2, 2}, Rect::zero()},
      {{1, 1, 2, 2}, {8, 8, 5, -1}, {1, 1, 2, 2}, Rect::zero()},
      // both empty: the zero rectangle
      {{5, 5, 0, 0}, {7, 7, -1, 3}, Rect::zero(), Rect::zero()},
      // touching edges do not overlap with positive area
      {{0, 0, 10, 10}, {10, 0, 5, 10}, {0, 0, 15, 10}, Rect::zero()},
      // disjoint
      {{0, 0, 2, 2}, {5, 6, 1, 1}, {0, 0, 6, 7}, Rect::zero()},
      // containment
      {{0, 0, 200, 100}, {10, 10, 20, 20}, {0, 0, 200, 100}, {10, 10, 20, 20}},
  };
  for (const Case& c : cases) {
    // The union is checked in both orders because an empty operand has to be ignored on either
    // side.
    EXPECT_EQ(Rect::unionOf(c.a, c.b), c.united) << c.a << " u " << c.b;
    EXPECT_EQ(Rect::unionOf(c.b, c.a), c.united) << c.b << " u " << c.a;
    EXPECT_EQ(Rect::intersectionOf(c.a, c.b), c.common) << c.a << " n " << c.b;
  }
  EXPECT_TRUE(Rect::reset().isEmpty());
  // The reset value is empty yet distinct from the zero rectangle, so code comparing against one
  // must not expect the other.
  EXPECT_EQ(Rect::reset().x, DBL_MAX);
}

TEST(QPImageDataSource, NewModelIsTransparentWithResetRectangles) {
  // Fractional sizes are cut down, not rounded: 20.7 would otherwise give 21 columns.
  QPImageDataSource model(QSizeF(20.7, 10.2));
  EXPECT_EQ(model.mainImage().size(), QSize(20, 10));
  EXPECT_EQ(model.maskImage().size(), QSize(20, 10));
  EXPECT_EQ(model.mainImage().pixel(5, 5), Rgba8{});
  EXPECT_EQ(model.bufferImage(), nullptr);
  EXPECT_EQ(model.maskRect(), Rect::reset());
  EXPECT_EQ(model.selectionRect(), Rect::reset());
}

// The mask rectangle is the union of the added rectangles, clipped to the picture. The selection
// is that result grown by 50 on every side and clipped again: mask (10, 10, 20, 20) becomes (-40,
// -40, 120, 120), which the picture cuts to (0, 0, 80, 80).
TEST(QPImageDataSource, GrowingTheMaskAndSelectionRectangles) {
  struct Step {
    // mask and selection are the state expected after added has been applied, not the change it
    // makes.
    Rect added, mask, selection;
  };
  // Each row continues from the rows before it, on a fresh 200 x 100 model.
  const std::vector<std::vector<Step>> sequences = {
      {{{10, 10, 20, 20}, {10, 10, 20, 20}, {0, 0, 80, 80}},
       {{190, 90, 30, 30}, {10, 10, 190, 90}, {0, 0, 200, 100}}},
      // wholly outside: zero mask rectangle, selection (-50, -50, 100, 100) clipped
      {{{300, 300, 10, 10}, Rect::zero(), {0, 0, 50, 50}}},
      // first rectangle clipped to the picture
      {{{-10, -5, 30, 20}, {0, 0, 20, 15}, {0, 0, 70, 65}}},
      // the canvas's rectangle for a "Brush" path (5, 5, 10, 0) at width 18
      {{{-4, -4, 28, 18}, {0, 0, 24, 14}, {0, 0, 74, 64}}},
  };
  for (const auto& seq : sequences) {
    QPImageDataSource model(QSizeF(200, 100));
    for (const Step& s : seq) {
      const Rect returned = model.addRectToSelectionRect(s.added);
      EXPECT_EQ(model.maskRect(), s.mask) << s.added;
      EXPECT_EQ(model.selectionRect(), s.selection) << s.added;
      // The call hands back the selection rectangle, not the mask rectangle it also updates.
      EXPECT_EQ(returned, s.selection);
    }
  }
  // After a clear (zero rectangles) the next stroke's rectangle stands alone.
  QPImageDataSource model(QSizeF(200, 100));
  model.addRectToSelectionRect({10, 10, 20, 20});
  // The selection comes first and the mask second. A zero mask rectangle is empty, so the next
  // union ignores it; were it treated as a point at the origin, the result below would stretch to
  // (0, 0, 110, 60).
  model.setSelectionRect(Rect::zero(), Rect::zero());
  model.addRectToSelectionRect({100, 50, 10, 10});
  EXPECT_EQ(model.maskRect(), Rect(100, 50, 10, 10));
}

// Builds a repeatable premultiplied bitmap: the same seed and size give the same pixels, so a
// failure can be reproduced. At least about a quarter of the noisy pixels are fully transparent,
// and the middle row is then overwritten with one uniform mark.
mv::Bitmap noise(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  mv::Bitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t a = uint8_t(rng() % 4 == 0 ? 0 : rng());
      // a + 1 is computed as int, so alpha 255 gives a modulus of 256 and not a wrapped zero.
      // Alpha 0 forces colour 0.
      auto c = [&] { return uint8_t(a ? rng() % (a + 1) : 0); };  // premultiplied: colour <= alpha
      // Braced initialisers run left to right, which keeps the order of the random draws fixed.
      b.setPixel(x, y, Rgba8{c(), c(), c(), a});
    }
  // Runs as well as noise, for the run-length packets.
  for (int x = 0; x < w; ++x) b.setPixel(x, h / 2, mv::kRemoveMarkBytes);
  return b;
}

TEST(QPImageDataSource, SnapshotsRoundTripBitForBit) {
  QPImageDataSource model(QSizeF(61, 37));
  // Different seeds make the two bitmaps differ, so a mix-up between mask and picture would be
  // noticed.
  const mv::Bitmap marks = noise(61, 37, 1), picture = noise(61, 37, 2);
  model.maskImage() = marks;
  model.mainImage() = picture;
  const mv::ImageData maskData = model.copyMaskImageData(), mainData = model.copyMainImageData();
  ASSERT_TRUE(maskData && mainData);
  // Both images are overwritten first; otherwise a restore that did nothing would pass.
  model.maskImage().clear();
  model.mainImage().fill(Rgba8{1, 1, 1, 1});
  EXPECT_TRUE(model.restoreMaskImageFromData(maskData));
  EXPECT_TRUE(model.restoreMainImageFromData(mainData));
  EXPECT_EQ(model.maskImage(), marks);  // fully transparent pixels included
  EXPECT_EQ(model.mainImage(), picture);

  // Sizes at the packet boundaries.
  for (int w : {1, 2, 128, 129, 130, 258}) {
    // The uniform row exercises long runs by themselves, while the three-row noise below puts a
    // run between varied pixels.
    mv::Bitmap uniform(w, 1);
    uniform.fill(mv::kProtectMarkBytes);
    auto back = QPImageDataSource::decodeSnapshot(QPImageDataSource::encodeSnapshot(uniform));
    ASSERT_TRUE(back) << w;
    EXPECT_EQ(*back, uniform) << w;
    const mv::Bitmap n = noise(w, 3, unsigned(w));
    back = QPImageDataSource::decodeSnapshot(QPImageDataSource::encodeSnapshot(n));
    ASSERT_TRUE(back) << w;
    EXPECT_EQ(*back, n) << w;
  }
}

TEST(QPImageDataSource, BadSnapshotsChangeNothing) {
  QPImageDataSource model(QSizeF(40, 30));
  model.maskImage() = noise(40, 30, 3);
  const mv::Bitmap before = model.maskImage();
  // The broken snapshots come from other marks of the same size: a restore
  // that wrote what it decoded before it failed would show.
  const mv::Bitmap otherMarks = noise(40, 30, 4);
  const QByteArray good = QPImageDataSource::encodeSnapshot(otherMarks);

  QPImageDataSource other(QSizeF(30, 40));
  // 30 x 40 and 40 x 30 both hold 1200 pixels, so a check of the pixel count alone would let this
  // one through.
  const QByteArray otherSize = *other.copyMaskImageData();

  std::mt19937 rng(9);
  QByteArray garbage(500, 0);
  for (auto& c : garbage) c = char(rng());
  QByteArray wrongCount = good;
  // Byte 5 is the low byte of the width. The header now claims 41 x 30 = 1230 pixels, while the
  // packets still supply 1200.
  wrongCount[5] = char(41);  // header says 41 wide
  // Keeps just the first 13 bytes and raises width bytes to 0xFF, so the header claims far more
  // pixels than the data behind it could supply.
  QByteArray bigHeader = good.left(13);
  bigHeader[5] = bigHeader[6] = bigHeader[7] = char(0xFF);

  QByteArray oneRunTooMany = good;  // a whole extra run packet after the last pixel
  oneRunTooMany += char(128);
  oneRunTooMany += QByteArray(4, char(0x7F));

  const mv::ImageData cases[] = {std::nullopt,       QByteArray(),       garbage,    good.left(good.size() / 2),
                                 good + QByteArray("x"), otherSize,      wrongCount, bigHeader,
                                 good.chopped(5),    oneRunTooMany};
  for (const auto& data : cases) {
    // An absent snapshot has no bytes to examine, so it goes straight to the restores, which must
    // refuse it too.
    if (data) {
      // The check that writes nothing has to agree with the restores below.
      EXPECT_FALSE(QPImageDataSource::snapshotRestores(*data, QSize(40, 30))) << ::testing::PrintToString(*data);
    }
    // Restores decode into the bitmap itself: a refused snapshot writes not one pixel.
    EXPECT_FALSE(model.restoreMaskImageFromData(data));
    // Comparing after every case ties a stray write to the snapshot that caused it.
    EXPECT_EQ(model.maskImage(), before);
    EXPECT_FALSE(model.restoreMainImageFromData(data));
  }
  // The same bitmap's snapshot is accepted, and only at its own size.
  EXPECT_TRUE(QPImageDataSource::snapshotRestores(good, QSize(40, 30)));
  EXPECT_FALSE(QPImageDataSource::snapshotRestores(good, QSize(30, 40)));
  EXPECT_TRUE(QPImageDataSource::snapshotRestores(otherSize, QSize(30, 40)));
  EXPECT_TRUE(model.restoreMaskImageFromData(good));
  EXPECT_EQ(model.maskImage(), otherMarks);
}

// Recalculation searches the current mask rectangle for marks and derives the selection from the
// bounds found. Marks in columns 40 to 44 and rows 20 to 29 give (40, 20, 5, 10); 50 more on each
// side, clipped, ends at 45 + 50 = 95 and 30 + 50 = 80.
TEST(QPImageDataSource, RecalculatingShrinksToTheMarks) {
  QPImageDataSource model(QSizeF(200, 100));
  for (int y = 20; y < 30; ++y)
    for (int x = 40; x < 45; ++x) model.maskImage().setPixel(x, y, mv::kRemoveMarkBytes);
  model.setSelectionRect(Rect(0, 0, 200, 100), Rect(0, 0, 200, 100));
  model.recalculateSelectionRect();
  EXPECT_EQ(model.maskRect(), Rect(40, 20, 5, 10));
  EXPECT_EQ(model.selectionRect(), Rect(0, 0, 95, 80));
  // Within a smaller mask rectangle the offsets are added back.
  model.setSelectionRect(Rect::zero(), Rect(30, 10, 50, 50));
  model.recalculateSelectionRect();
  EXPECT_EQ(model.maskRect(), Rect(40, 20, 5, 10));
  model.maskImage().clear();
  model.recalculateSelectionRect();
  EXPECT_EQ(model.maskRect(), Rect::zero());
  // With no marks left the selection is zero as well, unlike adding a rectangle wholly outside the
  // picture, which leaves a 50 x 50 selection.
  EXPECT_EQ(model.selectionRect(), Rect::zero());
}

TEST(QPImageDataSource, CropsByTheRectangles) {
  QPImageDataSource model(QSizeF(50, 40));
  model.maskImage().setPixel(12, 13, mv::kRemoveMarkBytes);
  model.setSelectionRect(Rect(0, 0, 0, 0), Rect(7, 9, 50, 40));  // picture's size at another origin
  // An empty selection yields no crop at all rather than an empty bitmap.
  EXPECT_FALSE(model.getMainImageFromSelection());
  // A mask rectangle of the picture's full size returns the whole mask, and its origin (7, 9)
  // shifts nothing.
  auto whole = model.getMaskFromMaskRect();
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, model.maskImage());
  model.setSelectionRect(Rect(10, 10, 5, 5), Rect(10, 10, 5, 5));
  auto part = model.getMaskImageFromSelection();
  ASSERT_TRUE(part);
  EXPECT_EQ(part->size(), QSize(5, 5));
  // Crop coordinates are relative to the rectangle's origin: (12, 13) minus (10, 10) is (2, 3).
  EXPECT_EQ(part->pixel(2, 3), mv::kRemoveMarkBytes);
}

TEST(QPImageDataSource, FromBitmapCopiesWithoutFlipping) {
  mv::Bitmap b(3, 2);
  b.setPixel(0, 0, Rgba8{9, 8, 7, 255});
  // A null bitmap gives a null model, just as an unreadable path does below, so callers must test
  // the result.
  EXPECT_EQ(QPImageDataSource::fromBitmap(nullptr), nullptr);
  auto model = QPImageDataSource::fromBitmap(&b);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->size(), QSizeF(3, 2));
  EXPECT_EQ(model->mainImage(), b);  // top row stays the top row
  EXPECT_EQ(QPImageDataSource::fromFile("/nonexistent/x.png"), nullptr);
}

// The longer side of a thumbnail becomes 400 and the other follows in proportion. 800 x 200 is
// halved, while 100 x 300 is enlarged by 4/3, giving a width of 133.33 that the reported size
// keeps as a fraction.
TEST(QPImageDataSource, ThumbnailsAndOverlayRestore) {
  QPImageDataSource wide(QSizeF(800, 200));
  wide.createThumbnail();
  EXPECT_EQ(wide.thumbnailSize(), QSizeF(400, 100));
  ASSERT_NE(wide.thumbnailImage(), nullptr);
  EXPECT_EQ(wide.thumbnailImage()->size(), QSize(400, 100));
  QPImageDataSource tall(QSizeF(100, 300));
  tall.createThumbnail();
  EXPECT_EQ(tall.thumbnailSize().height(), 400);
  EXPECT_NEAR(tall.thumbnailSize().width(), 133.33, 0.01);

  // The overlay grows to hold a larger snapshot, then keeps its size.
  QPImageDataSource model(QSizeF(10, 10));
  // Wider than the model but less tall; the overlay takes the snapshot's own 12 x 4, not 12 x 10.
  // Mask and picture restores, by contrast, refuse a different size.
  mv::Bitmap big(12, 4);
  big.fill(mv::kProtectMarkBytes);
  EXPECT_TRUE(model.restoreBufferImageFromData(QPImageDataSource::encodeSnapshot(big)));
  ASSERT_NE(model.bufferImage(), nullptr);
  EXPECT_EQ(model.bufferImage()->size(), QSize(12, 4));
  mv::Bitmap small(2, 2);
  EXPECT_TRUE(model.restoreBufferImageFromData(QPImageDataSource::encodeSnapshot(small)));
  EXPECT_EQ(model.bufferImage()->size(), QSize(12, 4));
  // The small snapshot replaces the pixels it covers, transparent ones included, and leaves those
  // beyond it, such as (5, 1), as they were.
  EXPECT_EQ(model.bufferImage()->pixel(1, 1), Rgba8{});
  EXPECT_EQ(model.bufferImage()->pixel(5, 1), mv::kProtectMarkBytes);
}

TEST(QPImageDataSource, FromFileKeepsThePictureUprightAndItsTransparency) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // OpenCV takes rows before columns and stores blue first, so this is 4 wide and 3 high, and the
  // model has to swap red and blue on loading.
  cv::Mat bgra(3, 4, CV_8UC4, cv::Scalar(255, 0, 0, 255));  // opaque blue
  bgra.at<cv::Vec4b>(0, 0) = cv::Vec4b(0, 0, 255, 255);     // red top-left
  bgra.at<cv::Vec4b>(2, 3) = cv::Vec4b(9, 9, 9, 0);         // transparent bottom-right
  const QString path = dir.filePath("p.png");
  ASSERT_TRUE(cv::imwrite(path.toStdString(), bgra));
  auto model = QPImageDataSource::fromFile(path);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->size(), QSizeF(4, 3));
  EXPECT_EQ(model->mainImage().pixel(0, 0), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(model->mainImage().pixel(1, 0), (Rgba8{0, 0, 255, 255}));
  // The file stores colour 9 under alpha 0; premultiplying turns it into all zeros.
  EXPECT_EQ(model->mainImage().pixel(3, 2), Rgba8{});
  EXPECT_EQ(model->maskImage().pixel(0, 0), Rgba8{});
  QString error;
  EXPECT_EQ(QPImageDataSource::fromFile(dir.filePath("none.png"), &error), nullptr);
  EXPECT_FALSE(error.isEmpty());
}

// Smallest editor that can be pushed: it declines all input and counts how often it is asked to
// draw.
struct CountingEditor : QPEditor {
  int renders = 0;
  bool handleMouseDown(QMouseEvent*) override { return false; }
  bool handleMouseUp(QMouseEvent*) override { return false; }
  bool handleMouseDragged(QMouseEvent*) override { return false; }
  bool handleKeyDown(QKeyEvent*) override { return false; }
  void renderToContext(QPainter&, const Rect&) override { ++renders; }
};

// Pushing an editor already on the stack, or removing one that is not there, throws instead of
// being ignored.
TEST(QPImageDataSource, EditorStackChecksItsUse) {
  QPImageDataSource model(QSizeF(4, 4));
  CountingEditor a, b;
  model.pushEditor(&a);
  model.pushEditor(&b);
  EXPECT_EQ(model.editors().front(), &b);  // top first
  EXPECT_THROW(model.pushEditor(&a), mv::ProgrammingError);
  // Removal works below the top too: a lies under b here. Drawing afterwards shows that a removed
  // editor is no longer called.
  model.removeEditor(&a);
  EXPECT_THROW(model.removeEditor(&a), mv::ProgrammingError);
  QImage target(4, 4, QImage::Format_ARGB32_Premultiplied);
  // Declared after its image so that it is destroyed first; a painter must not outlive its paint
  // device.
  QPainter p(&target);
  model.renderToContext(p, Rect(0, 0, 4, 4));
  EXPECT_EQ(b.renders, 1);
  EXPECT_EQ(a.renders, 0);
}

TEST(QPImageDataSource, ResizingScalesOrKeepsThePictureAndDropsTheMarks) {
  QPImageDataSource m(QSizeF(4, 2));
  // Red encodes the column and green the row, so a misplaced pixel shows where it came from.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) m.mainImage().setPixel(x, y, Rgba8{uint8_t(10 * x), uint8_t(100 * y), 0, 255});
  // Filled with marks so that the transparent mask expected after resizing proves they were
  // dropped.
  m.maskImage().fill(mv::kRemoveMarkBytes);

  // Scaled by 2 without interpolation: every picture pixel becomes a 2 x 2 block.
  m.resizeToSize(QSizeF(8, 4), true);
  EXPECT_EQ(m.size(), QSizeF(8, 4));
  EXPECT_EQ(m.mainImage().size(), QSize(8, 4));
  EXPECT_EQ(m.maskImage().size(), QSize(8, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(m.mainImage().pixel(x, y), (Rgba8{uint8_t(10 * (x / 2)), uint8_t(100 * (y / 2)), 0, 255})) << x << "," << y;
      EXPECT_EQ(m.maskImage().pixel(x, y), Rgba8{}) << x << "," << y;
    }

  // Not scaled: the picture stays at the top-left corner, the rest takes the
  // (transparent) background colour.
  m.resizeToSize(QSizeF(10, 5), false);
  EXPECT_EQ(m.mainImage().size(), QSize(10, 5));
  // This starts from the 8 x 4 result above, where (7, 3) came from original pixel (3, 1): red 30,
  // green 100. Column 8 and row 4 are the first ones outside it.
  EXPECT_EQ(m.mainImage().pixel(7, 3), (Rgba8{30, 100, 0, 255}));
  EXPECT_EQ(m.mainImage().pixel(8, 0), Rgba8{});
  EXPECT_EQ(m.mainImage().pixel(0, 4), Rgba8{});
}

TEST(QPImageDataSource, PasteboardNeedsAPicture) {
  // The clipboard is shared by the whole application and needs a live QGuiApplication. It is
  // emptied first so that earlier content cannot supply a picture, and again at the end.
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  // Caught by hand because the message is checked as well as the type; reaching the line after the
  // call records the failure.
  try {
    QPImageDataSource::fromPasteboard();
    ADD_FAILURE() << "no picture on the pasteboard must be refused";
  } catch (const mv::ProgrammingError& e) {
    EXPECT_NE(std::string(e.what()).find("We can't initialize with a pasteboard without an image on it!"),
              std::string::npos)
        << e.what();
  }
  QImage picture(5, 3, QImage::Format_ARGB32);
  picture.fill(qRgba(255, 0, 0, 255));
  picture.setPixel(0, 0, qRgba(0, 0, 255, 255));  // top-left: the model keeps it there (no flip)
  clipboard->setImage(picture);
  const auto m = QPImageDataSource::fromPasteboard();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), QSizeF(5, 3));
  EXPECT_EQ(m->mainImage().pixel(0, 0), (Rgba8{0, 0, 255, 255}));
  EXPECT_EQ(m->mainImage().pixel(4, 2), (Rgba8{255, 0, 0, 255}));
  clipboard->clear();
}

}  // namespace
