/*
 * Runs a floating tool panel as a loop between stored settings and widgets. A widget's action
 * calls a setter, the setter stores and fires, and the connections made in syncWidgetsWithValues()
 * write the value into the widgets; keys enter the same loop through keyDown(). The order of
 * construction matters: the widgets exist before the connections, and the registry exists before
 * the first tool is announced, because the layout asks the registry's tool which options to show.
 */
#include "QPToolboxController.h"

#include <QKeyEvent>
#include <algorithm>

#include "BezierPath.h"
#include "KVLassoTool.h"
#include "KVToolboxController.h"
#include "QPAirbrushTool.h"
#include "QPBombTool.h"
#include "QPBrushTool.h"
#include "QPButtonCell.h"
#include "QPColorSelector.h"
#include "QPColorWell.h"
#include "QPCurveTool.h"
#include "QPEllipseTool.h"
#include "QPEraserTool.h"
#include "QPEyeDropperTool.h"
#include "QPFillTool.h"
#include "QPFrameworkImages.h"
#include "QPLineTool.h"
#include "QPMatrix.h"
#include "QPRectangleTool.h"
#include "QPRoundedRectangleTool.h"
#include "QPSelectionTool.h"
#include "QPSlider.h"
#include "QPTextTool.h"
#include "QPZoomTool.h"

namespace {
constexpr int kMargin = 8;
constexpr QSize kCell{32, 32};
const QString kFillLabels[] = {QStringLiteral("Stroke"), QStringLiteral("FillOnly"), QStringLiteral("FillStroke")};
const QString kTransparencyLabels[] = {QStringLiteral("Opaque"), QStringLiteral("Transparent")};

template <typename T>
QPToolbox::ToolFactory factory() {
  return [](KVToolboxController& c) -> std::unique_ptr<QPTool> { return std::make_unique<T>(c); };
}
}  // namespace

// --- panel -------------------------------------------------------------------

QPToolboxPanel::QPToolboxPanel(QPToolboxController& controller)
    : QWidget(nullptr, Qt::Tool | Qt::WindowDoesNotAcceptFocus), controller_(controller) {
  // Together with the window flag and the focus policy, this lets the panel appear without taking
  // activation from the window in use.
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  setFocusPolicy(Qt::NoFocus);
  setWindowTitle(QStringLiteral("Tools"));
}

void QPToolboxPanel::keyPressEvent(QKeyEvent* event) {
  if (!controller_.keyDown(event)) QWidget::keyPressEvent(event);
}

// --- controller --------------------------------------------------------------

QPToolboxController& QPToolboxController::sharedToolboxPanelController() {
  // Lives to the end of the process, like the settings it follows.
  static QPToolboxController* shared = new QPToolboxController(KVToolboxController::sharedToolboxController());
  return *shared;
}

// The order mirrors toolLabels(), but no index ties the two lists together: the registry files
// each tool under its own description().
std::vector<QPToolbox::ToolFactory> QPToolboxController::toolClassList() {
  return {factory<QPSelectionTool>(), factory<KVLassoTool>(),         factory<QPBrushTool>(),
          factory<QPEraserTool>(),    factory<QPAirbrushTool>(),      factory<QPFillTool>(),
          factory<QPEyeDropperTool>(), factory<QPZoomTool>(),         factory<QPLineTool>(),
          factory<QPCurveTool>(),     factory<QPRectangleTool>(),     factory<QPRoundedRectangleTool>(),
          factory<QPEllipseTool>(),   factory<QPTextTool>(),          factory<QPBombTool>()};
}

// Each label has to equal the description() of its tool, because layOutForTool() looks the tool up
// by it; a label that matches none shows no options. The empty last entry brings the list to 16,
// which makes 8 full rows.
std::vector<QString> QPToolboxController::toolLabels() {
  return {QStringLiteral("Selection"), QStringLiteral("Lasso"),     QStringLiteral("Brush"),
          QStringLiteral("Eraser"),    QStringLiteral("Airbrush"),  QStringLiteral("Fill"),
          QStringLiteral("Eyedropper"), QStringLiteral("Zoom"),     QStringLiteral("Line"),
          QStringLiteral("Curve"),     QStringLiteral("Rectangle"), QStringLiteral("Rounded Rectangle"),
          QStringLiteral("Ellipse"),   QStringLiteral("Text"),      QStringLiteral("Bomb"),
          QString()};
}

