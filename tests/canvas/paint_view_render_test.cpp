// What the canvas puts on screen while a tool previews in the overlay: the
// preview over picture and marks, and, while the airbrush sprays, every mark
// exactly once, as it will look after the release.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KVToolboxController.h"
#include "NotificationCenter.h"
#include "QPAirbrushTool.h"
#include "QPImageDataSource.h"
#include "QPLineTool.h"
#include "QPPaintView.h"
#include "QPRectangleTool.h"
#include "QPSelectionTool.h"
#include "QPTextTool.h"
#include "QPToolbox.h"

namespace {

using mv::Rgba8;

constexpr Rgba8 kWhite{255, 255, 255, 255};

// The canvas drawn into an image of its size, without any window background.
QImage screen(QPPaintView& view) {
  QImage shot(view.size(), QImage::Format_ARGB32_Premultiplied);
  shot.fill(Qt::transparent);
  view.render(&shot, QPoint(), QRegion(), QWidget::RenderFlags());
  return shot;
}

// The bitmaps laid over each other, source over, in this order.
QImage layered(const std::vector<const mv::Bitmap*>& layers) {
  QImage out(layers.front()->size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  for (const mv::Bitmap* b : layers) p.drawImage(0, 0, b->view());
  return out;
}

int differing(const QImage& a, const QImage& b) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

class CanvasRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.initData();
    settings.setForegroundColor(mv::kRemoveMarkColor);
    settings.setLineWidthDisplay(2);  // width 2
    settings.setCursorScaleFactor(1.0f);
    model.mainImage().fill(kWhite);
    // A block of protect marks the previews pass over.
    for (int y = 12; y < 22; ++y)
      for (int x = 12; x < 22; ++x) model.maskImage().setPixel(x, y, mv::kProtectMarkBytes);
    const std::vector<QPToolbox::ToolFactory> classes = {
        [](KVToolboxController& c) -> std::unique_ptr<QPTool> { return std::make_unique<QPRectangleTool>(c); },
        [](KVToolboxController& c) -> std::unique_ptr<QPTool> { return std::make_unique<QPLineTool>(c); },
        [](KVToolboxController& c) -> std::unique_ptr<QPTool> { return std::make_unique<QPSelectionTool>(c); },
        [this](KVToolboxController& c) -> std::unique_ptr<QPTool> {
          return std::make_unique<QPTextTool>(c, center);
        },
        [](KVToolboxController& c) -> std::unique_ptr<QPTool> { return std::make_unique<QPAirbrushTool>(c); },
    };
    toolbox = std::make_shared<QPToolbox>(classes, nullptr, nullptr, settings);
    view.setTimerScheduler(&clock);
    view.preparePaintView(&model, toolbox);
  }
  void TearDown() override { settings.setCurrentTool("Brush"); }
  void use(const QString& label) {
    settings.setCurrentTool(label);
    ASSERT_EQ(toolbox->currentTool()->description(), label);
  }
  KVToolboxController settings;
  mv::NotificationCenter center;
  mv::ManualTimerScheduler clock;
  QPImageDataSource model{QSizeF(60, 40)};
  std::shared_ptr<QPToolbox> toolbox;
  QPPaintView view;
};

TEST_F(CanvasRenderTest, APreviewInTheOverlayShowsOverPictureAndMarks) {
  struct Case {
    const char* label;
    std::function<void(QPPaintView&, mv::NotificationCenter&)> act;
  };
  const Case cases[] = {
      {"Rectangle",
       [](QPPaintView& v, mv::NotificationCenter&) {
         QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
         QTest::mouseMove(&v, QPoint(30, 25));  // held: only the preview so far
       }},
      {"Line",
       [](QPPaintView& v, mv::NotificationCenter&) {
         QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, QPoint(5, 16));
         QTest::mouseMove(&v, QPoint(50, 18));
       }},
      {"Selection",
       [](QPPaintView& v, mv::NotificationCenter&) {
         // Lifts the marks under the marquee out of the mask into the overlay.
         QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
         QTest::mouseMove(&v, QPoint(30, 25));
         QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, QPoint(30, 25));
       }},
      {"Text",
       [](QPPaintView& v, mv::NotificationCenter& c) {
         QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));  // asks for text
         mv::AttributedString s;
         s.text = QStringLiteral("Wm");
         s.font.setPixelSize(14);
         s.color = mv::Color(0, 0, 1, 1);
         c.post(kQPTextEnteredNotification, {}, {{kQPNewTextKey, std::any(s)}});
         // The text follows the pointer.
         QMouseEvent move(QEvent::MouseMove, QPointF(10, 30), v.mapToGlobal(QPointF(10, 30)), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
         QApplication::sendEvent(&v, &move);
       }},
  };
  const mv::Bitmap mainBefore = model.mainImage(), maskBefore = model.maskImage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    model.mainImage() = mainBefore;
    model.maskImage() = maskBefore;
    use(c.label);
    c.act(view, center);
    const mv::Bitmap* overlay = model.bufferImage();
    ASSERT_NE(overlay, nullptr);
    const QImage withPreview = layered({&model.mainImage(), &model.maskImage(), overlay});
    // The preview is there to be seen, and the screen shows it over picture and marks.
    EXPECT_GT(differing(withPreview, layered({&model.mainImage(), &model.maskImage()})), 10);
    EXPECT_EQ(differing(screen(view), withPreview), 0);
    toolbox->tieUpLooseEndsForCurrentTool();
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(30, 25));
  }
  // The lifted marks were set down where they came from.
  EXPECT_EQ(model.maskImage().pixel(15, 15), mv::kProtectMarkBytes);
}

TEST_F(CanvasRenderTest, WhileTheAirbrushSpraysEveryMarkShowsOnceAsAfterTheRelease) {
  // Semi-transparent marks of both colours under the whole spray disc.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) model.maskImage().setPixel(x, y, x < 30 ? mv::kRemoveMarkBytes : mv::kProtectMarkBytes);
  model.maskImage().setPixel(5, 5, Rgba8{});  // and one unmarked pixel far from the spray
  use("Airbrush");
  static_cast<QPAirbrushTool*>(toolbox->currentTool())->setSeedSource([] { return 3u; });
  settings.setLineWidthDisplay(5);  // width 8: a disc of diameter 32
  const mv::Bitmap maskBefore = model.maskImage();
  const QImage before = screen(view);

  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(30, 20));
  const QImage atPress = screen(view);
  clock.advance(5 * QPAirbrushTool::kInterval);
  const QImage spraying = screen(view);
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(30, 20));
  const QImage released = screen(view);

  EXPECT_EQ(differing(atPress, before), 0);  // nothing sprayed yet: nothing changes on screen
  EXPECT_EQ(differing(spraying, released), 0);
  int sprayed = 0, untouched = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      if (model.maskImage().pixel(x, y) != maskBefore.pixel(x, y)) {
        ++sprayed;
        continue;
      }
      ++untouched;
      ASSERT_EQ(spraying.pixel(x, y), before.pixel(x, y)) << x << "," << y;
    }
  EXPECT_GT(sprayed, 20);
  EXPECT_GT(untouched, 1000);
  // After the release the overlay is empty and drawn over everything again.
  EXPECT_EQ(model.bufferImageStandsInFor(), nullptr);
}

}  // namespace
