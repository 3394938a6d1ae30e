// The marquee (lift, move, commit, transparency, paste, marching ants) and the
// two-click text tool with a measurer of our own.
#include <gtest/gtest.h>

#include <string>

#include "BitmapContext.h"
#include "FontService.h"
#include "KVToolboxController.h"
#include "NotificationCenter.h"
#include "QPImageDataSource.h"
#include "QPImageTools.h"
#include "QPSelectionTool.h"
#include "QPTextTool.h"

namespace {

using mv::Rgba8;

constexpr Rgba8 kBack{0, 0, 255, 255};

struct Host : QPToolHost {
  mv::ManualTimerScheduler clock;
  int refreshes = 0, whole = 0;
  void refreshImage(QPTool* sender) override {
    ++refreshes;
    if (!sender) ++whole;
  }
  mv::TimerScheduler& timerScheduler() override { return clock; }
};

struct Document : QPDocument {
  const mv::Bitmap* watched = nullptr;
  std::vector<mv::Bitmap> atUndo;
  void handleUndoWithImageData(const mv::ImageData&, const mv::Rect&) override {
    atUndo.push_back(watched ? *watched : mv::Bitmap());
  }
  void zoomIn(QPTool*) override {}
  void zoomOut(QPTool*) override {}
};

// Every pixel different: red from x, green from y.
Rgba8 patternAt(int x, int y) { return Rgba8{uint8_t(x * 4), uint8_t(y * 4), 77, 255}; }

class SelectionToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.initData();
    settings.setBackgroundColor(mv::Color(0, 0, 1, 1));
    for (int y = 0; y < main.height(); ++y)
      for (int x = 0; x < main.width(); ++x) main.setPixel(x, y, patternAt(x, y));
    original = main;
    tool.setHost(&host);
    tool.setDocument(&doc);
    doc.watched = &main;
  }
  void event(QPointF p, int code) { tool.performDrawAtPoint(p, &main, &overlay, code); }
  void drag(QPointF from, QPointF to) {
    tool.setSavedPoint(from);
    event(from, QPMouseDown);
    event((from + to) / 2, QPMouseDragged);
    event(to, QPMouseDragged);
    event(to, QPMouseUp);
  }
  void click(QPointF p) {
    tool.setSavedPoint(p);
    event(p, QPMouseDown);
    event(p, QPMouseUp);
  }
  KVToolboxController settings;
  Host host;
  Document doc;
  QPSelectionTool tool{settings};
  mv::Bitmap main{60, 50};
  mv::Bitmap overlay{60, 50};
  mv::Bitmap original;
};

bool in(int x, int y, int x0, int y0, int w, int h) { return x >= x0 && y >= y0 && x < x0 + w && y < y0 + h; }

TEST_F(SelectionToolTest, LiftMoveAndCommitAtTheNewPlace) {
  drag({10, 10}, {50, 40});
  ASSERT_TRUE(tool.isSelected());
  EXPECT_EQ(tool.clippingRect(), mv::Rect(10, 10, 40, 30));
  ASSERT_NE(tool.selectedImage(), nullptr);
  EXPECT_EQ(tool.selectedImage()->size(), QSize(40, 30));
  EXPECT_EQ(tool.selectedImage()->pixel(0, 0), patternAt(10, 10));
  EXPECT_EQ(tool.selectedImage()->pixel(39, 29), patternAt(49, 39));
  EXPECT_TRUE(tool.animationRunning());
  // The place of the lifted block takes the back colour; the rest stays.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 60; ++x)
      ASSERT_EQ(main.pixel(x, y), in(x, y, 10, 10, 40, 30) ? kBack : patternAt(x, y)) << x << "," << y;
  EXPECT_EQ(overlay.pixel(20, 20), patternAt(20, 20));  // the lifted pixels show in the overlay
  EXPECT_TRUE(doc.atUndo.empty());
  // The snapshot of the picture from before the lift.
  const mv::ImageData snapshot = tool.imageData();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(QPImageDataSource::decodeSnapshot(*snapshot), original);

  // Drag from inside by (5, 5), then click outside: the block lands at (15, 15).
  tool.setSavedPoint({20, 20});
  event({20, 20}, QPMouseDown);
  event({23, 22}, QPMouseDragged);
  event({25, 25}, QPMouseDragged);
  event({25, 25}, QPMouseUp);
  EXPECT_EQ(tool.delta(), QPointF(5, 5));
  EXPECT_EQ(tool.clippingRect(), mv::Rect(15, 15, 40, 30));
  EXPECT_EQ(overlay.pixel(16, 16), patternAt(11, 11));  // inside the moved border
  click({58, 48});
  EXPECT_FALSE(tool.isSelected());
  EXPECT_FALSE(tool.animationRunning());
  EXPECT_FALSE(tool.imageData());
  EXPECT_EQ(tool.clippingRect(), mv::Rect::zero());
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 60; ++x) {
      const Rgba8 want = in(x, y, 15, 15, 40, 30)   ? patternAt(x - 5, y - 5)
                         : in(x, y, 10, 10, 40, 30) ? kBack
                                                    : patternAt(x, y);
      ASSERT_EQ(main.pixel(x, y), want) << x << "," << y;
    }
  // One undo step, recorded while the picture looked as before the lift.
  ASSERT_EQ(doc.atUndo.size(), 1u);
  EXPECT_EQ(doc.atUndo[0], original);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 60; ++x) ASSERT_EQ(overlay.pixel(x, y), Rgba8{});
}

