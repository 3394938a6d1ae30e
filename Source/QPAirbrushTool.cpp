/*
 * Paints from a timer, not from mouse events. A press copies the main image into the overlay and
 * starts the timer, each later event only moves p_, and each tick adds dots around p_ to the
 * overlay. The release copies the overlay back and clears it, so the main image stays unchanged
 * until then. isSpraying_ records whether there is a spray to write back.
 */
#include "QPAirbrushTool.h"

#include <cmath>
#include <ctime>

#include "BitmapContext.h"
#include "QPFrameworkImages.h"
#include "QPImageDataSource.h"
#include "QPImageTools.h"

QPAirbrushTool::QPAirbrushTool(KVToolboxController& controller)
    : QPPaintTool(controller), seedSource_([] { return unsigned(std::time(nullptr)); }) {}

QPAirbrushTool::~QPAirbrushTool() {
  // The timer's callback holds this, so it has to stop before the members go. A spray still
  // running here is dropped, not written to the main image.
  stopTimer(airbrushTimer_);
  endOverlayInPlace();
}

void QPAirbrushTool::showOverlayInPlace(mv::Bitmap* mainImage, mv::Bitmap* bufferImage) {
  endOverlayInPlace();
  QPImageDataSource* model = boundModel();
  // Only the bound model's own buffer may stand in for the main image; with other bitmaps the
  // spray still works, just without the preview.
  if (!model || !mainImage || !bufferImage || bufferImage != model->bufferImage()) return;
  model->setBufferImageStandsInFor(mainImage);
  previewModel_ = model;
}

void QPAirbrushTool::endOverlayInPlace() {
  // The QPointer turns null if the model is destroyed first, and clearing it below makes a
  // repeated call do nothing.
  if (previewModel_) previewModel_->setBufferImageStandsInFor(nullptr);
  previewModel_ = nullptr;
}

const mv::BezierPath* QPAirbrushTool::performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                                          int mouseEvent) {
  // This is all a drag does; the next tick picks the position up.
  p_ = p;
  if (mouseEvent == QPMouseDown) {
    // A press while a spray still runs (a release that never came) finishes that one first.
    if (isSpraying_ || airbrushTimer_) endSpray();
    // An empty seed source falls back to 1, which makes each press repeat the same sequence.
    random_.seed(seedSource_ ? seedSource_() : 1u);
    rememberImages(mainImage, bufferImage);
    if (mainImage && bufferImage) {
      // The overlay must hold the whole picture first, because the release copies all of it back
      // over the main image.
      QPImageTools::drawToImage(*bufferImage, *mainImage, false);
      showOverlayInPlace(mainImage, bufferImage);
    }
    airbrushTimer_ = startRepeatingTimer(kInterval, [this] { spray(); });
    isSpraying_ = true;
  } else if (mouseEvent == QPMouseUp) {
    endSpray();
  }
  path_.reset();  // the spray path is never kept
  return nullptr;
}

const mv::BezierPath* QPAirbrushTool::pathFromPoint(QPointF, QPointF b) {
  const double w = lineWidth_;
  path_.emplace();
  // Written as a negated comparison so that NaN fails it too; infinity needs the second test.
  if (!(w >= 1) || !std::isfinite(w)) {
    // No disc to spray into (the random positions need a whole pixel of width).
    redrawRect_ = savedRect_ = mv::Rect(b.x(), b.y(), 0, 0);
    return &*path_;
  }
  const mv::Rect square(b.x() - 2 * w, b.y() - 2 * w, 4 * w, 4 * w);
  redrawRect_ = square;
  savedRect_ = square;
  // The range of the random offsets, in whole pixels. A width of 10 gives n = 40, offsets 0 to 39
  // from 20 left of the centre, a radius of 20 and 50 dots. A width of 1 gives half a dot, which
  // the loop rounds up to one.
  const long n = 4 * long(std::trunc(w));
  const double radius = 2 * w;
  const double dots = w * w / 2;
  for (long i = 0; double(i) < dots; ++i) {
    // Rejection sampling in the disc's square; give up on a dot only after
    // far more misses than the disc's three quarters of the square allow.
    for (int attempt = 0; attempt < 256; ++attempt) {
      const double x = std::trunc(double(random_.next() % n) + b.x() - 2 * w);
      const double y = std::trunc(double(random_.next() % n) + b.y() - 2 * w);
      const double dx = (x - b.x()) / radius, dy = (y - b.y()) / radius;
      if (dx * dx + dy * dy <= 1.0) {
        // An empty rectangle only marks the position; spray() reads these points back and turns
        // each into a pixel.
        path_->appendRect(mv::Rect(x, y, 0, 0));
        break;
      }
    }
  }
  return &*path_;
}

void QPAirbrushTool::spray() {
  // With no overlay left there is nothing to paint or write back, so the timer ends itself here.
  mv::Bitmap* overlay = rememberedBufferImage();
  if (!overlay) {
    stopTimer(airbrushTimer_);
    isSpraying_ = false;
    return;
  }
  const mv::Color color = optionHeld() ? backColor_ : frontColor_;
  const mv::BezierPath* dots = pathFromPoint(savedPoint_, p_);
  // Each dot is the one pixel at its point.
  mv::BezierPath pixels;
  // Two dots can land on the same pixel. Under the even-odd rule, the default KVToolboxController
  // sets, such a pair would cancel out.
  pixels.setWindingRule(Qt::WindingFill);
  for (const QPointF& d : dots->zeroLengthSubpathPoints()) pixels.appendRect(mv::Rect(d.x(), d.y(), 1, 1));
  {
    mv::BitmapContext ctx(*overlay);
    ctx.setAntialiasing(false);
    ctx.fillPath(pixels, color);
  }
  savedPoint_ = p_;
  path_.reset();
  refreshImage();
}

void QPAirbrushTool::endSpray() {
  stopTimer(airbrushTimer_);
  // The flag is read and cleared before any work, so a second call neither requests another undo
  // step nor copies the overlay again.
  const bool wasSpraying = isSpraying_;
  isSpraying_ = false;
  endOverlayInPlace();
  if (!wasSpraying) return;
  mv::Bitmap* main = rememberedMainImage();
  mv::Bitmap* overlay = rememberedBufferImage();
  if (main && overlay) {
    // Must precede the copy: the main image still holds the picture from before the spray.
    sendDocumentUndoRequest();
    QPImageTools::drawToImage(*main, *overlay, false);
    QPImageTools::clearImage(overlay);
  }
}

void QPAirbrushTool::tieUpLooseEnds() {
  endSpray();
  QPPaintTool::tieUpLooseEnds();
}

void QPAirbrushTool::imagesWentAway() {
  // Unlike endSpray(), this writes nothing back, as the images can no longer be used.
  stopTimer(airbrushTimer_);
  isSpraying_ = false;
  endOverlayInPlace();
}

void QPAirbrushTool::createCursor() {
  customCursor_ = QPFrameworkCursor(QStringLiteral("airbrush-cursor-2.png"), 6, 3, Qt::CrossCursor);
}
