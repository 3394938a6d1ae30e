/*
 * Lets the user drag a marquee, lifts the pixels inside it and moves them until they are set down.
 * Until release only a border is drawn; release copies the picture, crops the pixels and fills the
 * hole with the back colour. From then on isSelected_ is true and the lifted pixels live on the
 * overlay, redrawn by mouse events and by the border's timer. tieUpLooseEnds merges them into the
 * picture and records the undo step, while dropSelection discards them.
 */
#include "QPSelectionTool.h"

#include <cmath>

#include "BitmapContext.h"
#include "KVToolboxController.h"
#include "QPImageDataSource.h"
#include "QPImageTools.h"

namespace {
// Drops the fraction towards zero, so 2.7 gives 2 and -2.7 gives -2; NaN and infinity, whose
// conversion would be undefined, give 0.
int64_t truncated(double d) {
  if (!std::isfinite(d)) return 0;
  return int64_t(d);
}
bool pointInRect(QPointF p, const mv::Rect& r) {
  return p.x() >= r.x && p.x() < r.maxX() && p.y() >= r.y && p.y() < r.maxY();
}
// The far edge itself is allowed, so a marquee can take in the last column and row.
QPointF clampedTo(QPointF p, const mv::Bitmap& image) {
  return {std::clamp(p.x(), 0.0, double(image.width())), std::clamp(p.y(), 0.0, double(image.height()))};
}
}  // namespace

QPSelectionTool::QPSelectionTool(KVToolboxController& controller) : QPPaintTool(controller) {
  shouldOmitBackground_ = controller.selectionTransparency();
  transparencyObservation_ = controller.selectionTransparencyChanged.connect([this](bool on) {
    shouldOmitBackground_ = on;
    updateBackgroundOmission();
  });
}

// The timer's callback uses this object, so it has to stop first.
QPSelectionTool::~QPSelectionTool() { stopTimer(animationTimer_); }

const mv::Bitmap* QPSelectionTool::selectedImage() const {
  // Both versions are made at the lift, so switching transparency only picks the other one. Null
  // means no pixels are held.
  const auto& shown = shouldOmitBackground_ ? selImageWithTransparency_ : selImageSansTransparency_;
  return shown ? &*shown : nullptr;
}

mv::ImageData QPSelectionTool::imageData() const {
  // What gets encoded is the picture as it was before the lift, not the one with the hole.
  if (!originalImageCopy_) return std::nullopt;
  return QPImageDataSource::encodeSnapshot(*originalImageCopy_);
}

const mv::BezierPath* QPSelectionTool::pathFromPoint(QPointF, QPointF) {
  path_.emplace();
  path_->setLineWidth(1);
  path_->setLineDash({5, 3}, double(dottedLineOffset_));
  path_->setLineCapStyle(Qt::SquareCap);
  // Inset by half a pixel so a one-pixel line falls on whole pixels inside the rectangle: x 10 and
  // width 20 give a line from 10.5 to 29.5, covering columns 10 to 29.
  path_->appendRect(mv::Rect(clippingRect_.x + 0.5, clippingRect_.y + 0.5, clippingRect_.width - 1,
                             clippingRect_.height - 1));
  return &*path_;
}

void QPSelectionTool::drawNewBorder() {
  // The dash pattern of 5 and 3 repeats every 8, so wrapping at 8 makes the border march without a
  // jump.
  dottedLineOffset_ = (dottedLineOffset_ + 1) % 8;
  if (mv::Bitmap* overlay = rememberedBufferImage()) {
    QPImageTools::clearImage(overlay);
    // The overlay was just cleared, so the lifted pixels are drawn anew on each tick, and the
    // border after them to stay on top.
    if (const mv::Bitmap* shown = selectedImage())
      QPImageTools::drawToImage(*overlay, *shown, oldOrigin_ + delta(), true);
    if (!clippingRect_.isEmpty()) {
      mv::BitmapContext ctx(*overlay);
      ctx.setAntialiasing(false);
      ctx.strokePath(*pathFromPoint({}, {}), kBorderColor);
    }
  }
  refreshImage();
}

void QPSelectionTool::startAnimation() {
  // Stops a running timer first, so two can't advance the border at once.
  stopTimer(animationTimer_);
  animationTimer_ = startRepeatingTimer(kAnimationInterval, [this] { drawNewBorder(); });
}

