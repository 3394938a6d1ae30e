// The framework's toolbox panel: layout by tool, the tool matrix's action,
// keys, the scroll wheel on the size slider, button images, wells.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>

#include "KVToolboxController.h"
#include "NotificationCenter.h"
#include "QPButtonCell.h"
#include "QPColorSelector.h"
#include "QPColorWell.h"
#include "QPMatrix.h"
#include "QPSlider.h"
#include "QPToolboxController.h"

namespace {

class PanelTest : public ::testing::Test {
 protected:
  // initData has to run first, because the panel is built on these settings. The panel is declared
  // after them and so is destroyed before they are.
  void SetUp() override {
    settings.initData();
    panel = std::make_unique<QPToolboxController>(settings);
  }
  // Goes straight to the controller without the window, so the result tells whether the controller
  // took the key.
  bool alt(int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::AltModifier);
    return panel->keyDown(&e);
  }
  // Holds only while cells lie edge to edge from the origin: with cells 32 wide, column 2 has its
  // centre at 2 * 32 + 16 = 80.
  QPoint cellCentre(QPMatrix* m, int row, int column) {
    return QPoint(column * m->cellSize().width() + m->cellSize().width() / 2,
                  row * m->cellSize().height() + m->cellSize().height() / 2);
  }
  // Searches row by row and stops at the first match. The row and column are written only on a
  // hit, so the result has to be checked before they are used.
  bool findCell(QPMatrix* m, const QString& label, int& row, int& column) {
    for (int r = 0; r < m->rows(); ++r)
      for (int c = 0; c < m->columns(); ++c)
        if (m->cellAt(r, c) && m->cellAt(r, c)->label() == label) {
          row = r;
          column = c;
          return true;
        }
    return false;
  }
  KVToolboxController settings;
  std::unique_ptr<QPToolboxController> panel;
};

TEST_F(PanelTest, StartsWithItsOwnValuesAndLeavesTheSharedSettingsAlone) {
  // The panel starts at size 3, which is line width 4, while the shared settings still say 10. The
  // opaque white background against the transparent one below shows the same separation.
  EXPECT_EQ(panel->lineWidthDisplay(), 3);
  EXPECT_EQ(panel->lineWidth(), 4);
  EXPECT_EQ(panel->foregroundColor(), mv::Color(0, 0, 0, 1));
  EXPECT_EQ(panel->backgroundColor(), mv::Color(1, 1, 1, 1));
  EXPECT_EQ(panel->currentTool(), "Brush");
  EXPECT_EQ(panel->window()->height(), QPToolboxController::kCompactHeight);
  EXPECT_FALSE(panel->window()->canBecomeKeyWindow());
  EXPECT_EQ(settings.lineWidthDisplay(), 10);
  EXPECT_EQ(settings.backgroundColor(), mv::Color(1, 1, 1, 0));
  // Its registry holds every tool of the framework.
  for (const QString& label : QPToolboxController::toolLabels())
    if (!label.isEmpty()) {
      EXPECT_NE(panel->toolbox()->toolForLabel(label), nullptr) << label.toStdString();
    }
}

TEST_F(PanelTest, HeightFollowsTheToolsOptionsWithTheTopEdgeFixed) {
  QWidget* window = panel->window();
  // A known position, so that a change of height which moved the top or left edge would show.
  window->setGeometry(120, 200, window->width(), QPToolboxController::kCompactHeight);
  struct Case {
    const char* tool;
    int height;
    bool fill, transparency;
  };
  // Tall and short panels take turns, so the window has to shrink as well as grow. A name that no
  // tool has gives the short panel with neither matrix.
  const Case cases[] = {
      {"Ellipse", 467, true, false},  {"Brush", 367, false, false},     {"Selection", 467, false, true},
      {"Rectangle", 467, true, false}, {"Line", 367, false, false},     {"Rounded Rectangle", 467, true, false},
      {"Fill", 367, false, false},    {"No Such Tool", 367, false, false},
  };
  for (const Case& c : cases) {
    panel->setCurrentTool(QString::fromLatin1(c.tool));
    EXPECT_EQ(window->geometry().top(), 200) << c.tool;
    EXPECT_EQ(window->geometry().left(), 120) << c.tool;
    EXPECT_EQ(window->height(), c.height) << c.tool;
    // The window is never shown in this test, so isVisible would be false for everything.
    // isVisibleTo asks whether the matrix would appear once its window did.
    EXPECT_EQ(panel->fillMatrix()->isVisibleTo(window), c.fill) << c.tool;
    EXPECT_EQ(panel->transparencyMatrix()->isVisibleTo(window), c.transparency) << c.tool;
  }
}

