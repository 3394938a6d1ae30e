/*
 * Keeps the stroke twice: path_ holds all its segments, while the image receives just the newest
 * one at each event. A press clears the path and the coverage samples and requests an undo step
 * before anything is painted; a press or drag then appends a segment from savedPoint_ and paints
 * it. The release drops the samples and paints nothing, but still returns the path.
 */
#include "QPBrushTool.h"

#include <algorithm>
#include <cmath>

#include "BitmapContext.h"
#include "QPToolCursors.h"

const mv::BezierPath* QPBrushTool::performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap*,
                                                       int mouseEvent) {
  addRedrawRectFromPoint(p, savedPoint_);
  if (mouseEvent == QPMouseUp) {
    dropSegments();
    return path();
  }
  if (mouseEvent == QPMouseDown) {
    path_.reset();
    // Repeated here for a stroke whose release never arrived; its samples must not leak into the
    // new one.
    dropSegments();
    sendUndoRequest();
  }
  if (mouseEvent == QPMouseDown || mouseEvent == QPMouseDragged) {
    const mv::Color color = optionHeld() ? backColor_ : frontColor_;
    pathFromPoint(savedPoint_, p);
    if (mainImage) paintNewSegment(*mainImage, color, true);
    savedPoint_ = p;
  }
  return path();
}

const mv::BezierPath* QPBrushTool::pathFromPoint(QPointF a, QPointF b) {
  if (!path_) {
    path_.emplace();
    // Taken once per path, so a width changed during a stroke applies from the next press.
    path_->setLineWidth(lineWidth_);
  }
  // The explicit move makes each segment a subpath of its own; paintNewSegment relies on the last
  // two elements being its ends.
  path_->moveTo(a);
  path_->lineTo(b);
  return &*path_;
}

void QPBrushTool::paintNewSegment(mv::Bitmap& image, const mv::Color& color, bool antialias) {
  // The newest segment is the last subpath of the path (a move and a line).
  const auto& elements = path_->elements();
  if (elements.size() < 2) return;
  const QPointF a = elements[elements.size() - 2].p, b = elements.back().p;
  if (antialias) {
    coverage_.addSegment(image, a, b, path_->lineWidth(), path_->lineCapStyle(), color);
    return;
  }
  mv::BezierPath segment;
  segment.setLineWidth(path_->lineWidth());
  segment.setLineCapStyle(path_->lineCapStyle());
  segment.setLineJoinStyle(path_->lineJoinStyle());
  segment.moveTo(a);
  segment.lineTo(b);
  mv::BitmapContext ctx(image);
  ctx.setAntialiasing(false);
  ctx.setCompositing(mv::Compositing::Copy);
  ctx.strokePath(segment, color);
}

void QPBrushTool::buildOvalCursor(bool filled) {
  // The size on screen: width 10 at a scale factor of 3 gives 30. The outline diameter below is
  // derived from the unscaled line width instead.
  const double d = double(fCursorScaleFactor_) * lineWidth_;
  auto oval = QPMakeOvalCursor(d, filled ? std::optional<mv::Color>(frontColor_) : std::nullopt);
  // Too large for a cursor: a crosshair, and the canvas draws the outline.
  outlineDiameter_ = (d > kMaxCursorSide) ? mv::effectiveLineWidth(lineWidth_) : 0.0;
  customCursor_ = oval ? *oval : QCursor(Qt::CrossCursor);
}

void QPBrushTool::createCursor() { buildOvalCursor(true); }
