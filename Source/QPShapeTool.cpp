#include "QPShapeTool.h"

#include "BitmapContext.h"
#include "QPImageTools.h"

void QPShapeTool::choosePrimaryColors() {
  const bool option = optionHeld();
  primaryColor_ = option ? backColor_ : frontColor_;
  secondaryColor_ = option ? frontColor_ : backColor_;
}

const mv::BezierPath* QPBoxShapeTool::performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                                          int mouseEvent) {
  addRedrawRectFromPoint(savedPoint_, p);
  QPImageTools::clearImage(bufferImage);
  if (mouseEvent == QPMouseDown) choosePrimaryColors();
  mv::Bitmap* target = bufferImage;
  if (mouseEvent == QPMouseUp) {
    sendDocumentUndoRequest();
    target = mainImage;
  }
  if (const mv::BezierPath* shape = pathFromPoint(savedPoint_, p); shape && target) paintShape(*target, *shape);
  return nullptr;
}

void QPBoxShapeTool::paintShape(mv::Bitmap& target, const mv::BezierPath& path) {
  mv::BitmapContext ctx(target);
  ctx.setAntialiasing(false);
  ctx.setCompositing(mv::Compositing::SourceOver);
  if (shouldFill_ && shouldStroke_) {
    ctx.fillPath(path, secondaryColor_);
    ctx.strokePath(path, primaryColor_);
  } else if (shouldFill_) {
    ctx.fillPath(path, primaryColor_);
    // A thin shape's edges run through pixel centres, where a fill alone would
    // take the pixels of one side only: cover the outline's pixels as well, so
    // the shape spans the same pixels in every fill style.
    if (lineWidth_ <= 1) ctx.strokePath(path, primaryColor_);
  } else {
    ctx.strokePath(path, primaryColor_);
  }
}
