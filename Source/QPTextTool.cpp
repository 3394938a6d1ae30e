/*
 * Runs the text tool as a small state machine around canInsert_ and the stored string. A press
 * while canInsert_ is false requests text; after that, movement draws the string into the overlay
 * and a press draws it into the main image. Both go through drawString(), so preview and stamp
 * land alike for the same point.
 */
#include "QPTextTool.h"

#include <cmath>

#include "BitmapContext.h"
#include "QPImageTools.h"

QPTextTool::QPTextTool(KVToolboxController& controller, mv::NotificationCenter& center)
    : QPPaintTool(controller), center_(center) {
  textEntered_ = center_.addObserver(kQPTextEnteredNotification, [this](const mv::Notification& n) { insertText(n); });
}

void QPTextTool::insertText(const mv::Notification& notification) {
  // A missing key or a value of another type leaves the present string as it was.
  auto it = notification.userInfo.find(kQPNewTextKey);
  if (it == notification.userInfo.end()) return;
  if (const auto* s = std::any_cast<mv::AttributedString>(&it->second)) {
    stringToInsert_ = *s;
  } else if (const auto* text = std::any_cast<QString>(&it->second)) {
    mv::AttributedString plain;
    plain.text = *text;
    plain.color = frontColor_;
    stringToInsert_ = plain;
  } else {
    return;
  }
  refreshImage(true);
}

// With size 40 x 20, bounds (-2, 3, 40, 15) and p = (100, 50), the box is 82 x 38 at (100, 15) and
// the text origin is (102, 33), so both end at y = 53.
QPTextTool::Placement QPTextTool::placementAt(QPointF p, const mv::AttributedString& s) const {
  const mv::FontService& fonts = fontService();
  const QSizeF size = fonts.size(s);
  const QRectF b = fonts.boundingRect(s, size);
  auto abs32 = [](double v) { return std::isfinite(v) ? std::abs(int(std::trunc(v))) : 0; };
  const double bx = abs32(b.x()), by = abs32(b.y());
  const double W = size.width() + bx + b.width(), H = size.height() + by + b.height();
  const double x0 = std::floor(float(p.x()));
  const double y0 = std::floor(float(p.y() - H + by));
  // The layout box sits at the bottom of the redisplayed box, upright.
  return {mv::Rect(x0, y0, W, H), QPointF(bx + x0, y0 + H - size.height())};
}

void QPTextTool::drawString(mv::Bitmap* target, QPointF p) {
  if (!stringToInsert_ || stringToInsert_->isEmpty()) return;
  const Placement where = placementAt(p, *stringToInsert_);
  // Must precede refreshImage(), which has the host redisplay this rectangle joined with the
  // previous one, clearing the old preview.
  addRectToRedrawRect(where.box);
  if (target) {
    mv::BitmapContext ctx(*target);
    fontService().draw(ctx, *stringToInsert_, where.textOrigin);
  }
  refreshImage();
}

const mv::BezierPath* QPTextTool::performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                                      int mouseEvent) {
  rememberImages(mainImage, bufferImage);
  QPImageTools::clearImage(bufferImage);
  if (!canInsert_) {
    if (mouseEvent == QPMouseDown) {
      center_.post(kQPTextNotification, std::any(frontColor_));
      canInsert_ = true;
    }
    return nullptr;
  }
  if (mouseEvent == QPMouseMoved) {
    drawString(bufferImage, p);
  } else if (mouseEvent == QPMouseDown) {
    if (!stringToInsert_ || stringToInsert_->isEmpty()) {
      // No text has come yet: ask again rather than stamp nothing.
      center_.post(kQPTextNotification, std::any(frontColor_));
      return nullptr;
    }
    // Requested before drawing, while the picture is still without the text.
    sendDocumentUndoRequest();
    drawString(mainImage, p);
    // The string itself is kept; only the next press asks for a new one.
    canInsert_ = false;
  }
  return nullptr;
}

// Replays the movement on the remembered bitmaps, so nothing shows until an earlier event has
// supplied one. While canInsert_ is false this merely clears the overlay.
void QPTextTool::mouseHasMoved(QPointF p) {
  if (!stringToInsert_) return;
  mv::Bitmap* main = rememberedMainImage();
  mv::Bitmap* overlay = rememberedBufferImage();
  if (!main && !overlay) return;
  performDrawAtPoint(p, main, overlay, QPMouseMoved);
}

void QPTextTool::tieUpLooseEnds() {
  stringToInsert_.reset();
  canInsert_ = false;
  QPPaintTool::tieUpLooseEnds();
}
