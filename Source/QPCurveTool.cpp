/*
 * Builds a cubic curve over three press-and-release steps, with numberOfClicks_ as the state: 0 is
 * idle, 1 to 3 name the step in progress. Each event clears the buffer, updates the points of the
 * current step, rebuilds the path and strokes it into the buffer. The third release strokes into
 * the main image instead and returns to idle, while tieUpLooseEnds() commits an unfinished
 * preview.
 */
#include "QPCurveTool.h"

#include "BitmapContext.h"
#include "QPImageTools.h"

const mv::BezierPath* QPCurveTool::pathFromPoint(QPointF a, QPointF b) {
  path_.emplace();
  path_->setLineWidth(lineWidth_);
  path_->moveTo(beginPoint_);
  // Shift acts only while the end point is dragged; steeper than 67 degrees keeps x, flatter than
  // 23 keeps y, and angles between use the constrained vector.
  if (numberOfClicks_ == 1 && shiftHeld()) {
    const QPointF d = QPConstrainVector(halfPixel(b) - halfPixel(a));
    const int angle = QPConstraintAngle(halfPixel(b) - halfPixel(a));
    if (d == QPointF(0, 0))
      endPoint_ = beginPoint_;
    else if (angle > 67)
      endPoint_ = QPointF(beginPoint_.x(), endPoint_.y());
    else if (angle < 23)
      endPoint_ = QPointF(endPoint_.x(), beginPoint_.y());
    else
      endPoint_ = beginPoint_ + d;
    // The second control point must follow the corrected end, or the first preview would bend.
    cp2_ = endPoint_;
  }
  path_->curveTo(endPoint_, cp1_, cp2_);
  return &*path_;
}

const mv::BezierPath* QPCurveTool::performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                                       int mouseEvent) {
  rememberImages(mainImage, bufferImage);
  if (mouseEvent == QPMouseDown) {
    ++numberOfClicks_;
    choosePrimaryColors();
  }
  QPImageTools::clearImage(bufferImage);
  mv::Bitmap* target = bufferImage;
  switch (numberOfClicks_) {
    case 1:
      beginPoint_ = cp1_ = savedPoint_;
      endPoint_ = cp2_ = p;
      break;
    case 2:
      cp1_ = p;
      break;
    case 3:
      cp2_ = p;
      if (mouseEvent == QPMouseUp) {
        // The undo request has to precede the stroke, so that it concerns the picture without the
        // curve.
        sendDocumentUndoRequest();
        target = mainImage;
        numberOfClicks_ = 0;
      }
      break;
    default:
      break;
  }
  const mv::BezierPath* curve = pathFromPoint(savedPoint_, p);
  if (target) {
    mv::BitmapContext ctx(*target);
    ctx.setAntialiasing(false);
    ctx.strokePath(*curve, primaryColor_);
  }
  const mv::Rect b = curve->bounds();
  const double w = lineWidth_;
  // The line reaches past the path's bounds: bounds (10, 10, 20, 5) at width 3 redraw (7, 7, 26,
  // 11).
  addRectToRedrawRect(mv::Rect(b.x - w, b.y - w, b.width + 2 * w, b.height + 2 * w));
  return nullptr;
}

void QPCurveTool::tieUpLooseEnds() {
  mv::Bitmap* main = rememberedMainImage();
  mv::Bitmap* overlay = rememberedBufferImage();
  if (main && overlay && numberOfClicks_ > 0) {
    numberOfClicks_ = 0;
    sendDocumentUndoRequest();
    QPImageTools::drawToImage(*main, *overlay, true);
    // The curve now lives in the picture; the preview would show it twice.
    QPImageTools::clearImage(overlay);
  }
  QPShapeTool::tieUpLooseEnds();
}
