/*
 * Checks how the tool settings held by a KVToolboxController travel to the tools of each QPToolbox
 * built on it. A setter reaches the tools that already exist, while a registry built later takes
 * over the current values in its constructor. The choice of tool travels the same way, by label.
 * Each test calls initData before it builds a registry of its own, and declares the controller
 * first, so that the registry, which refers to it, is destroyed before it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "KVLassoTool.h"
#include "KVToolboxController.h"
#include "QPBrushTool.h"
#include "QPEraserTool.h"
#include "QPToolbox.h"

namespace {

// A tool that counts what the registry sends it.
class ProbeTool : public QPTool {
 public:
  explicit ProbeTool(KVToolboxController& c, QString label = "Probe") : QPTool(c), label_(std::move(label)) {}
  QString description() const override { return label_; }
  const mv::BezierPath* performDrawAtPoint(QPointF, mv::Bitmap*, mv::Bitmap*, int) override { return nullptr; }
  // Counts the calls instead of acting on them, so a test can tell which tool was told to finish
  // its pending work, and how often.
  void tieUpLooseEnds() override { ++looseEnds; }
  int looseEnds = 0;

 private:
  QString label_;
};

TEST(KVToolboxController, StartValuesAndTheSizeArithmetic) {
  KVToolboxController settings;
  settings.initData();
  EXPECT_EQ(settings.currentTool(), "Brush");
  EXPECT_EQ(settings.lineWidth(), 18);
  EXPECT_EQ(settings.lineWidthDisplay(), 10);
  EXPECT_EQ(settings.foregroundColor(), mv::Color(0, 0, 0, 1));
  EXPECT_EQ(settings.backgroundColor(), mv::Color(1, 1, 1, 0));
  EXPECT_EQ(settings.fillStyle(), 0);
  EXPECT_FALSE(settings.selectionTransparency());
  EXPECT_EQ(settings.cursorScaleFactor(), 0.0f);
  EXPECT_EQ(mv::BezierPath().lineCapStyle(), Qt::RoundCap);
  EXPECT_EQ(mv::BezierPath().lineJoinStyle(), Qt::RoundJoin);
  EXPECT_EQ(mv::BezierPath().windingRule(), Qt::OddEvenFill);

  struct Case {
    int64_t size, width, display;
  };
  // The width is twice the size less 2: size 10 gives 18 and size 20 gives 38. Reading back
  // reverses this but stops at 1, so size 0 is stored as width -2 and still shown as 1.
  const Case cases[] = {{10, 18, 10}, {2, 2, 2}, {1, 0, 1}, {20, 38, 20}, {0, -2, 1}};
  for (const Case& c : cases) {
    settings.setLineWidthDisplay(c.size);
    EXPECT_EQ(settings.lineWidth(), c.width) << c.size;
    EXPECT_EQ(settings.lineWidthDisplay(), c.display) << c.size;
  }
  // Size 0 reads back as 1, so the next re-announcement turns the width into 0.
  settings.setLineWidthDisplay(0);
  settings.updateInfo();
  EXPECT_EQ(settings.lineWidth(), 0);
}

TEST(QPToolbox, SettingsReachEveryExistingToolBeforeTheSetterReturns) {
  KVToolboxController settings;
  settings.initData();
  QPToolbox first(static_cast<mv::UndoSink*>(nullptr), settings);
  QPToolbox second(static_cast<mv::UndoSink*>(nullptr), settings);
  settings.setLineWidthDisplay(20);
  settings.setForegroundColor(mv::kProtectMarkColor);
  settings.setCursorScaleFactor(2.5f);
  settings.setFillStyle(2);
  // The controller also has a registry of its own, so it is checked along with the two built here.
  // The values are read straight after the setters, with no event loop in between, so delivery has
  // to be synchronous.
  for (QPToolbox* box : {&first, &second, settings.toolbox()}) {
    for (QPTool* tool : box->tools()) {
      EXPECT_EQ(tool->lineWidth(), 38) << tool->description().toStdString();
      EXPECT_EQ(tool->frontColor(), mv::kProtectMarkColor);
      EXPECT_EQ(tool->fCursorScaleFactor(), 2.5f);
      EXPECT_TRUE(tool->shouldFill());
      EXPECT_TRUE(tool->shouldStroke());
    }
  }
}

TEST(QPToolbox, RegistryCreatedLaterStartsWithTheCurrentValues) {
  KVToolboxController settings;
  settings.initData();
  // Size 7 gives width 2 * 7 - 2 = 12. That differs from the start width of 18, so a tool that
  // kept its default would be noticed.
  settings.setLineWidthDisplay(7);
  settings.setForegroundColor(mv::kRemoveMarkColor);
  settings.setBackgroundColor(mv::Color(0.2, 0.3, 0.4, 0.5));
  settings.setCursorScaleFactor(0.25f);
  settings.setFillStyle(1);
  settings.setCurrentTool("Eraser");
  QPToolbox late(static_cast<mv::UndoSink*>(nullptr), settings);
  ASSERT_NE(late.currentTool(), nullptr);
  EXPECT_EQ(late.currentTool()->description(), "Eraser");
  for (QPTool* tool : late.tools()) {
    EXPECT_EQ(tool->lineWidth(), 12);
    EXPECT_EQ(tool->frontColor(), mv::kRemoveMarkColor);
    EXPECT_EQ(tool->backColor(), mv::Color(0.2, 0.3, 0.4, 0.5));
    EXPECT_EQ(tool->fCursorScaleFactor(), 0.25f);
    // Fill style 1 fills without stroking, whereas style 2 in the test above does both.
    EXPECT_TRUE(tool->shouldFill());
    EXPECT_FALSE(tool->shouldStroke());
  }
}

TEST(QPToolbox, HoldsTheThreeMarkingToolsAndFollowsTheLabel) {
  KVToolboxController settings;
  settings.initData();
  QPToolbox box(static_cast<mv::UndoSink*>(nullptr), settings);
  EXPECT_EQ(box.tools().size(), 3u);
  // The casts check the concrete class behind each label, which the description text alone could
  // not prove.
  EXPECT_NE(dynamic_cast<QPBrushTool*>(box.toolForLabel("Brush")), nullptr);
  EXPECT_NE(dynamic_cast<QPEraserTool*>(box.toolForLabel("Eraser")), nullptr);
  EXPECT_NE(dynamic_cast<KVLassoTool*>(box.toolForLabel("Lasso")), nullptr);
  EXPECT_EQ(box.toolForLabel("Line"), nullptr);
  EXPECT_EQ(box.currentTool(), box.toolForLabel("Brush"));
  settings.setCurrentTool("Lasso");
  EXPECT_EQ(box.currentTool(), box.toolForLabel("Lasso"));
  settings.setCurrentTool("Airbrush");  // no such tool here: keep the current one
  EXPECT_EQ(box.currentTool(), box.toolForLabel("Lasso"));
  EXPECT_EQ(settings.currentTool(), "Airbrush");  // the settings store it all the same
  settings.setCurrentTool(QString());
  EXPECT_EQ(box.currentTool(), box.toolForLabel("Lasso"));
}

TEST(QPToolbox, ReselectingTheCurrentLabelTiesUpItsLooseEnds) {
  KVToolboxController settings;
  settings.initData();
  std::vector<QPToolbox::ToolFactory> classes = {
      [](KVToolboxController& c) -> std::unique_ptr<QPTool> { return std::make_unique<ProbeTool>(c, "A"); },
      [](KVToolboxController& c) -> std::unique_ptr<QPTool> { return std::make_unique<ProbeTool>(c, "B"); }};
  // Chosen before the registry is built, because the start label "Brush" names neither probe. The
  // constructor then finds A as its current tool.
  settings.setCurrentTool("A");
  QPToolbox box(classes, nullptr, nullptr, settings);
  // The static casts hold because both factories make ProbeTool objects. The registry owns them,
  // so the pointers are valid only while box lives.
  auto* a = static_cast<ProbeTool*>(box.toolForLabel("A"));
  auto* b = static_cast<ProbeTool*>(box.toolForLabel("B"));
  ASSERT_EQ(box.currentTool(), a);
  // Building the registry may already have tied up A, so the later counts are taken relative to
  // this one.
  const int before = a->looseEnds;
  settings.setCurrentTool("A");
  EXPECT_EQ(a->looseEnds, before + 1);
  EXPECT_EQ(box.currentTool(), a);
  settings.setCurrentTool("B");
  // Switching away ties up A once more, while B, the tool being switched to, gets no such call.
  EXPECT_EQ(a->looseEnds, before + 2);
  EXPECT_EQ(b->looseEnds, 0);
  EXPECT_EQ(box.currentTool(), b);
}

TEST(QPToolbox, DestroyedRegistryStopsObserving) {
  KVToolboxController settings;
  settings.initData();
  // A baseline rather than zero, since the controller's own registry may be listening already. The
  // new registry adds three connections, which matches its three tools.
  const std::size_t base = settings.lineWidthChanged.connectionCount();
  {
    QPToolbox box(static_cast<mv::UndoSink*>(nullptr), settings);
    EXPECT_EQ(settings.lineWidthChanged.connectionCount(), base + 3);
  }
  EXPECT_EQ(settings.lineWidthChanged.connectionCount(), base);
  settings.setLineWidthDisplay(4);  // reaches no destroyed tool
}

}  // namespace