QPToolboxController::QPToolboxController(KVToolboxController& settings)
    : QPToolSettings(mv::Color(1, 1, 1, 1)), settings_(settings) {
  mv::BezierPath::setDefaultLineCapStyle(Qt::RoundCap);
  mv::BezierPath::setDefaultLineJoinStyle(Qt::RoundJoin);
  mv::BezierPath::setDefaultWindingRule(Qt::OddEvenFill);
  buildPanel();
  // Connected before the start values are set below, so that each of them reaches its widget
  // through its signal.
  syncWidgetsWithValues();
  // The panel's registry follows the shared settings like every registry.
  toolbox_ = std::make_unique<QPToolbox>(toolClassList(), nullptr, nullptr, settings_);
  setLineWidthDisplay(3);
  setForegroundColor(mv::Color(0, 0, 0, 1));
  setBackgroundColor(mv::Color(1, 1, 1, 1));
  setFillStyle(0);
  setSelectionTransparency(false);
  // Announces the Brush cell that buildPanel() selected. It comes after the registry is made, as
  // layOutForTool() would otherwise find no tool.
  changeCurrentTool(toolMatrix_);
}

QPToolboxController::~QPToolboxController() {
  // The panel refers to this controller and its widgets' signals call into it, so it goes while
  // the controller's members are still alive. If the panel is already gone, the QPointer gives
  // null and nothing is deleted.
  delete panel_.data();
  toolbox_.reset();
}

void QPToolboxController::buildPanel() {
  panel_ = new QPToolboxPanel(*this);
  const std::vector<QString> labels = toolLabels();
  // Rounds up so that an odd last label still gets a row: 15 and 16 labels both make 8 rows.
  const int rows = int((labels.size() + 1) / 2);
  toolMatrix_ = new QPMatrix(rows, 2, kCell, panel_);
  // Label i goes to row i / 2, column i % 2: index 5, Fill, lands in row 2, column 1. An empty
  // label leaves its place without a button.
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (!labels[i].isEmpty())
      toolMatrix_->putCell(int(i / 2), int(i % 2),
                           std::make_unique<QPButtonCell>(QPFrameworkImage(QPToolIconName(labels[i])), labels[i]));
  toolMatrix_->move(kMargin, kMargin);
  toolMatrix_->selectCellWithLabel(QStringLiteral("Brush"));
  connect(toolMatrix_, &QPMatrix::action, this, [this](QPMatrix* m) { changeCurrentTool(m); });

  // From here y walks down the panel, each block starting one margin below the one before.
  int y = kMargin + toolMatrix_->height() + kMargin;
  colorSelector_ = new QPColorSelector(panel_);
  colorSelector_->move(kMargin, y);
  connect(colorSelector_->frontWell(), &QPColorWell::colorPicked, this,
          [this](const mv::Color& c) { setForegroundColor(c); });
  connect(colorSelector_->backWell(), &QPColorWell::colorPicked, this,
          [this](const mv::Color& c) { setBackgroundColor(c); });
  y += colorSelector_->height() + kMargin;

  sizeSlider_ = new QPSlider(panel_);
  sizeSlider_->setController(this);
  // Comes before the connection below, because a minimum of 1 can move the slider's value and emit
  // valueChanged.
  sizeSlider_->setRange(1, kMaximumSize);
  sizeSlider_->setGeometry(kMargin, y, 2 * kCell.width(), 20);
  connect(sizeSlider_, &QSlider::valueChanged, this, [this](int v) {
    // A value the settings already show is dropped, so the size is not announced a second time.
    if (v != lineWidthDisplay()) setLineWidthDisplay(v);
  });
  y += 20 + kMargin;

  // Both option groups take the same place below the slider; at most one shows.
  fillMatrix_ = new QPMatrix(2, 2, kCell, panel_);
  // Styles 0 and 1 take the top row and style 2 starts the second; the fourth place stays empty.
  for (int i = 0; i < 3; ++i)
    fillMatrix_->putCell(i / 2, i % 2,
                         std::make_unique<QPButtonCell>(QPFrameworkImage(QPToolIconName(kFillLabels[i])), kFillLabels[i]));
  fillMatrix_->move(kMargin, y);
  // Reverses the placing above: with two columns, row 1, column 0 gives 1 * 2 + 0 = 2, fill and
  // stroke.
  connect(fillMatrix_, &QPMatrix::action, this,
          [this](QPMatrix* m) { setFillStyle(m->selectedRow() * m->columns() + m->selectedColumn()); });
  transparencyMatrix_ = new QPMatrix(1, 2, kCell, panel_);
  for (int i = 0; i < 2; ++i)
    transparencyMatrix_->putCell(
        0, i, std::make_unique<QPButtonCell>(QPFrameworkImage(QPToolIconName(kTransparencyLabels[i])), kTransparencyLabels[i]));
  transparencyMatrix_->move(kMargin, y);
  connect(transparencyMatrix_, &QPMatrix::action, this,
          [this](QPMatrix* m) { setSelectionTransparency(m->selectedColumn() == 1); });

  // Two columns of 32 and two margins of 8 make the panel 80 wide.
  panel_->setGeometry(100, 100, 2 * kCell.width() + 2 * kMargin, kCompactHeight);
}

