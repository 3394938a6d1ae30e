/*
 * A press records the centre, colour, speed and images and starts a timer, which then paints ever
 * larger discs straight into the main image. Drags and releases are ignored, so letting go does
 * not stop it. A new press or tieUpLooseEnds() completes a running explosion at once by flooding
 * the image.
 */
#include "QPBombTool.h"

#include <cmath>

#include "BitmapContext.h"
#include "QPFrameworkImages.h"
#include "QPImageTools.h"

QPBombTool::~QPBombTool() { stopTimer(bombTimer_); }

const mv::BezierPath* QPBombTool::performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                                      int mouseEvent) {
  if (mouseEvent != QPMouseDown) return nullptr;
  // Must come before the fields below are overwritten, since the flood uses the old explosion's
  // colour and image.
  if (isExploding_) endExplosion();
  i_ = 0;
  rect_ = mv::Rect::zero();
  p_ = p;
  rememberImages(mainImage, bufferImage);
  if (!mainImage) return nullptr;
  bombColor_ = optionHeld() ? frontColor_ : backColor_;
  bombSpeed_ = shiftHeld() ? 2 : 50;
  const double w = mainImage->width(), h = mainImage->height();
  // The diagonal is the farthest a corner can lie from a click inside the image. For 300 x 400 it
  // is 500: at speed 50 the radii run 0, 50, up to 450, and the eleventh tick ends it.
  max_ = int64_t(std::trunc(std::sqrt(w * w + h * h)));
  // The picture before the first disc is what an undo brings back.
  sendDocumentUndoRequest();
  bombTimer_ = startRepeatingTimer(kInterval, [this] { drawNewCircle(); });
  isExploding_ = true;
  return nullptr;
}

void QPBombTool::drawNewCircle() {
  mv::Bitmap* main = rememberedMainImage();
  if (!main) {
    imagesWentAway();
    return;
  }
  if (i_ >= max_) {
    endExplosion();
    return;
  }
  const double r = double(i_);
  rect_ = mv::Rect(p_.x() - r, p_.y() - r, 2 * r, 2 * r);
  {
    mv::BezierPath disc;
    disc.appendOval(rect_);
    mv::BitmapContext ctx(*main);
    // Discs overlap the earlier ones, so a translucent colour has to replace what is there instead
    // of building up.
    ctx.setCompositing(mv::Compositing::Copy);
    ctx.fillPath(disc, bombColor_);
  }
  redrawRect_ = rect_;
  refreshImage();
  i_ += bombSpeed_;
}

void QPBombTool::endExplosion() {
  stopTimer(bombTimer_);
  const bool was = isExploding_;
  isExploding_ = false;
  if (!was) return;
  if (mv::Bitmap* main = rememberedMainImage()) {
    // The last disc stays below the full radius and can leave corners bare; the flood covers them.
    main->fill(bombColor_.premultiplied());
    QPImageTools::clearImage(rememberedBufferImage());
  }
  refreshImage(true);
}

void QPBombTool::tieUpLooseEnds() {
  if (isExploding_) endExplosion();
  QPPaintTool::tieUpLooseEnds();
}

void QPBombTool::imagesWentAway() {
  stopTimer(bombTimer_);
  isExploding_ = false;
}

void QPBombTool::createCursor() {
  customCursor_ = QPFrameworkCursor(QStringLiteral("bomb-cursor.png"), 8, 8, Qt::CrossCursor);
}
