/*
 * Collects a drag into one polyline and paints it as it grows. A press drops the old path and
 * requests an undo step, each press or drag appends a point and strokes only the new piece, and
 * the release draws back to the start, strokes the whole outline and fills it. savedPoint_ carries
 * the position from one event to the next, and startPoint_ keeps the press for the closing line.
 */
#include "KVLassoTool.h"

#include "BitmapContext.h"
#include "QPImageTools.h"
#include "QPToolCursors.h"

const mv::BezierPath* KVLassoTool::performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                                       int mouseEvent) {
  addRedrawRectFromPoint(p, savedPoint_);
  if (mouseEvent == QPMouseDown) {
    path_.reset();
    sendUndoRequest();
    startPoint_ = p;
  }
  if (mouseEvent == QPMouseDown || mouseEvent == QPMouseDragged) {
    const mv::Color color = optionHeld() ? backColor_ : frontColor_;
    const QPointF from = savedPoint_;  // where the outline got to
    pathFromPoint(savedPoint_, p);
    if (mainImage) {
      // Only the new piece of the outline: a polyline with round joins and caps
      // covers exactly the union of its segments with round caps.
      mv::BezierPath segment;
      segment.setLineWidth(path_->lineWidth());
      segment.setLineCapStyle(path_->lineCapStyle());
      segment.setLineJoinStyle(path_->lineJoinStyle());
      // A press gives a piece of no length, from p to p; a drag starts where the previous event
      // ended.
      segment.moveTo(mouseEvent == QPMouseDown ? p : from);
      segment.lineTo(p);
      mv::BitmapContext ctx(*mainImage);
      ctx.setCompositing(mv::Compositing::Copy);
      ctx.strokePath(segment, color);
    }
    savedPoint_ = p;
    return path();
  }
  if (mouseEvent == QPMouseUp) {
    savedPoint_ = p;
    addRedrawRectFromPoint(p, startPoint_);
    QPImageTools::clearImage(bufferImage);
    // The path normally exists by now, so its first argument goes unused and this adds one
    // straight line from the last dragged point to the start.
    pathFromPoint(p, startPoint_);
    if (mainImage) {
      mv::BitmapContext ctx(*mainImage);
      ctx.setCompositing(mv::Compositing::Copy);
      ctx.strokePath(*path_, optionHeld() ? backColor_ : frontColor_);
      mv::BezierPath filled = *path_;
      // Set on a copy, so the path handed back to the caller keeps its own winding rule.
      filled.setWindingRule(Qt::OddEvenFill);
      // Option affects the outline only; the fill takes the front colour either way.
      ctx.fillPath(filled, frontColor_);
    }
    return path();
  }
  return path();
}

const mv::BezierPath* KVLassoTool::pathFromPoint(QPointF a, QPointF b) {
  if (!path_) {
    // The width is fixed when the path is made: at a scale factor of 4 it is 0.25 image pixels,
    // and a later zoom does not alter a running outline.
    path_.emplace();
    // One screen pixel wide at the current zoom.
    path_->setLineWidth(double(1.0f / fCursorScaleFactor_));
    path_->moveTo(a);
  }
  path_->lineTo(b);
  return &*path_;
}

void KVLassoTool::createCursor() {
  auto image = QPMakeImageCursor(QStringLiteral(":/lasso_cursor.png"), 0, 15);
  customCursor_ = image ? *image : QCursor(Qt::CrossCursor);
}
