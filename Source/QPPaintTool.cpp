/*
 * Holds a tool's raw pointers to the bitmaps of its last event and adds helpers for timers, pixels
 * and the Shift constraint. rememberImages() stores the pointers and notes whether they belong to
 * the canvas's model; the two remembered-image getters compare them with that model again before
 * handing them out. A failed comparison, or the model's destruction while bitmaps are held, leads
 * to forgetImages() and then imagesWentAway().
 */
#include "QPPaintTool.h"

#include <QObject>
#include <algorithm>
#include <cmath>

#include "QPImageDataSource.h"
#include "QPPaintView.h"

// The lambda in watchModel() captures a bare this without a context object, so Qt would keep the
// connection after the tool's death and a longer-lived model would call into a destroyed tool.
QPPaintTool::~QPPaintTool() { QObject::disconnect(modelGone_); }

mv::TimerScheduler& QPPaintTool::timerScheduler() const {
  if (scheduler_) return *scheduler_;
  if (host()) return host()->timerScheduler();
  return mv::defaultTimerScheduler();
}

void QPPaintTool::watchModel(QPImageDataSource* model) {
  if (model == model_ && modelGone_) return;
  QObject::disconnect(modelGone_);
  modelGone_ = {};
  model_ = model;
  if (model)
    modelGone_ = QObject::connect(model, &QObject::destroyed, [this] {
      if (mainImage_ || bufferImage_ || drawToMe_) {
        forgetImages();
        imagesWentAway();
      }
    });
}

void QPPaintTool::rememberImages(mv::Bitmap* mainImage, mv::Bitmap* bufferImage) {
  mainImage_ = mainImage;
  bufferImage_ = bufferImage;
  boundToModel_ = false;
  view_ = nullptr;
  auto* view = dynamic_cast<QPPaintView*>(host());
  QPImageDataSource* model = view ? view->dataSource() : nullptr;
  if (model && mainImage && (mainImage == &model->maskImage() || mainImage == &model->mainImage())) {
    boundToModel_ = true;
    view_ = view;
    watchModel(model);
  } else {
    watchModel(nullptr);
  }
}

bool QPPaintTool::imagesAreCurrent() {
  if (!boundToModel_) return true;  // bitmaps of the caller's own: its business
  bool current = model_ && view_ && host() == view_.data() && view_->dataSource() == model_.data();
  if (current && mainImage_ && mainImage_ != &model_->maskImage() && mainImage_ != &model_->mainImage())
    current = false;
  if (current && bufferImage_ && bufferImage_ != model_->bufferImage()) current = false;
  if (!current) {
    // Forgetting comes first: boundToModel_ is then false, so an imagesWentAway() override that
    // asks for the bitmaps gets null instead of entering this branch again.
    forgetImages();
    imagesWentAway();
  }
  return current;
}

void QPPaintTool::forgetImages() {
  mainImage_ = nullptr;
  bufferImage_ = nullptr;
  drawToMe_ = nullptr;
  boundToModel_ = false;
  view_ = nullptr;
  watchModel(nullptr);
}

QPImageDataSource* QPPaintTool::boundModel() const { return boundToModel_ ? model_.data() : nullptr; }

mv::Bitmap* QPPaintTool::rememberedMainImage() { return imagesAreCurrent() ? mainImage_ : nullptr; }
mv::Bitmap* QPPaintTool::rememberedBufferImage() { return imagesAreCurrent() ? bufferImage_ : nullptr; }

void QPPaintTool::sendDocumentUndoRequest() {
  if (QPDocument* doc = document())
    doc->handleUndoWithImageData(std::nullopt, mv::Rect::zero());
  else
    sendUndoRequest();
}

std::unique_ptr<mv::RepeatingTimer> QPPaintTool::startRepeatingTimer(double seconds, std::function<void()> fire) {
  return timerScheduler().scheduleRepeating(seconds, std::move(fire));
}

void QPPaintTool::stopTimer(std::unique_ptr<mv::RepeatingTimer>& timer) {
  if (timer) timer->invalidate();
  timer.reset();
}

bool QPPaintTool::pixelAt(const mv::Bitmap& image, QPointF p, int& x, int& y) {
  // NaN would pass the range test below, since its comparisons are all false, and converting it to
  // int is undefined. Negatives must go before truncation, which would turn -0.5 into pixel 0.
  if (!std::isfinite(p.x()) || !std::isfinite(p.y())) return false;
  if (p.x() < 0 || p.y() < 0 || p.x() >= image.width() || p.y() >= image.height()) return false;
  x = int(p.x());
  y = int(p.y());
  return image.contains(x, y);
}

std::optional<mv::Color> QPPaintTool::colorAt(const mv::Bitmap& image, int x, int y) {
  if (!image.contains(x, y)) return std::nullopt;
  const mv::Rgba8 px = image.pixel(x, y);
  if (px.a == 0) return mv::Color(0, 0, 0, 0);
  const double a = px.a / 255.0;
  // Divides the alpha back out: a stored 64 at alpha 128 gives 0.5. The cap holds values that
  // exceed their alpha at 1.0.
  auto straight = [&](uint8_t v) { return std::min(1.0, v / 255.0 / a); };
  return mv::Color(straight(px.r), straight(px.g), straight(px.b), a);
}

int QPConstraintAngle(QPointF d) {
  const double a = std::atan(d.y() / d.x()) * 180.0 / M_PI;  // a vertical vector gives +-90
  return std::abs(QPTruncate32(a));
}

QPointF QPConstrainVector(QPointF d) {
  const int ix = QPTruncate32(d.x()), iy = QPTruncate32(d.y());
  if (d.x() == 0 && d.y() == 0) return {0, 0};
  const int angle = QPConstraintAngle(d);
  // Whole degrees from 23 to 67 fall through to the diagonal, whose length is the shorter side:
  // (10, 7) is about 35 degrees and becomes (7, 7), while (10, 3) is about 17 and becomes (10, 0).
  if (angle > 67) return {0, d.y()};
  if (angle < 23) return {d.x(), 0};
  const int s = std::min(std::abs(ix), std::abs(iy));
  return {double(QPSign(ix) * s), double(QPSign(iy) * s)};
}
