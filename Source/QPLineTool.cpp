/*
 * Previews a line in the buffer while the mouse is dragged and strokes it into the main image on
 * mouse up.
 */
#include "QPLineTool.h"

#include "BitmapContext.h"
#include "QPImageTools.h"

const mv::BezierPath* QPLineTool::pathFromPoint(QPointF a, QPointF b) {
  a = halfPixel(a);
  b = halfPixel(b);
  if (shiftHeld()) b = a + QPConstrainVector(b - a);
  path_.emplace();
  path_->setLineWidth(lineWidth_);
  path_->moveTo(a);
  path_->lineTo(b);
  return &*path_;
}

const mv::BezierPath* QPLineTool::performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                                      int mouseEvent) {
  addRedrawRectFromPoint(savedPoint_, p);
  // Wiping the last preview first leaves just one line showing during a drag.
  QPImageTools::clearImage(bufferImage);
  mv::Bitmap* target = bufferImage;
  if (mouseEvent == QPMouseUp) {
    // Requested before the stroke, while the main image does not yet hold the new line.
    sendDocumentUndoRequest();
    target = mainImage;
  } else if (mouseEvent == QPMouseDown) {
    choosePrimaryColors();
  }
  const mv::BezierPath* line = pathFromPoint(savedPoint_, p);
  if (target) {
    mv::BitmapContext ctx(*target);
    ctx.setAntialiasing(false);
    ctx.strokePath(*line, primaryColor_);
  }
  return nullptr;
}