TEST_F(SelectionToolTest, AClickInsideTheSelectionKeepsIt) {
  drag({10, 10}, {30, 30});
  click({20, 20});
  EXPECT_TRUE(tool.isSelected());
  EXPECT_EQ(tool.delta(), QPointF(0, 0));
  EXPECT_EQ(main.pixel(20, 20), kBack);
}

TEST_F(SelectionToolTest, NoStaleBorderAfterACommitAndAClick) {
  drag({10, 10}, {30, 30});
  click({50, 45});  // commits
  click({40, 40});  // selects nothing
  const mv::Bitmap picture = main;
  settings.updateInfo();  // settings re-announced: the border is drawn again only if there is one
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 60; ++x) ASSERT_EQ(overlay.pixel(x, y), Rgba8{}) << x << "," << y;
  EXPECT_EQ(main, picture);
}

TEST_F(SelectionToolTest, ZeroWidthOrHeightMarqueeLiftsNothing) {
  drag({10, 10}, {10, 40});
  EXPECT_FALSE(tool.isSelected());
  EXPECT_EQ(main, original);
  EXPECT_FALSE(tool.animationRunning());
  drag({10, 10}, {45, 10});
  EXPECT_FALSE(tool.isSelected());
  EXPECT_EQ(main, original);
  click({5, 5});  // a click without movement neither
  EXPECT_FALSE(tool.isSelected());
  tool.tieUpLooseEnds();
  EXPECT_EQ(main, original);
  EXPECT_TRUE(doc.atUndo.empty());
}

TEST_F(SelectionToolTest, AMarqueeStartedOutsideThePictureStaysInsideIt) {
  tool.setSavedPoint({-20, -5});
  event({-20, -5}, QPMouseDown);
  event({100, 30}, QPMouseDragged);
  event({100, 30}, QPMouseUp);
  ASSERT_TRUE(tool.isSelected());
  EXPECT_EQ(tool.clippingRect(), mv::Rect(0, 0, 60, 30));
}

TEST_F(SelectionToolTest, TransparencyLeavesBackColourPixelsOutAndSwitchesAtOnce) {
  // A back-colour stripe inside the block, a marker under the block's new place.
  for (int x = 10; x < 30; ++x) main.setPixel(x, 12, kBack);
  drag({10, 10}, {30, 20});
  const Rgba8 shownOpaque = overlay.pixel(15, 12);
  EXPECT_EQ(shownOpaque, kBack);
  settings.setSelectionTransparency(true);  // while the pixels are lifted
  EXPECT_EQ(overlay.pixel(15, 12), Rgba8{});
  EXPECT_EQ(tool.selectedImage()->pixel(5, 2), Rgba8{});
  EXPECT_EQ(tool.selectedImage()->pixel(5, 3), patternAt(15, 13));
  // Move the block down by 20 and set it down: the stripe does not cover row 32.
  tool.setSavedPoint({15, 15});
  event({15, 15}, QPMouseDown);
  event({15, 35}, QPMouseDragged);
  event({15, 35}, QPMouseUp);
  click({59, 49});
  EXPECT_EQ(main.pixel(15, 32), patternAt(15, 32));  // under the stripe: what was there
  EXPECT_EQ(main.pixel(15, 33), patternAt(15, 13));
  EXPECT_EQ(main.pixel(15, 12), kBack);              // the hole
  settings.setSelectionTransparency(false);
}

