#include "KVToolboxController.h"

#include "BezierPath.h"
#include "QPToolbox.h"

KVToolboxController& KVToolboxController::sharedToolboxController() {
  // Lives to the end of the process on purpose: tools and registries observe it
  // until their own end, whatever the order of static destruction.
  static KVToolboxController* shared = new KVToolboxController();
  return *shared;
}

KVToolboxController::KVToolboxController() : QPToolSettings(mv::Color(1, 1, 1, 0)) {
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

void KVToolboxController::setCursorScaleFactor(float f) {
  cursorScaleFactor_ = f;
  cursorScaleFactorChanged.fire(cursorScaleFactor_);
}

void KVToolboxController::updateInfo() {
  reannounceValues();
  setCurrentTool(QString(currentTool()));
  setCursorScaleFactor(cursorScaleFactor_);
}
