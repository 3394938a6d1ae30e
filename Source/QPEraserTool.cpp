/*
 * Paints the back colour, or the front colour with Option, along the drag straight into the main
 * image. A press drops old segments and requests undo before painting, drags add segments, and a
 * release only clears the path.
 */
#include "QPEraserTool.h"

const mv::BezierPath* QPEraserTool::performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap*,
                                                        int mouseEvent) {
  addRedrawRectFromPoint(p, savedPoint_);
  if (mouseEvent == QPMouseDown) {
    path_.reset();  // normally gone since the last release already
    dropSegments();
    sendUndoRequest();
  }
  if (mouseEvent == QPMouseUp) {
    path_.reset();
    dropSegments();
    return nullptr;
  }
  if (mouseEvent == QPMouseDown || mouseEvent == QPMouseDragged) {
    const mv::Color color = optionHeld() ? frontColor_ : backColor_;
    pathFromPoint(savedPoint_, p);
    if (mainImage) paintNewSegment(*mainImage, color, false);
    // The next segment starts here, so this must follow both the redraw rectangle and the
    // painting, which need the old point.
    savedPoint_ = p;
  }
  return nullptr;
}

const mv::BezierPath* QPEraserTool::pathFromPoint(QPointF a, QPointF b) {
  return QPBrushTool::pathFromPoint(a + QPointF(0.5, 0.5), b + QPointF(0.5, 0.5));
}

void QPEraserTool::createCursor() { buildOvalCursor(false); }
