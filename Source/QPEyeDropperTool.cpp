/*
 * Samples the main image on any event and passes the colour to the panel set on the tool, or else
 * to the shared one; a missing image or unreadable pixel ends the call early.
 */
#include "QPEyeDropperTool.h"

#include "QPFrameworkImages.h"
#include "QPToolboxController.h"

const mv::BezierPath* QPEyeDropperTool::performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap*, int) {
  if (!mainImage) return nullptr;
  int x = 0, y = 0;
  if (!pixelAt(*mainImage, p, x, y)) return nullptr;
  const std::optional<mv::Color> color = colorAt(*mainImage, x, y);
  if (!color) return nullptr;
  QPToolboxController& panel = panel_ ? *panel_ : QPToolboxController::sharedToolboxPanelController();
  if (optionHeld())
    panel.setBackgroundColor(*color);
  else
    panel.setForegroundColor(*color);
  return nullptr;
}

void QPEyeDropperTool::createCursor() {
  // The hot spot (1, 15) is the tip of the drawn dropper.
  customCursor_ = QPFrameworkCursor(QStringLiteral("eyedrop-cursor.png"), 1, 15, Qt::CrossCursor);
}
