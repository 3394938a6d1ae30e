#include "KVToolboxController.h"

#include "BezierPath.h"
#include "QPToolbox.h"

KVToolboxController& KVToolboxController::sharedToolboxController() {
  // Lives to the end of the process on purpose: tools and registries observe it
  // until their own end, whatever the order of static destruction.
  static KVToolboxController* shared = new KVToolboxController();
  return *shared;
}

KVToolboxController::KVToolboxController() {
  mv::BezierPath::setDefaultLineCapStyle(Qt::RoundCap);
  mv::BezierPath::setDefaultLineJoinStyle(Qt::RoundJoin);
  mv::BezierPath::setDefaultWindingRule(Qt::OddEvenFill);
  setCurrentTool(QStringLiteral("Brush"));
}

KVToolboxController::~KVToolboxController() = default;

void KVToolboxController::initData() {
  toolbox_ = std::make_unique<QPToolbox>(static_cast<QPDocument*>(nullptr), *this);
  setLineWidthDisplay(10);
  setForegroundColor(mv::Color(0, 0, 0, 1));
  setBackgroundColor(mv::Color(1, 1, 1, 0));
  setFillStyle(0);
  setSelectionTransparency(false);
}

void KVToolboxController::setCurrentTool(const QString& label) {
  currentTool_ = label;
  currentToolChanged.fire(currentTool_);
}

void KVToolboxController::setLineWidth(int64_t size) {
  lineWidth_ = 2 * size - 2;
  lineWidthChanged.fire(lineWidth_);
}

void KVToolboxController::setForegroundColor(const mv::Color& c) {
  foregroundColor_ = c;
  foregroundColorChanged.fire(foregroundColor_);
}

void KVToolboxController::setBackgroundColor(const mv::Color& c) {
  backgroundColor_ = c;
  backgroundColorChanged.fire(backgroundColor_);
}

void KVToolboxController::setFillStyle(int style) {
  fillStyle_ = style;
  fillStyleChanged.fire(fillStyle_);
}

void KVToolboxController::setSelectionTransparency(bool on) {
  selectionTransparency_ = on;
  selectionTransparencyChanged.fire(selectionTransparency_);
}

void KVToolboxController::setCursorScaleFactor(float f) {
  cursorScaleFactor_ = f;
  cursorScaleFactorChanged.fire(cursorScaleFactor_);
}

void KVToolboxController::updateInfo() {
  setLineWidthDisplay(lineWidthDisplay());
  setForegroundColor(mv::Color(foregroundColor_));
  setBackgroundColor(mv::Color(backgroundColor_));
  setFillStyle(fillStyle_);
  setSelectionTransparency(selectionTransparency_);
  setCurrentTool(QString(currentTool_));
  setCursorScaleFactor(cursorScaleFactor_);
}
