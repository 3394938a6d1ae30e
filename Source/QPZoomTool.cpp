/*
 * Turns a mouse press into one zoom request to the document and ignores other mouse events; it
 * draws nothing, hence the null path.
 */
#include "QPZoomTool.h"

#include "QPFrameworkImages.h"

const mv::BezierPath* QPZoomTool::performDrawAtPoint(QPointF p, mv::Bitmap*, mv::Bitmap*, int mouseEvent) {
  if (mouseEvent != QPMouseDown) return nullptr;
  savedPoint_ = p;
  if (QPDocument* doc = document()) {
    if (optionHeld())
      doc->zoomOut(this);
    else
      doc->zoomIn(this);
  }
  return nullptr;
}

void QPZoomTool::createCursor() {
  customCursor_ = QPFrameworkCursor(QStringLiteral("zoom-cursor-2.png"), 1, 15, Qt::CrossCursor);
}