TEST_F(SelectionToolTest, DeleteKeyAfterTheLiftLeavesTheHole) {
  drag({10, 10}, {30, 30});
  tool.deleteKey();
  tool.tieUpLooseEnds();
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 30; ++x) ASSERT_EQ(main.pixel(x, y), kBack);
  EXPECT_EQ(main.pixel(5, 5), patternAt(5, 5));
  EXPECT_EQ(doc.atUndo.size(), 1u);
}

TEST_F(SelectionToolTest, TransparentBackColourStillEmptiesTheHole) {
  settings.setBackgroundColor(mv::Color(1, 1, 1, 0));
  drag({10, 10}, {20, 20});
  EXPECT_EQ(main.pixel(15, 15), Rgba8{});  // copied, not blended: the hole is really empty
}

TEST_F(SelectionToolTest, APastedImageIsShownAndSetDownOnceAtItsOrigin) {
  mv::Bitmap pasted(8, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) pasted.setPixel(x, y, Rgba8{1, 2, uint8_t(10 * x + y), 255});
  tool.setClippingRect(mv::Rect(20, 30, 8, 6), pasted, &main, &overlay);
  EXPECT_TRUE(tool.isSelected());
  EXPECT_TRUE(tool.animationRunning());
  EXPECT_EQ(main, original);  // nothing lifted from the picture
  EXPECT_EQ(overlay.pixel(22, 33), pasted.pixel(2, 3));
  EXPECT_EQ(overlay.pixel(12, 30), Rgba8{});
  tool.tieUpLooseEnds();
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 60; ++x)
      ASSERT_EQ(main.pixel(x, y), in(x, y, 20, 30, 8, 6) ? pasted.pixel(x - 20, y - 30) : patternAt(x, y))
          << x << "," << y;
  // The undo step holds the picture from before the paste.
  ASSERT_EQ(doc.atUndo.size(), 1u);
  EXPECT_EQ(doc.atUndo[0], original);
}

TEST_F(SelectionToolTest, APasteWhilePixelsAreLiftedSetsThemDownFirst) {
  drag({10, 10}, {20, 20});
  tool.setClippingRect(mv::Rect(40, 40, 4, 4), mv::Bitmap(4, 4), &main, &overlay);
  EXPECT_EQ(main.pixel(15, 15), patternAt(15, 15));  // put back where it was
}

TEST_F(SelectionToolTest, MarchingAntsMoveOnePixelPerTickWithAPeriodOfEight) {
  main.clear();  // transparent: the overlay shows only the border
  drag({10, 10}, {50, 40});
  ASSERT_TRUE(tool.animationRunning());
  auto topRow = [&] {
    std::string s;
    for (int x = 12; x < 48; ++x) s += overlay.pixel(x, 10) == Rgba8{} ? '-' : '#';
    return s;
  };
  std::vector<std::string> rows;
  std::vector<int64_t> phases;
  for (int tick = 0; tick < 9; ++tick) {
    rows.push_back(topRow());
    phases.push_back(tool.dottedLineOffset());
    host.clock.advance(QPSelectionTool::kAnimationInterval);
  }
  for (std::size_t k = 0; k + 1 < phases.size(); ++k) EXPECT_EQ(phases[k + 1], (phases[k] + 1) % 8);
  for (const std::string& r : rows) {
    // Dashes and gaps both show, and the pattern repeats every 8 pixels.
    EXPECT_NE(r.find('#'), std::string::npos) << r;
    EXPECT_NE(r.find('-'), std::string::npos) << r;
    for (std::size_t i = 0; i + 8 < r.size(); ++i) EXPECT_EQ(r[i], r[i + 8]) << r;
    int on = 0;
    for (std::size_t i = 0; i < 8; ++i) on += r[i] == '#';
    EXPECT_GE(on, 5) << r;
    EXPECT_LE(on, 6) << r;
  }
  // Each tick moves the dashes one pixel back along the border (leftwards on the top edge).
  for (std::size_t k = 0; k + 1 < rows.size(); ++k)
    EXPECT_EQ(rows[k + 1].substr(0, rows[k].size() - 1), rows[k].substr(1)) << k;
  EXPECT_EQ(rows[0], rows[8]);
  // The dashes are dark grey.
  bool grey = false;
  for (int x = 12; x < 48; ++x) grey = grey || overlay.pixel(x, 10) == Rgba8{85, 85, 85, 255};
  EXPECT_TRUE(grey);
}

