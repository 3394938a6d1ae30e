/*
 * Turns drawing calls on a bitmap into QPainter calls that write straight into its buffer. The
 * constructor wraps the target and opens a painter on it; a null target leaves the painter unset,
 * and the drawing and state calls then return early. Colours, pens and brushes are set per call
 * inside a save and restore, whereas compositing, hints, transform and clip persist until changed
 * or restored.
 */
#include "BitmapContext.h"

#include <cmath>

namespace mv {

double effectiveLineWidth(double requested) {
  // The negated test also catches NaN, for which every comparison is false; infinity falls back to
  // 1 as well.
  if (!(requested > 0) || !std::isfinite(requested)) return 1.0;
  return requested;
}

BitmapContext::BitmapContext(Bitmap& target) : target_(target) {
  image_ = target_.wrap();
  if (image_.isNull()) return;  // nothing to draw into: every call does nothing
  // The painter holds a pointer to image_, which is declared before it and so is destroyed after
  // it.
  painter_ = std::make_unique<QPainter>(&image_);
  painter_->setRenderHint(QPainter::Antialiasing, true);
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

BitmapContext::~BitmapContext() {
  if (painter_) painter_->end();
}

void BitmapContext::saveState() {
  if (painter_) painter_->save();
}
void BitmapContext::restoreState() {
  if (painter_) painter_->restore();
}

void BitmapContext::setCompositing(Compositing mode) {
  if (!painter_) return;
  painter_->setCompositionMode(mode == Compositing::Copy ? QPainter::CompositionMode_Source
                                                         : QPainter::CompositionMode_SourceOver);
}

// Any mode other than Source, even one set through painter(), reports as SourceOver, as does an
// inactive context.
Compositing BitmapContext::compositing() const {
  if (painter_ && painter_->compositionMode() == QPainter::CompositionMode_Source) return Compositing::Copy;
  return Compositing::SourceOver;
}

void BitmapContext::setAntialiasing(bool on) {
  if (painter_) painter_->setRenderHint(QPainter::Antialiasing, on);
}
bool BitmapContext::antialiasing() const {
  return painter_ && painter_->testRenderHint(QPainter::Antialiasing);
}
void BitmapContext::setInterpolation(bool smooth) {
  if (painter_) painter_->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}
// The true argument combines t with the current transform instead of replacing it, so t applies to
// coordinates first.
void BitmapContext::concatTransform(const QTransform& t) {
  if (painter_) painter_->setTransform(t, true);
}
// Clips only ever narrow by intersection; to widen again, bracket them with saveState and
// restoreState.
void BitmapContext::clipToRect(const Rect& r) {
  if (painter_) painter_->setClipRect(r.toQRectF(), Qt::IntersectClip);
}
void BitmapContext::clipToPath(const BezierPath& path) {
  if (painter_) painter_->setClipPath(path.toQPainterPath(), Qt::IntersectClip);
}

void BitmapContext::strokePath(const BezierPath& path, const Color& color) {
  if (!painter_ || path.isEmpty()) return;
  const double width = effectiveLineWidth(path.lineWidth());
  const QColor qc = color.toQColor();
  QPen pen(qc);
  pen.setWidthF(width);
  pen.setCapStyle(path.lineCapStyle());
  pen.setJoinStyle(path.lineJoinStyle());
  if (!path.lineDash().empty()) {
    QList<qreal> dashes;
    // With width 4, a dash of 8 becomes 2 and a phase of 6 becomes 1.5. The effective width is
    // used because a requested 0 would divide by zero.
    for (double d : path.lineDash()) dashes.push_back(d / width);  // Qt counts in pen widths
    if (dashes.size() % 2) dashes.push_back(dashes.back());
    pen.setDashPattern(dashes);
    pen.setDashOffset(path.lineDashPhase() / width);
  }
  // Qt strokes nothing for a subpath without length; give each such subpath a
  // thousandth of a pixel of length, centred on its point, so that its caps
  // paint the dot in the same drawing as the rest (coverage of overlapping
  // pieces is then their union, not a blend of blends).
  QPainterPath qp = path.toQPainterPath();
  const auto dots = path.zeroLengthSubpathPoints();
  // Flat caps add nothing beyond the ends of a segment, so dots are left out for them.
  if (!dots.empty() && path.lineCapStyle() != Qt::FlatCap) {
    for (const QPointF& p : dots) {
      qp.moveTo(p - QPointF(0.0005, 0));
      qp.lineTo(p + QPointF(0.0005, 0));
    }
  }
  painter_->save();
  painter_->setPen(pen);
  painter_->setBrush(Qt::NoBrush);
  painter_->drawPath(qp);
  painter_->restore();
}

void BitmapContext::fillPath(const BezierPath& path, const Color& color) {
  if (!painter_ || path.isEmpty()) return;
  painter_->save();
  // Without this, the painter's current pen would also outline the shape.
  painter_->setPen(Qt::NoPen);
  painter_->setBrush(color.toQColor());
  painter_->drawPath(path.toQPainterPath());
  painter_->restore();
}

void BitmapContext::fillRect(const Rect& r, const Color& color) {
  if (!painter_ || r.isEmpty()) return;
  painter_->fillRect(r.toQRectF(), color.toQColor());
}

void BitmapContext::drawBitmap(const Bitmap& source, QPointF at) {
  if (!painter_ || source.isNull()) return;
  // Untransformed drawing snaps to whole pixels, so (2.5, -0.4) lands at (3, 0) and pixels copy
  // one to one. Under a transform the fraction is kept, since rounding before it would shift the
  // result.
  const QPoint p(int(std::lround(at.x())), int(std::lround(at.y())));
  const QTransform& t = painter_->transform();
  if (t.isIdentity())
    painter_->drawImage(p, source.view());
  else
    painter_->drawImage(QPointF(at), source.view());
}

void BitmapContext::drawBitmap(const Bitmap& source, const Rect& into) {
  if (!painter_ || source.isNull() || into.isEmpty()) return;
  // The interpolation setting decides whether the scaled pixels are smoothed or stay blocks.
  painter_->drawImage(into.toQRectF(), source.view(), QRectF(0, 0, source.width(), source.height()));
}

}  // namespace mv