TEST_F(PanelTest, ClickingACellOfTheToolMatrixSelectsThatTool) {
  int row = -1, column = -1;
  // Fatal on failure, as the click below would otherwise be aimed from row and column -1, outside
  // the matrix.
  ASSERT_TRUE(findCell(panel->toolMatrix(), "Ellipse", row, column));
  // The click passes through the matrix and its action, so this covers the wiring that calling
  // setCurrentTool would skip.
  QTest::mouseClick(panel->toolMatrix(), Qt::LeftButton, Qt::NoModifier, cellCentre(panel->toolMatrix(), row, column));
  EXPECT_EQ(panel->currentTool(), "Ellipse");
  EXPECT_EQ(panel->window()->height(), 467);
  ASSERT_TRUE(findCell(panel->toolMatrix(), "Zoom", row, column));
  QTest::mouseClick(panel->toolMatrix(), Qt::LeftButton, Qt::NoModifier, cellCentre(panel->toolMatrix(), row, column));
  EXPECT_EQ(panel->currentTool(), "Zoom");
  EXPECT_EQ(panel->window()->height(), 367);
  // updateInfo reads the matrix again.
  panel->setCurrentTool("Selection");
  // Setting the tool in code also moves the selection in the matrix. Were it left behind,
  // updateInfo would read the old cell and undo the change.
  EXPECT_EQ(panel->toolMatrix()->selectedCell()->label(), "Selection");
  panel->updateInfo();
  EXPECT_EQ(panel->currentTool(), "Selection");
}

TEST_F(PanelTest, OptionArrowsStepTheSizeWithinOneAndTheSlidersMaximum) {
  panel->setLineWidthDisplay(1);
  // At either limit the size stays put but the key still counts as handled.
  EXPECT_TRUE(alt(Qt::Key_Down));
  EXPECT_EQ(panel->lineWidthDisplay(), 1);
  EXPECT_TRUE(alt(Qt::Key_Up));
  EXPECT_EQ(panel->lineWidthDisplay(), 2);
  // Taken from the slider so that the test holds for whatever range it has.
  const int maximum = panel->sizeSlider()->maximum();
  panel->setLineWidthDisplay(maximum);
  EXPECT_TRUE(alt(Qt::Key_Up));
  EXPECT_EQ(panel->lineWidthDisplay(), maximum);
  EXPECT_TRUE(alt(Qt::Key_Down));
  EXPECT_EQ(panel->lineWidthDisplay(), maximum - 1);
  EXPECT_EQ(panel->sizeSlider()->value(), maximum - 1);  // the slider shows the controller's size
  // Without Option, or other keys: nothing.
  QKeyEvent plainUp(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  // An unhandled key reports false and leaves the size alone.
  EXPECT_FALSE(panel->keyDown(&plainUp));
  EXPECT_FALSE(alt(Qt::Key_Left));
  EXPECT_EQ(panel->lineWidthDisplay(), maximum - 1);
  // The panel window hands its keys to the controller.
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::AltModifier);
  // sendEvent delivers before it returns, so the size can be checked at once.
  QApplication::sendEvent(panel->window(), &down);
  EXPECT_EQ(panel->lineWidthDisplay(), maximum - 2);
}