// --- text tool ---------------------------------------------------------------

// Ten pixels per character, 12 high; the ink box sticks out 1 left and 3 below
// the baseline; drawing fills the layout box with the string's colour.
struct FakeFonts : mv::FontService {
  QSizeF size(const mv::AttributedString& s) const override { return {10.0 * s.text.size(), 12}; }
  QRectF boundingRect(const mv::AttributedString& s, QSizeF) const override {
    return {-1, -3, 10.0 * s.text.size(), 14};
  }
  void draw(mv::BitmapContext& ctx, const mv::AttributedString& s, QPointF topLeft) const override {
    const QSizeF sz = size(s);
    ctx.fillRect(mv::Rect(topLeft.x(), topLeft.y(), sz.width(), sz.height()), s.color);
  }
};

class TextToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.initData();
    settings.setForegroundColor(mv::Color(1, 0, 0, 1));
    tool.setHost(&host);
    tool.setDocument(&doc);
    tool.setFontService(&fonts);
    asked = center.addObserver(kQPTextNotification, [this](const mv::Notification& n) {
      askedColours.push_back(std::any_cast<mv::Color>(n.object));
    });
  }
  void click(QPointF p) {
    tool.setSavedPoint(p);
    tool.performDrawAtPoint(p, &main, &overlay, QPMouseDown);
    tool.performDrawAtPoint(p, &main, &overlay, QPMouseUp);
  }
  void enter(const QString& text) {
    mv::AttributedString s;
    s.text = text;
    s.color = mv::Color(0, 1, 0, 1);
    center.post(kQPTextEnteredNotification, {}, {{kQPNewTextKey, std::any(s)}});
  }
  int painted(const mv::Bitmap& b) const {
    int n = 0;
    for (int y = 0; y < b.height(); ++y)
      for (int x = 0; x < b.width(); ++x) n += b.pixel(x, y) != Rgba8{};
    return n;
  }
  KVToolboxController settings;
  mv::NotificationCenter center;
  Host host;
  Document doc;
  FakeFonts fonts;
  QPTextTool tool{settings, center};
  mv::Bitmap main{100, 80};
  mv::Bitmap overlay{100, 80};
  std::vector<mv::Color> askedColours;
  mv::Connection asked;
};

