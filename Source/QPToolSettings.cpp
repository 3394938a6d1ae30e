/*
 * Each setter stores first and fires second, so an observer that reads the getter during the call
 * finds the new value.
 */
#include "QPToolSettings.h"

void QPToolSettings::setCurrentTool(const QString& label) {
  currentTool_ = label;
  currentToolChanged.fire(currentTool_);
}

void QPToolSettings::setLineWidth(int64_t size) {
  // Size 3 is stored as 4 and shown again as (4 + 1) / 2 + 1 = 3; size 1 is stored as 0.
  lineWidth_ = 2 * size - 2;
  lineWidthChanged.fire(lineWidth_);
}

void QPToolSettings::setForegroundColor(const mv::Color& c) {
  foregroundColor_ = c;
  foregroundColorChanged.fire(foregroundColor_);
}

void QPToolSettings::setBackgroundColor(const mv::Color& c) {
  backgroundColor_ = c;
  backgroundColorChanged.fire(backgroundColor_);
}

void QPToolSettings::setFillStyle(int style) {
  fillStyle_ = style;
  fillStyleChanged.fire(fillStyle_);
}

void QPToolSettings::setSelectionTransparency(bool on) {
  selectionTransparency_ = on;
  selectionTransparencyChanged.fire(selectionTransparency_);
}

void QPToolSettings::reannounceValues() {
  setLineWidthDisplay(lineWidthDisplay());
  // Passes a copy, since the setter's parameter would otherwise refer to the member it assigns.
  setForegroundColor(mv::Color(foregroundColor_));
  setBackgroundColor(mv::Color(backgroundColor_));
  setFillStyle(fillStyle_);
  setSelectionTransparency(selectionTransparency_);
}