const mv::BezierPath* QPSelectionTool::performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                                           int mouseEvent) {
  rememberImages(mainImage, bufferImage);
  if (mouseEvent == QPMouseDown) stopTimer(animationTimer_);
  if (mouseEvent == QPMouseUp && p != savedPoint_) startAnimation();

  if (isSelected_) {
    // Only a press or release outside the rectangle sets the pixels down; moves in between aren't
    // tested, so a fast drag can't end the selection.
    if ((mouseEvent == QPMouseDown || mouseEvent == QPMouseUp) && !pointInRect(p, clippingRect_)) {
      tieUpLooseEnds();
      return nullptr;
    }
    // Makes the press itself a move of zero, whatever point the last drag ended at.
    if (mouseEvent == QPMouseDown) previousPoint_ = p;
    // The offset stays whole, so the pixels move in whole steps from oldOrigin_: an offset of 4
    // and a move from 10 to 12.5 give 6.5, stored as 6.
    deltax_ = truncated(double(deltax_) + p.x() - previousPoint_.x());
    deltay_ = truncated(double(deltay_) + p.y() - previousPoint_.y());
    previousPoint_ = p;
    QPImageTools::clearImage(bufferImage);
    clippingRect_.x = oldOrigin_.x() + double(deltax_);
    clippingRect_.y = oldOrigin_.y() + double(deltay_);
    addRectToRedrawRect(clippingRect_);
    drawNewBorder();
    return nullptr;
  }

  deltax_ = deltay_ = 0;
  QPImageTools::clearImage(bufferImage);
  if (mouseEvent == QPMouseDown) clippingRect_ = mv::Rect::zero();  // a new marquee: no old border
  if (!mainImage) return nullptr;
  p = clampedTo(p, *mainImage);
  if (p == savedPoint_) return nullptr;  // a click selects nothing
  // The press may lie outside the picture too: the marquee never leaves it.
  const QPointF s = clampedTo(savedPoint_, *mainImage);
  addRedrawRectFromPoint(savedPoint_, p);
  // Works for a drag in any direction: from (10, 8) to (4, 12) the origin is (4, 8) and the size 6
  // by 4.
  clippingRect_ = mv::Rect(std::min(s.x(), p.x()), std::min(s.y(), p.y()), std::abs(QPTruncate32(p.x() - s.x())),
                           std::abs(QPTruncate32(p.y() - s.y())));
  if (mouseEvent == QPMouseUp) {
    if (clippingRect_.isEmpty()) {
      // A marquee of no width or no height holds no pixels to lift.
      stopTimer(animationTimer_);
      refreshImage();
      return nullptr;
    }
    // The full copy and both crops must be taken before the hole is filled, or they would hold the
    // back colour instead of the picture.
    originalImageCopy_ = *mainImage;
    QPImageTools::clearImage(bufferImage);
    selImageSansTransparency_ = QPImageTools::cropImage(*mainImage, clippingRect_);
    selImageWithTransparency_ = QPImageTools::cropImage(*mainImage, clippingRect_);
    QPImageTools::stripImage(*selImageWithTransparency_, backColor_);
    {
      // The hole takes the back colour itself, also where it is transparent.
      mv::BitmapContext ctx(*mainImage);
      ctx.setCompositing(mv::Compositing::Copy);
      ctx.fillRect(clippingRect_, backColor_);
    }
    isSelected_ = true;
  }
  // Offsets are measured from this origin, which stays fixed while the selection is moved.
  oldOrigin_ = clippingRect_.origin();
  drawNewBorder();
  return nullptr;
}

// Discards the pixels but leaves isSelected_ and the saved picture alone, so a later commit keeps
// the hole and still records an undo step.
void QPSelectionTool::deleteKey() {
  selImageWithTransparency_.reset();
  selImageSansTransparency_.reset();
}

void QPSelectionTool::updateBackgroundOmission() { drawNewBorder(); }

void QPSelectionTool::tieUpLooseEnds() {
  QPPaintTool::tieUpLooseEnds();
  stopTimer(animationTimer_);
  mv::Bitmap* main = rememberedMainImage();
  std::optional<mv::Bitmap> result;
  // The result is built on a copy because the picture itself is put back to its earlier state for
  // the undo step and overwritten with the finished copy afterwards.
  if (main) result = *main;  // the picture with the hole
  if (isSelected_) {
    // Cleared before the undo request, so code reached from there finds no selection to commit a
    // second time.
    isSelected_ = false;
    if (originalImageCopy_) {
      if (main) {
        // Show the picture as it was before the lift while the undo step is recorded.
        QPImageTools::drawToImage(*main, *originalImageCopy_, false);
        sendDocumentUndoRequest();
      }
      originalImageCopy_.reset();
    }
  }
  if (main) {
    if (const mv::Bitmap* shown = selectedImage()) QPImageTools::drawToImage(*result, *shown, oldOrigin_ + delta(), true);
    addRectToRedrawRect(mv::Rect(0, 0, main->width(), main->height()));
    QPImageTools::drawToImage(*main, *result, false);
  } else {
    resetRedrawRect();
  }
  if (mv::Bitmap* overlay = rememberedBufferImage()) QPImageTools::clearImage(overlay);
  bufferImage_ = nullptr;
  deleteKey();
  mainImage_ = nullptr;
  // An empty rectangle keeps drawNewBorder from stroking a border for the selection that has
  // ended.
  clippingRect_ = mv::Rect::zero();
}

void QPSelectionTool::setClippingRect(const mv::Rect& rect, const mv::Bitmap& image, mv::Bitmap* mainImage,
                                      mv::Bitmap* overlay) {
  // Pixels still lifted are set down first rather than lost.
  if (isSelected_) tieUpLooseEnds();
  // Has to follow the commit above, which clears the image pointers.
  rememberImages(mainImage, overlay);
  deltax_ = deltay_ = 0;
  clippingRect_ = rect;
  oldOrigin_ = rect.origin();
  // The given image counts as already lifted, so it can be moved and committed like a marquee's
  // pixels, but no hole is cut.
  isSelected_ = true;
  selImageSansTransparency_ = image;
  selImageWithTransparency_ = image;
  QPImageTools::stripImage(*selImageWithTransparency_, backColor_);
  // The picture before the paste, for the undo step at the commit.
  if (mainImage)
    originalImageCopy_ = *mainImage;
  else
    originalImageCopy_.reset();
  updateBackgroundOmission();
  drawNewBorder();
  addRectToRedrawRect(rect);
  startAnimation();
}

// Ends the selection without drawing anything: the lifted pixels are lost, and a hole already cut
// remains.
void QPSelectionTool::dropSelection() {
  stopTimer(animationTimer_);
  isSelected_ = false;
  deleteKey();
  originalImageCopy_.reset();
}

// Discards rather than commits, since setting the pixels down would draw into the remembered
// picture.
void QPSelectionTool::imagesWentAway() { dropSelection(); }