TEST_F(TextToolTest, AsksForTextPreviewsItAndStampsItWithTheSecondClick) {
  click({30, 40});
  ASSERT_EQ(askedColours.size(), 1u);
  EXPECT_EQ(askedColours[0], mv::Color(1, 0, 0, 1));  // the front colour goes with the request
  EXPECT_TRUE(tool.canInsert());
  tool.mouseHasMoved({30, 40});  // no text yet: nothing to show
  EXPECT_EQ(painted(overlay), 0);

  enter("Hi");
  EXPECT_EQ(host.whole, 1);
  ASSERT_TRUE(tool.stringToInsert());
  EXPECT_EQ(tool.stringToInsert()->text, "Hi");

  // The box: W = 20 + 1 + 20, H = 12 + 3 + 14; its top is 29 - 3 above the pointer;
  // the string's 20 x 12 box sits at its bottom, 1 to the right of its left edge.
  const auto where = tool.placementAt({30, 40}, *tool.stringToInsert());
  EXPECT_EQ(where.box, mv::Rect(30, 14, 41, 29));
  EXPECT_EQ(where.textOrigin, QPointF(31, 31));
  tool.mouseHasMoved({30, 40});
  EXPECT_EQ(painted(main), 0);
  EXPECT_EQ(painted(overlay), 20 * 12);
  EXPECT_EQ(overlay.pixel(31, 31), (Rgba8{0, 255, 0, 255}));
  EXPECT_EQ(overlay.pixel(50, 42), (Rgba8{0, 255, 0, 255}));
  EXPECT_EQ(overlay.pixel(30, 31), Rgba8{});
  const mv::Rect shown = tool.invalidRect();
  EXPECT_TRUE(shown.x <= 30 && shown.y <= 14 && shown.maxX() >= 71 && shown.maxY() >= 43) << shown;

  tool.mouseHasMoved({60.7, 70.2});  // the preview follows the pointer
  EXPECT_EQ(painted(overlay), 20 * 12);
  EXPECT_EQ(overlay.pixel(61, 61), (Rgba8{0, 255, 0, 255}));
  EXPECT_EQ(overlay.pixel(31, 31), Rgba8{});

  click({30, 40});  // the stamp
  EXPECT_EQ(doc.atUndo.size(), 1u);
  EXPECT_FALSE(tool.canInsert());
  EXPECT_EQ(painted(overlay), 0);
  EXPECT_EQ(painted(main), 20 * 12);
  EXPECT_EQ(main.pixel(31, 31), (Rgba8{0, 255, 0, 255}));
  EXPECT_EQ(askedColours.size(), 1u);
}

TEST_F(TextToolTest, AClickBeforeAnyTextArrivedOnlyAsksAgain) {
  click({10, 10});
  click({20, 20});
  EXPECT_EQ(askedColours.size(), 2u);
  EXPECT_TRUE(doc.atUndo.empty());
  EXPECT_EQ(painted(main), 0);
  enter("Late");
  tool.mouseHasMoved({10, 50});  // text arriving later shows on the next move
  EXPECT_EQ(painted(overlay), 40 * 12);
}

TEST_F(TextToolTest, TieUpDropsTheTextAndPlainStringsUseTheFrontColour) {
  click({10, 10});
  center.post(kQPTextEnteredNotification, {}, {{kQPNewTextKey, std::any(QStringLiteral("ab"))}});
  ASSERT_TRUE(tool.stringToInsert());
  EXPECT_EQ(tool.stringToInsert()->color, mv::Color(1, 0, 0, 1));
  tool.tieUpLooseEnds();
  EXPECT_FALSE(tool.stringToInsert());
  EXPECT_FALSE(tool.canInsert());
  tool.mouseHasMoved({40, 40});
  EXPECT_EQ(painted(overlay), 0);
  // A notification without the key changes nothing.
  center.post(kQPTextEnteredNotification);
  EXPECT_FALSE(tool.stringToInsert());
}

TEST_F(TextToolTest, ATextToolStopsListeningWhenItGoesAway) {
  {
    QPTextTool other(settings, center);
    EXPECT_EQ(center.observerCount(kQPTextEnteredNotification), 2u);
  }
  EXPECT_EQ(center.observerCount(kQPTextEnteredNotification), 1u);
  enter("x");  // reaches only the living tool
  EXPECT_TRUE(tool.stringToInsert());
}

TEST(QtFontService, MeasuresAndDrawsRealText) {
  mv::AttributedString s;
  s.text = QStringLiteral("Ag");
  s.font.setPixelSize(20);
  s.color = mv::Color(0, 0, 0, 1);
  const mv::QtFontService fonts;
  const QSizeF size = fonts.size(s);
  EXPECT_GT(size.width(), 10);
  EXPECT_GE(size.height(), 20);
  const QRectF ink = fonts.boundingRect(s, size);
  EXPECT_LT(ink.y(), 0);  // the descender of g reaches below the baseline
  EXPECT_GT(ink.height(), 10);
  mv::Bitmap b(60, 40);
  {
    mv::BitmapContext ctx(b);
    fonts.draw(ctx, s, QPointF(5, 5));
  }
  int inked = 0, outside = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      if (b.pixel(x, y).a == 0) continue;
      ++inked;
      if (x < 4 || y < 4 || x > 5 + size.width() + 1 || y > 5 + size.height() + 1) ++outside;
    }
  EXPECT_GT(inked, 20);
  EXPECT_EQ(outside, 0);
}

}  // namespace