TEST_F(PanelTest, SmallWheelDeltasAccumulateIntoSingleSteps) {
  QPSlider* slider = panel->sizeSlider();
  panel->setLineWidthDisplay(10);
  // Three deltas of 0.3 add up to 0.9, short of a whole step. The sum is compared with a tolerance
  // because 0.3 has no exact binary form.
  for (int i = 0; i < 3; ++i) slider->scrollWheel(0, 0.3);
  EXPECT_EQ(panel->lineWidthDisplay(), 10);
  EXPECT_NEAR(slider->savedScroll(), 0.9, 1e-12);
  slider->scrollWheel(0, 0.3);
  EXPECT_EQ(panel->lineWidthDisplay(), 11);
  // The sum reached 1.2, and the step resets it to 0 instead of keeping the 0.2 left over.
  EXPECT_EQ(slider->savedScroll(), 0);
  slider->scrollWheel(0, 7.5);  // a big step still moves by one
  EXPECT_EQ(panel->lineWidthDisplay(), 12);
  // A positive horizontal delta steps down, and the vertical 5.0 sent with it is ignored.
  slider->scrollWheel(2.0, 5.0);  // a horizontal delta wins and counts the other way
  EXPECT_EQ(panel->lineWidthDisplay(), 11);
  // The first -0.6 is only saved; the second makes -1.2 and takes one step down from 11 to 10.
  slider->scrollWheel(0, -0.6);
  slider->scrollWheel(0, -0.6);
  EXPECT_EQ(panel->lineWidthDisplay(), 10);
  // Scrolling past either end leaves the size at 1 or at the slider's maximum.
  panel->setLineWidthDisplay(1);
  slider->scrollWheel(0, -1);
  EXPECT_EQ(panel->lineWidthDisplay(), 1);
  panel->setLineWidthDisplay(slider->maximum());
  slider->scrollWheel(0, 1);
  EXPECT_EQ(panel->lineWidthDisplay(), slider->maximum());
  // A real wheel notch is one step.
  panel->setLineWidthDisplay(5);
  // Qt measures the wheel angle in eighths of a degree, so 120 is 15 degrees, the usual single
  // notch.
  QWheelEvent notch(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(slider, &notch);
  EXPECT_EQ(panel->lineWidthDisplay(), 6);
  EXPECT_EQ(slider->value(), 6);
}

TEST(ButtonCell, PressedAndHoverImagesByIconSize) {
  struct Case {
    QSize size;
    bool images;
  };
  // The expected rule goes by the exact size: 48 by 48 gets no images although it is larger than
  // 32 by 32, which does.
  for (Case c : {Case{{32, 32}, true}, Case{{64, 32}, true}, Case{{64, 48}, true}, Case{{48, 48}, false},
                 Case{{32, 48}, false}}) {
    QImage icon(c.size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    {
      QPainter p(&icon);
      // A black 8 by 8 square in the centre of a transparent icon, so any other colour in the made
      // images comes from their backgrounds.
      p.fillRect(QRect(c.size.width() / 2 - 4, c.size.height() / 2 - 4, 8, 8), Qt::black);
    }
    QPButtonCell cell(icon, "x");
    EXPECT_EQ(!cell.alternateImage().isNull(), c.images) << c.size.width() << "x" << c.size.height();
    EXPECT_EQ(!cell.hoverImage().isNull(), c.images);
    if (c.images) {
      EXPECT_EQ(cell.alternateImage().size(), c.size);
      EXPECT_EQ(cell.hoverImage().size(), c.size);
      EXPECT_NE(cell.alternateImage(), cell.hoverImage());
      // The icon sits on top of both backgrounds.
      const QPoint mid(c.size.width() / 2, c.size.height() / 2);
      EXPECT_EQ(QColor(cell.hoverImage().pixel(mid)), QColor(Qt::black));
      EXPECT_EQ(QColor(cell.alternateImage().pixel(mid)), QColor(Qt::black));
      // The pressed image glows white around the icon.
      const QColor glow(cell.alternateImage().pixel(mid + QPoint(6, 0)));
      // The square ends 3 pixels right of the centre, so the sample at 6 lies just beside it. It
      // has to be lighter than a point near the bottom left corner, far from the icon.
      EXPECT_GT(glow.lightness(), QColor(cell.alternateImage().pixel(2, c.size.height() - 3)).lightness());
    }
    cell.setIsHovered(true);
    // A cell of a size without images shows its plain icon even while hovered.
    EXPECT_EQ(cell.image(), c.images ? cell.hoverImage() : icon);
    cell.setIsHovered(false);
    EXPECT_EQ(cell.image(), icon);
    QImage other(16, 16, QImage::Format_ARGB32_Premultiplied);
    cell.setAlternateImage(other);  // ignored
    // With 48 by 48 the alternate image is still null after the call, which shows that the one
    // passed in was not taken.
    EXPECT_EQ(!cell.alternateImage().isNull(), c.images);
  }
}

TEST(Matrix, HoverFollowsThePointerAndLeavesWithIt) {
  QPMatrix matrix(2, 3, QSize(32, 32));
  QImage icon(32, 32, QImage::Format_ARGB32_Premultiplied);
  icon.fill(Qt::transparent);
  // Cells are labelled row * 3 + column, so the one at row 1, column 2 is "5".
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) matrix.putCell(r, c, std::make_unique<QPButtonCell>(icon, QString::number(r * 3 + c)));
  // (-1, -1) stands for no cell, both before the pointer arrives and after it leaves.
  EXPECT_EQ(matrix.hoveredPoint(), QPoint(-1, -1));
  matrix.mouseMovedTo(QPoint(70, 40));  // column 2, row 1
  EXPECT_EQ(matrix.hoveredCell(), matrix.cellAt(1, 2));
  EXPECT_TRUE(matrix.cellAt(1, 2)->isHovered());
  EXPECT_EQ(matrix.hoveredCell()->image(), matrix.hoveredCell()->hoverImage());
  // Moving straight to another cell has to clear the old one as well, since no exit comes between
  // the two moves.
  matrix.mouseMovedTo(QPoint(5, 5));
  EXPECT_FALSE(matrix.cellAt(1, 2)->isHovered());
  EXPECT_TRUE(matrix.cellAt(0, 0)->isHovered());
  matrix.mouseExited();
  EXPECT_EQ(matrix.hoveredCell(), nullptr);
  EXPECT_EQ(matrix.hoveredPoint(), QPoint(-1, -1));
  EXPECT_FALSE(matrix.cellAt(0, 0)->isHovered());
}

TEST(ColorWell, SwatchInsetsTheBoundsEvenWhenOnlyPartIsRedrawn) {
  QPColorWell well;
  well.resize(40, 26);
  well.setColor(mv::Color(1, 0, 0, 1));
  // The swatch is 8 less than the well each way, 40 - 8 = 32 by 26 - 8 = 18. Hovering moves every
  // side out by 1, giving 34 by 20 from 3.5.
  EXPECT_EQ(well.swatchRect(), QRectF(4.5, 4.5, 32, 18));
  well.setIsHovered(true);
  EXPECT_EQ(well.swatchRect(), QRectF(3.5, 3.5, 34, 20));
  well.setIsHovered(false);
  // Redraw the left half only: the swatch still spans the whole well, so the
  // middle column is swatch colour, not an outline.
  QImage image(40, 26, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Only columns 0 to 19 are painted. A swatch measured from that part instead of the whole well
  // would put its right-hand outline near column 19.
  well.render(&image, QPoint(), QRegion(0, 0, 20, 26));
  EXPECT_EQ(QColor(image.pixel(15, 13)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(image.pixel(19, 13)), QColor(255, 0, 0));
  EXPECT_NE(QColor(image.pixel(4, 13)), QColor(255, 0, 0));  // the outline at the well's own edge
  EXPECT_EQ(qAlpha(image.pixel(25, 13)), 0);                // outside the redrawn part nothing is painted
}

TEST(ColorSelector, WellsPostColorSetAndTheSelectorRedrawsBoth) {
  QPColorSelector selector;
  int posts = 0;
  // The default centre is shared by the whole process, so this observer counts a post from any
  // well, not just from this selector's.
  mv::Connection c = mv::NotificationCenter::defaultCenter().addObserver(
      kQPColorSetNotification, [&](const mv::Notification& n) {
        ++posts;
        // The notification does not say which well changed, so a listener cannot pick out one of
        // them and has to read both.
        EXPECT_FALSE(n.object.has_value());
      });
  // Compared with a starting count, so updates made while the selector was being built do not
  // matter.
  const int before = selector.wellUpdates();
  selector.frontWell()->setColor(mv::Color(0, 1, 0, 1));
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(selector.wellUpdates(), before + 1);
  // Hover: the front well wins where the two overlap.
  const QRect front = selector.frontWell()->geometry(), back = selector.backWell()->geometry();
  // The centre of the overlap lies in both wells, yet only one may be hovered at a time.
  selector.mouseMovedTo(front.intersected(back).center());
  EXPECT_TRUE(selector.frontWell()->isHovered());
  EXPECT_FALSE(selector.backWell()->isHovered());
  // One pixel in from the back well's bottom right corner, where the front well does not reach.
  selector.mouseMovedTo(back.bottomRight() - QPoint(1, 1));
  EXPECT_FALSE(selector.frontWell()->isHovered());
  EXPECT_TRUE(selector.backWell()->isHovered());
  selector.mouseExited();
  EXPECT_FALSE(selector.frontWell()->isHovered());
  EXPECT_FALSE(selector.backWell()->isHovered());
  // Deactivating a well posts once more, even though its colour has not changed since.
  selector.frontWell()->deactivate();
  EXPECT_EQ(posts, 2);
}

TEST_F(PanelTest, TheWellsShowThePanelsColours) {
  // Setting a colour on the panel has to reach the matching well, or the selector would go on
  // showing the old one.
  panel->setForegroundColor(mv::Color(0.2, 0.4, 0.6, 1));
  EXPECT_EQ(panel->colorSelector()->frontWell()->color(), mv::Color(0.2, 0.4, 0.6, 1));
  panel->setBackgroundColor(mv::Color(1, 0, 0, 0.5));
  EXPECT_EQ(panel->colorSelector()->backWell()->color(), mv::Color(1, 0, 0, 0.5));
  panel->setFillStyle(2);
  // The matrix has two columns, so a style's number is row * 2 + column: style 2 sits at row 1,
  // column 0.
  EXPECT_EQ(panel->fillMatrix()->selectedRow() * 2 + panel->fillMatrix()->selectedColumn(), 2);
}

}  // namespace
