/*
 * Drives the canvas with synthetic mouse and key events and checks the mask pixels, the changed
 * rectangles and the order in which undo sink and delegate are called. A press goes from the
 * canvas to the current tool of its registry; the tool reports to the undo sink while the canvas
 * reports to its delegate, and one Window object plays both parts so a single log shows their
 * order. Several tests swap the registry or the picture between press and release, because a
 * stroke is state that spans events. The last test needs no stroke and checks only how a window is
 * sized and placed around the canvas.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <cmath>
#include <string>
#include <vector>

#include "KVToolboxController.h"
#include "QPImageDataSource.h"
#include "QPPaintView.h"
#include "QPToolbox.h"

namespace {

using mv::Rgba8;

// Compares against a zero-initialised pixel and stops at the first that differs, so a mark of
// either colour counts as paint. An empty bitmap counts as clear.
bool maskIsClear(const QPImageDataSource& m) {
  const mv::Bitmap& b = m.maskImage();
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x)
      if (b.pixel(x, y) != Rgba8{}) return false;
  return true;
}

// The main window's part: the undo sink and the delegate, logging the order of
// events and what the mask looked like at each.
struct Window : mv::UndoSink, QPPaintViewDelegate {
  // Must be set before the first event arrives, since each callback reads the mask through it.
  QPImageDataSource* model = nullptr;
  std::vector<std::string> log;
  // Grows in step with log: entry i tells whether the mask was still clear when event i was
  // logged. A callback that pushes to one must push to the other.
  std::vector<bool> clearAt;
  void handleUndoWithImageData(const mv::ImageData&, const mv::ImageData&, const mv::Rect&, const mv::Rect&, bool,
                               const mv::Rect&) override {
    log.push_back("undo");
    clearAt.push_back(maskIsClear(*model));
  }
  void QPPaintViewMouseDown() override {
    log.push_back("down");
    clearAt.push_back(maskIsClear(*model));
  }
  void QPPaintViewMouseUp() override {
    log.push_back("up");
    clearAt.push_back(maskIsClear(*model));
  }
};

// Records what the canvas hands its tool.
class ProbeTool : public QPTool {
 public:
  // Keeps the argument point next to the tool's own saved point and flags as they were during the
  // call. Reading them afterwards would show only the state left by the last event.
  struct Call {
    QPointF point, saved;
    int event;
    uint64_t flags;
  };
  explicit ProbeTool(KVToolboxController& c) : QPTool(c) {}
  QString description() const override { return "Probe"; }
  // Paints nothing and returns no path, so tests using the probe see just the sequence of calls.
  const mv::BezierPath* performDrawAtPoint(QPointF p, mv::Bitmap*, mv::Bitmap*, int event) override {
    calls.push_back({p, savedPoint(), event, flags()});
    return nullptr;
  }
  void mouseHasMoved(QPointF p) override { moves.push_back(p); }
  std::vector<Call> calls;
  std::vector<QPointF> moves;
};

// Unlike the QTest helpers this takes fractional positions and an explicit set of held buttons.
// The button argument is the one that changed, and buttons is what is still down afterwards: a
// left release passes LeftButton and NoButton. Delivery is synchronous, so results can be checked
// on the next line.
void sendMouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, mods);
  QApplication::sendEvent(w, &e);
}

class PaintViewTest : public ::testing::Test {
 protected:
  // Window is handed over twice, as undo sink to the registry and as delegate to the view, which
  // puts both kinds of event into one log.
  void SetUp() override {
    settings.initData();
    settings.setForegroundColor(mv::kRemoveMarkColor);
    settings.setLineWidthDisplay(10);
    settings.setCursorScaleFactor(1.0f);
    settings.setCurrentTool("Brush");
    window.model = &model;
    view.preparePaintView(&model, std::make_shared<QPToolbox>(static_cast<mv::UndoSink*>(&window), settings));
    view.setDelegate(&window);
  }
  // Members are destroyed in reverse order, so the view and the registry it holds go first, while
  // the sink, the picture and the settings they were given still exist. Keep view last.
  KVToolboxController settings;
  QPImageDataSource model{QSizeF(100, 100)};
  Window window;
  QPPaintView view;
};

TEST_F(PaintViewTest, ClickWithTheRemoveBrush) {
  // At this size one widget pixel is one picture pixel, so the click positions below serve
  // directly as mask coordinates.
  ASSERT_EQ(view.size(), QSize(100, 100));
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
  // The delegate hears the press first, then the tool records the undo step,
  // both before any paint; the release reaches the delegate after the paint.
  EXPECT_EQ(window.log, (std::vector<std::string>{"down", "undo", "up"}));
  EXPECT_EQ(window.clearAt, (std::vector<bool>{true, true, false}));
  // A width of 18 gives a dot of radius 9. The marked samples lie inside it, the furthest being
  // (45, 45) at about 7.1; the nearest clear sample, (50, 30), is 20 away.
  for (QPoint p : {QPoint(50, 50), QPoint(43, 50), QPoint(50, 56), QPoint(45, 45), QPoint(54, 54)})
    EXPECT_EQ(model.maskImage().pixel(p.x(), p.y()), mv::kRemoveMarkBytes) << p.x() << "," << p.y();
  for (QPoint p : {QPoint(0, 0), QPoint(99, 0), QPoint(50, 30), QPoint(70, 50), QPoint(99, 99)})
    EXPECT_EQ(model.maskImage().pixel(p.x(), p.y()), Rgba8{}) << p.x() << "," << p.y();
  // Path bounds (50, 50, 0, 0) grown by half the width 18: (41, 41, 18, 18).
  EXPECT_EQ(model.maskRect(), mv::Rect(41, 41, 18, 18));
  EXPECT_EQ(model.selectionRect(), mv::Rect(0, 0, 100, 100));
  EXPECT_EQ(model.mainImage().pixel(50, 50), Rgba8{});  // marks go to the mask only
}

TEST_F(PaintViewTest, RightButtonDragErasesAndEndsWithTheDelegatesUp) {
  // Erasing shows only on marked pixels, so the mask starts full. The current tool is still the
  // brush with the remove colour, hence cleared pixels prove that the right button alone turned
  // the stroke into an erasing one.
  model.maskImage().fill(mv::kRemoveMarkBytes);
  QTest::mousePress(&view, Qt::RightButton, Qt::NoModifier, QPoint(10, 50));
  QTest::mouseMove(&view, QPoint(50, 50));
  QTest::mouseMove(&view, QPoint(90, 50));
  QTest::mouseRelease(&view, Qt::RightButton, Qt::NoModifier, QPoint(90, 50));
  EXPECT_EQ(window.log, (std::vector<std::string>{"down", "undo", "up"}));
  // The events are 40 pixels apart. Separate dots of radius 9 at 10, 50 and 90 would leave x = 20
  // to 40 marked, so sampling in steps of 5 shows that the points are joined by a line.
  for (int x = 10; x <= 90; x += 5) EXPECT_EQ(model.maskImage().pixel(x, 50), Rgba8{}) << x;
  EXPECT_EQ(model.maskImage().pixel(50, 20), mv::kRemoveMarkBytes);
  EXPECT_FALSE(window.log.empty());
}

TEST_F(PaintViewTest, EraserStrokeLeavesTheRectanglesAlone) {
  // The first argument is the selection rectangle, the second the mask rectangle. Eight different
  // numbers make a swap or a partial update visible.
  model.setSelectionRect(mv::Rect(1, 2, 3, 4), mv::Rect(5, 6, 7, 8));
  settings.setCurrentTool("Eraser");
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  QTest::mouseMove(&view, QPoint(30, 30));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
  EXPECT_EQ(model.selectionRect(), mv::Rect(1, 2, 3, 4));
  EXPECT_EQ(model.maskRect(), mv::Rect(5, 6, 7, 8));
}

TEST_F(PaintViewTest, PointsReachTheToolRoundedDownWithFlags) {
  std::vector<QPToolbox::ToolFactory> probe = {
      [](KVToolboxController& c) -> std::unique_ptr<QPTool> { return std::make_unique<ProbeTool>(c); }};
  settings.setCurrentTool("Probe");
  auto box = std::make_shared<QPToolbox>(probe, &window, nullptr, settings);
  // The registry owns the tool, so this pointer is valid only while box or the view holds the
  // registry. The cast is sound because the sole factory in the list makes a ProbeTool, found
  // under its description.
  auto* tool = static_cast<ProbeTool*>(box->toolForLabel("Probe"));
  view.preparePaintView(&model, box);
  sendMouse(&view, QEvent::MouseMove, {10.7, 3.2}, Qt::NoButton, Qt::NoButton);
  ASSERT_EQ(tool->moves.size(), 1u);
  // A move with no button held goes to mouseHasMoved at the centre of its pixel: floor(10.7) + 0.5
  // = 10.5 and floor(3.2) + 0.5 = 3.5. Stroke points below get the floor without the half.
  EXPECT_EQ(tool->moves[0], QPointF(10.5, 3.5));
  sendMouse(&view, QEvent::MouseButtonPress, {10.7, 3.2}, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
  sendMouse(&view, QEvent::MouseMove, {20.2, 7.9}, Qt::NoButton, Qt::LeftButton);
  sendMouse(&view, QEvent::MouseButtonRelease, {21.5, 8.5}, Qt::LeftButton, Qt::NoButton);
  ASSERT_EQ(tool->calls.size(), 3u);
  EXPECT_EQ(tool->calls[0].point, QPointF(10, 3));
  EXPECT_EQ(tool->calls[0].saved, QPointF(10, 3));  // set before the press call
  EXPECT_EQ(tool->calls[0].event, QPMouseDown);
  EXPECT_EQ(tool->calls[0].flags, QPModifier::Shift);
  // The y of 7.9 becomes 7, which tells rounding down from rounding to nearest.
  EXPECT_EQ(tool->calls[1].point, QPointF(20, 7));
  EXPECT_EQ(tool->calls[1].event, QPMouseDragged);
  EXPECT_EQ(tool->calls[2].point, QPointF(21, 8));
  EXPECT_EQ(tool->calls[2].event, QPMouseUp);
  // The right button adds the erase modifier.
  sendMouse(&view, QEvent::MouseButtonPress, {5, 5}, Qt::RightButton, Qt::RightButton);
  sendMouse(&view, QEvent::MouseButtonRelease, {5, 5}, Qt::RightButton, Qt::NoButton);
  ASSERT_EQ(tool->calls.size(), 5u);
  // Exact equality also shows that Shift from the previous stroke is gone. The release carries the
  // modifier too, although no button is held any more by then.
  EXPECT_EQ(tool->calls[3].flags, QPModifier::Option);
  EXPECT_EQ(tool->calls[4].flags, QPModifier::Option);
}

TEST_F(PaintViewTest, StrokeStaysWithTheToolThatGotThePress) {
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  const std::shared_ptr<QPToolbox> first = view.toolbox();  // someone else still holds the old registry
  // A zoom change mid-stroke gives the canvas a fresh registry.
  auto fresh = std::make_shared<QPToolbox>(static_cast<mv::UndoSink*>(&window), settings);
  // The picture is the same object, so the running stroke goes on with its old tool. A different
  // picture at this point would end it, as the next test shows.
  view.preparePaintView(&model, fresh);
  QTest::mouseMove(&view, QPoint(60, 10));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(60, 10));
  // Both registries report to the same window, so a stroke begun again by the fresh tool would
  // show up as a second "undo".
  EXPECT_EQ(window.log, (std::vector<std::string>{"down", "undo", "up"}));
  for (int x = 10; x <= 60; x += 5) EXPECT_EQ(model.maskImage().pixel(x, 10), mv::kRemoveMarkBytes) << x;
  // Nothing was painted from the picture's corner.
  EXPECT_EQ(model.maskImage().pixel(0, 0), Rgba8{});
  // These points lie more than 9 from the stroke, (5, 0) being about 11.2 from its start at (10,
  // 10). Paint here could come only from a line drawn from a zero starting point.
  EXPECT_EQ(model.maskImage().pixel(2, 2), Rgba8{});
  EXPECT_EQ(model.maskImage().pixel(5, 0), Rgba8{});
  // Path bounds (10, 10, 50, 0) grown by 9 on each side: 10 - 9 = 1, 50 + 18 = 68 and 0 + 18 = 18.
  // The part drawn before the swap is therefore still in the path.
  EXPECT_EQ(model.maskRect(), mv::Rect(1, 1, 68, 18));
  // Once the stroke is over, the old registry's tools no longer point at this canvas.
  for (QPTool* tool : first->tools()) EXPECT_EQ(tool->host(), nullptr) << tool->description().toStdString();
  for (QPTool* tool : fresh->tools()) EXPECT_EQ(tool->host(), &view) << tool->description().toStdString();
}

TEST_F(PaintViewTest, StrokeOnAReplacedPictureIsDropped) {
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  // Copied after the press, so paint from the press itself is part of the reference and only
  // changes made after the swap count.
  const mv::Bitmap first = model.maskImage();
  QPImageDataSource other(QSizeF(100, 100));
  view.preparePaintView(&other, std::make_shared<QPToolbox>(static_cast<mv::UndoSink*>(&window), settings));
  QTest::mouseMove(&view, QPoint(60, 10));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(60, 10));
  EXPECT_EQ(model.maskImage(), first);
  EXPECT_TRUE(maskIsClear(other));
  // No "up" follows: dropping the stroke also drops the delegate's release call, so a delegate
  // cannot rely on each "down" being paired.
  EXPECT_EQ(window.log, (std::vector<std::string>{"down", "undo"}));
}

TEST_F(PaintViewTest, StrokeWhoseReleaseGotLostEndsAtTheNextEvent) {
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  sendMouse(&view, QEvent::MouseMove, {30, 10}, Qt::NoButton, Qt::LeftButton);
  // The button came up where we did not see it: the next event finishes the stroke.
  sendMouse(&view, QEvent::MouseMove, {80, 80}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(window.log, (std::vector<std::string>{"down", "undo", "up"}));
  // The event that ends the stroke adds no point to it. A line from (30, 10) to (80, 80) would
  // have marked this pixel.
  EXPECT_EQ(model.maskImage().pixel(80, 80), Rgba8{});
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(70, 70));  // a new stroke works
  // Three entries from the interrupted stroke and three from the click, so the first stroke left
  // nothing behind that swallows the next press.
  EXPECT_EQ(window.log.size(), 6u);
  EXPECT_EQ(model.maskImage().pixel(70, 70), mv::kRemoveMarkBytes);
}

TEST_F(PaintViewTest, DragWithoutAPressDoesNothing) {
  // A hover, a move claiming that the left button is held, and a release, none of them after a
  // press the canvas saw. Only a press may start a stroke, so the held button in the event is not
  // enough.
  QTest::mouseMove(&view, QPoint(60, 10));
  sendMouse(&view, QEvent::MouseMove, {70, 20}, Qt::NoButton, Qt::LeftButton);
  sendMouse(&view, QEvent::MouseButtonRelease, {70, 20}, Qt::LeftButton, Qt::NoButton);
  EXPECT_TRUE(maskIsClear(model));
  EXPECT_TRUE(window.log.empty());
}

TEST_F(PaintViewTest, CanvasWithoutAToolboxIgnoresPresses) {
  view.preparePaintView(&model, nullptr);
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  QTest::mouseMove(&view, QPoint(60, 10));
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(60, 10));
  QTest::mouseClick(&view, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_TRUE(window.log.empty());
  EXPECT_TRUE(maskIsClear(model));
  // The rectangle still has its reset value, so the ignored presses did not even record an empty
  // change.
  EXPECT_EQ(model.maskRect(), mv::Rect::reset());
  // No model either: nothing shows, nothing happens.
  view.preparePaintView(nullptr, nullptr);
  EXPECT_EQ(view.size(), QSize(0, 0));
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
  EXPECT_TRUE(window.log.empty());
}

TEST_F(PaintViewTest, ControlClickOpensTheMenuInsteadOfPainting) {
  view.show();
  // The menu has to open without blocking: a nested menu loop would keep this call from returning,
  // and the checks below would not run while the menu is up.
  QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, QPoint(20, 20));
  EXPECT_TRUE(window.log.empty());
  EXPECT_TRUE(maskIsClear(model));
  QMenu* shown = view.findChild<QMenu*>();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  shown->close();
}

TEST_F(PaintViewTest, MenuKeyOpensTheMenuAndOtherKeysAreSwallowed) {
  view.show();
  // The ordinary keys come first because the null check below only means something before the menu
  // key has created a menu.
  QTest::keyClick(&view, Qt::Key_A);
  QTest::keyClick(&view, Qt::Key_Delete);
  EXPECT_EQ(view.findChild<QMenu*>(), nullptr);
  EXPECT_TRUE(maskIsClear(model));
  QTest::keyClick(&view, Qt::Key_Menu);
  QMenu* shown = view.findChild<QMenu*>();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  shown->close();
}

TEST_F(PaintViewTest, ContextMenuItemsAndTheirHandlers) {
  int zoomIns = 0;
  // Connected before the menu is built, since an item is enabled only if its signal has a
  // receiver. Zoom In is the one connected here, so Cut and Zoom Out must come out disabled.
  QObject::connect(&view, &QPPaintView::zoomInRequested, [&] { ++zoomIns; });
  // The caller owns the returned menu; the unique_ptr deletes it at the end of the test.
  std::unique_ptr<QMenu> menu(view.defaultMenu());
  const QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), 7);
  const char* titles[] = {"Cut", "Copy", "Paste", "", "Zoom In", "Zoom Out", "Actual Size"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(actions[i]->text(), QString(titles[i])) << i;
  EXPECT_TRUE(actions[3]->isSeparator());
  EXPECT_TRUE(actions[4]->isEnabled());   // someone handles it
  EXPECT_FALSE(actions[0]->isEnabled());  // nobody does
  EXPECT_FALSE(actions[5]->isEnabled());
  actions[4]->trigger();
  EXPECT_EQ(zoomIns, 1);
  EXPECT_EQ(menu->title(), QString());
}

TEST_F(PaintViewTest, ClearMaskAndGrid) {
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
  view.clearMask();
  EXPECT_TRUE(maskIsClear(model));

  // Grid of a 4 x 3 canvas at spacing 1: inner lines only.
  const mv::BezierPath grid = QPPaintView::gridInRect(mv::Rect(0, 0, 4, 3), 1.0, 3.0);
  std::vector<std::pair<QPointF, QPointF>> lines;
  const auto& e = grid.elements();
  // Path elements come in pairs, the start and the end of one line. Writing the bound as i + 1 <
  // size also keeps an empty path from wrapping the unsigned index.
  for (std::size_t i = 0; i + 1 < e.size(); i += 2) lines.emplace_back(e[i].p, e[i + 1].p);
  const std::vector<std::pair<QPointF, QPointF>> expected = {
      {{1, 0}, {1, 3}}, {{2, 0}, {2, 3}}, {{3, 0}, {3, 3}}, {{0, 1}, {4, 1}}, {{0, 2}, {4, 2}}};
  EXPECT_EQ(lines, expected);
  // The width is divided by the zoom, so that scaling by 3 brings the line back to one screen
  // pixel.
  EXPECT_DOUBLE_EQ(grid.lineWidth(), 1.0 / 3.0);
  EXPECT_FALSE(view.showsGrid());
}

TEST_F(PaintViewTest, LargeBrushUsesACrosshairAndTheCanvasDrawsTheOutline) {
  settings.setCursorScaleFactor(8.0f);  // 18 * 8 = 144 > 128
  view.updateCursorForTool("Brush");
  view.cursorUpdate();
  EXPECT_EQ(view.cursor().shape(), Qt::CrossCursor);
  view.show();
  // Tells the canvas where the pointer is; the outline is drawn around this position.
  sendMouse(&view, QEvent::MouseMove, {50, 50}, Qt::NoButton, Qt::NoButton);
  QImage shot(view.size(), QImage::Format_ARGB32_Premultiplied);
  shot.fill(Qt::white);
  view.render(&shot);
  // A ring of diameter 18 around (50, 50): dark at the edge, the centre untouched.
  const QRgb background = shot.pixel(5, 5);
  int darkest = 255;
  // The ring's left edge is at 50 - 9 = 41. Scanning two pixels to either side allows for
  // antialiasing and for the width of the outline.
  for (int x = 39; x <= 43; ++x) darkest = std::min(darkest, qGray(shot.pixel(x, 50)));
  EXPECT_LT(darkest, qGray(background) - 60);
  EXPECT_EQ(shot.pixel(50, 50), background);
  EXPECT_EQ(shot.pixel(50, 30), background);
  // Back at factor 1 the size is 18, within the limit of 128, so the brush shape fits into a
  // bitmap cursor again.
  settings.setCursorScaleFactor(1.0f);
  view.updateCursorForTool("Brush");
  view.cursorUpdate();
  EXPECT_EQ(view.cursor().shape(), Qt::BitmapCursor);
}

}  // namespace

namespace {

TEST(PaintViewWindowBounds, CentredOnTheWindowWidenedByTheScrollBarsWithinScreenAndMinimum) {
  QWidget window;
  // The window is the parent and deletes the view, so the plain new needs no matching delete.
  auto* view = new QPPaintView(&window);
  window.setMinimumSize(300, 250);
  window.setGeometry(200, 150, 800, 600);
  const QRect frame = window.frameGeometry();
  // Title bar, borders and scroll bars differ between platforms and styles, so the extra size is
  // measured on the live window instead of being written as a number.
  const int extraW = frame.width() - window.geometry().width() + view->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int extraH = frame.height() - window.geometry().height() + view->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int screenWidth = window.screen()->availableGeometry().width();
  // Shifts the old position by half the size difference, rounded down. For sizes 100 and 103 that
  // is floor(-1.5) = -2, where integer division would give -1 and miss by a pixel.
  auto centred = [](int current, int currentSize, int size) {
    return current + int(std::floor((currentSize - size) / 2.0));
  };

  // Room enough: the content plus the scroll bars, the centre kept.
  QRect r = view->calculateWindowBounds(QRect(0, 0, 400, 300));
  EXPECT_EQ(r.size(), QSize(400 + extraW, 300 + extraH));
  EXPECT_EQ(r.topLeft(), QPoint(centred(frame.x(), frame.width(), 400 + extraW), centred(frame.y(), frame.height(), 300 + extraH)));

  // Smaller than the window's minimum: raised to it, placed as computed for the smaller size.
  r = view->calculateWindowBounds(QRect(0, 0, 50, 40));
  EXPECT_EQ(r.size(), QSize(std::max(300, 50 + extraW), std::max(250, 40 + extraH)));
  EXPECT_EQ(r.x(), centred(frame.x(), frame.width(), 50 + extraW));

  // Wider than the screen: as wide as the screen, never left of 0.
  r = view->calculateWindowBounds(QRect(0, 0, screenWidth + 1000, 300));
  EXPECT_EQ(r.width(), std::max(300, screenWidth));
  EXPECT_EQ(r.x(), 0);
}

}  // namespace
