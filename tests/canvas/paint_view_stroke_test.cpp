// Strokes through the canvas: the undo step an eraser stroke records, the
// lasso growing the changed rectangle, and tools that outlive their canvas.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <vector>

#include "KVToolboxController.h"
#include "NotificationCenter.h"
#include "QPImageDataSource.h"
#include "QPPaintView.h"
#include "QPSelectionTool.h"
#include "QPTextTool.h"
#include "QPToolbox.h"

namespace {

using mv::Rgba8;

// The main window's undo sink: it records the mask as it is when asked.
struct SnapshotSink : mv::UndoSink {
  QPImageDataSource* model = nullptr;
  std::vector<mv::ImageData> masks;
  void handleUndoWithImageData(const mv::ImageData&, const mv::ImageData&, const mv::Rect&, const mv::Rect&, bool,
                               const mv::Rect&) override {
    masks.push_back(model->copyMaskImageData());
  }
};

class CanvasStrokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.initData();
    settings.setForegroundColor(mv::kRemoveMarkColor);
    settings.setLineWidthDisplay(10);  // width 18
    settings.setCursorScaleFactor(1.0f);
    sink.model = &model;
    view.preparePaintView(&model, std::make_shared<QPToolbox>(static_cast<mv::UndoSink*>(&sink), settings));
  }
  void TearDown() override { settings.setCurrentTool("Brush"); }
  void strokeThrough(const std::vector<QPoint>& points) {
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, points.front());
    for (std::size_t i = 1; i < points.size(); ++i) QTest::mouseMove(&view, points[i]);
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, points.back());
  }
  KVToolboxController settings;
  QPImageDataSource model{QSizeF(100, 100)};
  SnapshotSink sink;
  QPPaintView view;
};

TEST_F(CanvasStrokeTest, AnEraserStrokeIsUndoneByTheSnapshotItsPressRecorded) {
  // Remove marks on the left half, protect marks on the right.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) model.maskImage().setPixel(x, y, x < 50 ? mv::kRemoveMarkBytes : mv::kProtectMarkBytes);
  const mv::Bitmap before = model.maskImage();
  settings.setCurrentTool("Eraser");
  strokeThrough({{10, 50}, {50, 50}, {90, 50}});
  // Erased along the stroke, both colours.
  EXPECT_EQ(model.maskImage().pixel(20, 50), Rgba8{});
  EXPECT_EQ(model.maskImage().pixel(80, 50), Rgba8{});
  EXPECT_EQ(model.maskImage().pixel(20, 10), mv::kRemoveMarkBytes);
  // One undo step, taken before anything was erased: restoring it brings every mark back.
  ASSERT_EQ(sink.masks.size(), 1u);
  ASSERT_TRUE(model.restoreMaskImageFromData(sink.masks[0]));
  EXPECT_EQ(model.maskImage(), before);
}

TEST_F(CanvasStrokeTest, ALassoStrokeGrowsTheMaskRectangleByItsPathAndTheLineWidth) {
  settings.setCurrentTool("Lasso");
  ASSERT_EQ(view.toolbox()->currentTool()->description(), "Lasso");
  strokeThrough({{10, 12}, {40, 12}, {40, 32}, {20, 32}});
  EXPECT_EQ(model.maskImage().pixel(25, 20), mv::kRemoveMarkBytes);  // the lasso filled its outline
  // Path bounds (10, 12, 30, 20) grown by half the tool's width 18 on every side.
  EXPECT_EQ(model.maskRect(), mv::Rect(1, 3, 48, 38));
  EXPECT_EQ(model.selectionRect(), mv::Rect(0, 0, 99, 91));
}

// A registry replaced while the button is down (a zoom does this) stays with
// the stroke; when the canvas goes before the release, someone else may still
// hold that registry. Its tools must forget the canvas: a text arriving or a
// change of the selection transparency reaches them later and would otherwise
// call into the destroyed canvas.
TEST(CanvasLifetime, ToolsOfARegistryReplacedMidStrokeForgetTheDestroyedCanvas) {
  KVToolboxController settings;
  settings.initData();
  settings.setCursorScaleFactor(1.0f);
  mv::NotificationCenter center;
  const std::vector<QPToolbox::ToolFactory> classes = {
      [](KVToolboxController& c) -> std::unique_ptr<QPTool> { return std::make_unique<QPSelectionTool>(c); },
      [&center](KVToolboxController& c) -> std::unique_ptr<QPTool> {
        return std::make_unique<QPTextTool>(c, center);
      },
  };
  settings.setCurrentTool("Selection");
  mv::ManualTimerScheduler clock;
  QPImageDataSource model(QSizeF(60, 40));
  auto strokeRegistry = std::make_shared<QPToolbox>(classes, nullptr, nullptr, settings);
  auto* marquee = static_cast<QPSelectionTool*>(strokeRegistry->toolForLabel("Selection"));
  auto* text = static_cast<QPTextTool*>(strokeRegistry->toolForLabel("Text"));
  ASSERT_EQ(strokeRegistry->currentTool(), marquee);

  auto view = std::make_unique<QPPaintView>();
  view->setTimerScheduler(&clock);
  view->preparePaintView(&model, strokeRegistry);
  QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  QTest::mouseMove(view.get(), QPoint(20, 15));
  view->preparePaintView(&model, std::make_shared<QPToolbox>(classes, nullptr, nullptr, settings));
  EXPECT_EQ(marquee->host(), view.get());  // the stroke still runs with them
  EXPECT_EQ(text->host(), view.get());
  view.reset();
  EXPECT_EQ(marquee->host(), nullptr);
  EXPECT_EQ(text->host(), nullptr);

  mv::AttributedString s;
  s.text = QStringLiteral("late");
  center.post(kQPTextEnteredNotification, {}, {{kQPNewTextKey, std::any(s)}});
  ASSERT_TRUE(text->stringToInsert().has_value());
  EXPECT_EQ(text->stringToInsert()->text, QStringLiteral("late"));
  settings.setSelectionTransparency(true);
  settings.setSelectionTransparency(false);
  clock.advance(1.0);
  settings.setCurrentTool("Brush");
}

// Every host, not only the canvas, lets go of its tools when it goes.
TEST(CanvasLifetime, AHostKnowsItsToolsAndTheyForgetItWhenItGoes) {
  struct Host : QPToolHost {
    mv::ManualTimerScheduler clock;
    void refreshImage(QPTool*) override {}
    mv::TimerScheduler& timerScheduler() override { return clock; }
  };
  KVToolboxController settings;
  QPSelectionTool a(settings), b(settings);
  auto first = std::make_unique<Host>();
  Host second;
  a.setHost(first.get());
  b.setHost(first.get());
  EXPECT_EQ(first->attachedTools(), (std::vector<QPTool*>{&a, &b}));
  b.setHost(&second);  // moving to another host leaves the first
  EXPECT_EQ(first->attachedTools(), (std::vector<QPTool*>{&a}));
  EXPECT_EQ(second.attachedTools(), (std::vector<QPTool*>{&b}));
  first.reset();
  EXPECT_EQ(a.host(), nullptr);
  EXPECT_EQ(b.host(), &second);
  {
    QPSelectionTool shortLived(settings);
    shortLived.setHost(&second);
    EXPECT_EQ(second.attachedTools().size(), 2u);
  }
  EXPECT_EQ(second.attachedTools(), (std::vector<QPTool*>{&b}));  // a destroyed tool leaves its host
}

}  // namespace