void QPToolboxController::updateInfo() {
  reannounceValues();
  // reannounceValues() leaves out the current tool, so it is announced here from the selected
  // cell.
  changeCurrentTool(toolMatrix_);
}

void QPToolboxController::changeCurrentTool(QPMatrix* matrix) {
  if (!matrix) return;
  // With no cell selected, or one without a label, the current tool stays as it is.
  if (QPButtonCell* cell = matrix->selectedCell(); cell && !cell->label().isEmpty()) setCurrentTool(cell->label());
}

bool QPToolboxController::keyDown(QKeyEvent* event) {
  // Qt's Alt modifier is the Option key on a Mac. Other modifiers held along with it make no
  // difference.
  if (!event || !(event->modifiers() & Qt::AltModifier)) return false;
  if (event->key() == Qt::Key_Down) {
    // Steps the size the user sees, not the stored width: from size 3 (width 4) to size 2 (width
    // 2).
    setLineWidthDisplay(std::max<int64_t>(lineWidthDisplay() - 1, 1));
    return true;
  }
  if (event->key() == Qt::Key_Up) {
    const int64_t maximum = sizeSlider_ ? sizeSlider_->maximum() : kMaximumSize;
    setLineWidthDisplay(std::min<int64_t>(lineWidthDisplay() + 1, maximum));
    return true;
  }
  return false;
}

void QPToolboxController::layOutForTool(const QString& label) {
  // A missing registry or an unknown label counts as a tool without options, which hides both
  // groups and gives the compact height.
  QPTool* tool = toolbox_ ? toolbox_->toolForLabel(label) : nullptr;
  const bool fill = tool && tool->shouldShowFillOptions();
  const bool transparency = tool && tool->shouldShowTransparencyOptions();
  fillMatrix_->setVisible(fill);
  transparencyMatrix_->setVisible(transparency);
  if (!panel_) return;
  const int height = (fill || transparency) ? kExpandedHeight : kCompactHeight;
  const QRect g = panel_->geometry();
  // Keep the top edge where it is; the panel grows and shrinks at the bottom.
  panel_->setGeometry(g.x(), g.y(), g.width(), height);
  panel_->update();
}

void QPToolboxController::syncWidgetsWithValues() {
  widgetSync_ += currentToolChanged.connect([this](const QString& label) {
    // Leaves the matrix alone when it already shows the label, as after a click in the matrix
    // itself.
    if (toolMatrix_ && (!toolMatrix_->selectedCell() || toolMatrix_->selectedCell()->label() != label))
      toolMatrix_->selectCellWithLabel(label);
    layOutForTool(label);
  });
  widgetSync_ += lineWidthChanged.connect([this](int64_t) {
    if (!sizeSlider_) return;
    // Without the blocker, setValue() would emit valueChanged and send the clamped number back as
    // a new size: a size of 80 would turn into 64.
    const QSignalBlocker quiet(sizeSlider_);
    sizeSlider_->setValue(int(std::clamp<int64_t>(lineWidthDisplay(), sizeSlider_->minimum(), sizeSlider_->maximum())));
  });
  widgetSync_ += foregroundColorChanged.connect([this](const mv::Color& c) {
    if (colorSelector_) colorSelector_->frontWell()->setColor(c);
  });
  widgetSync_ += backgroundColorChanged.connect([this](const mv::Color& c) {
    if (colorSelector_) colorSelector_->backWell()->setColor(c);
  });
  widgetSync_ += fillStyleChanged.connect([this](int style) {
    // A style outside 0 to 2 has no button, so the selection stays; style 2 selects row 1, column
    // 0.
    if (fillMatrix_ && style >= 0 && style < 3) fillMatrix_->selectCell(style / 2, style % 2);
  });
  widgetSync_ += selectionTransparencyChanged.connect([this](bool on) {
    if (transparencyMatrix_) transparencyMatrix_->selectCell(0, on ? 1 : 0);
  });
}
