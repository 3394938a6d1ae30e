/*
 * Keeps three things in step: the clip geometry, the document widget's position and the scroll
 * bars. Changes of origin, scale or size go into geometry_ first; applyGeometry then moves the
 * document widget, has the scroll view update its bars and emits boundsChanged. In the other
 * direction, a bar moved by the user reaches setBoundsOrigin through scrollContentsBy. The flags
 * applying_ and syncingBars_ stop these two paths from calling each other endlessly.
 */
#include "QPScrollViews.h"

#include <QEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <cmath>

#include "BitmapContext.h"
#include "QPImageTools.h"

// ---------------------------------------------------------------------------
// QPCenteringClipView

QPCenteringClipView::QPCenteringClipView(QWidget* parent) : QWidget(parent) {
  // Tells Qt not to erase the widget first; paintEvent must therefore fill the whole exposed area,
  // as it does in both branches.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  geometry_.setFrameSize(QSizeF(size()));
}

QPCenteringClipView::~QPCenteringClipView() = default;

QPScalingScrollView* QPCenteringClipView::scrollView() const {
  // A clip view used without a scroll view gives null here, and applyGeometry then skips the bars.
  return qobject_cast<QPScalingScrollView*>(parentWidget());
}

void QPCenteringClipView::setDocumentView(QWidget* view) {
  if (documentView_ == view) return;
  documentView_ = view;
  if (view) {
    view->setParent(this);
    view->show();
  }
  applyGeometry(true);
}

void QPCenteringClipView::setDocumentSize(QSizeF size) {
  geometry_.setDocumentSize(size);
  // The tile is rebuilt before the layout, so the repaint that follows finds it at the new size.
  centerDocument();
  applyGeometry(true);
}

mv::Rect QPCenteringClipView::bounds() const {
  return {geometry_.boundsOrigin.x(), geometry_.boundsOrigin.y(), geometry_.boundsSize.width(),
          geometry_.boundsSize.height()};
}

void QPCenteringClipView::setBoundsOrigin(QPointF origin) {
  geometry_.scrollToPoint(origin);
  applyGeometry(true);
}

mv::Rect QPCenteringClipView::documentVisibleRect() const {
  const mv::Rect doc(0, 0, geometry_.documentSize.width(), geometry_.documentSize.height());
  const mv::Rect visible = mv::Rect::intersectionOf(bounds(), doc);
  // With no overlap the result has no size and its origin is held at zero or above: bounds
  // starting at (-20, 5) give (0, 5, 0, 0).
  if (visible.isEmpty()) return mv::Rect(std::max(0.0, bounds().x), std::max(0.0, bounds().y), 0, 0);
  return visible;
}

void QPCenteringClipView::setBgImagePattern(const std::optional<mv::Bitmap>& pattern) {
  bgImagePattern_ = pattern;
  centerDocument();
  update();
}

void QPCenteringClipView::centerDocument() {
  if (!bgImagePattern_ || bgImagePattern_->isNull()) return;
  const QSizeF doc = geometry_.documentSize;
  // Tiling covers the whole document, so a tile image that already has the document's size is
  // kept.
  if (bgImage_ && QSizeF(bgImage_->size()) == doc) return;
  bgImage_.reset();
  if (doc.width() <= 0 || doc.height() <= 0) return;
  mv::Bitmap tiled = QPImageTools::initImageRep(doc.width(), doc.height());
  {
    mv::BitmapContext ctx(tiled);
    for (int y = 0; y < tiled.height(); y += bgImagePattern_->height())
      for (int x = 0; x < tiled.width(); x += bgImagePattern_->width()) ctx.drawBitmap(*bgImagePattern_, QPointF(x, y));
  }
  bgImage_ = std::move(tiled);
}

QPointF QPCenteringClipView::mapToDocument(QPointF p) const {
  // At scale 2 with the origin at (10, 5), the pixel (40, 20) is the document point (30, 15).
  // mapFromDocument is the exact inverse.
  return geometry_.boundsOrigin + p / geometry_.scaleFactor;
}

QPointF QPCenteringClipView::mapFromDocument(QPointF p) const {
  return (p - geometry_.boundsOrigin) * geometry_.scaleFactor;
}

void QPCenteringClipView::setScale(double f) {
  geometry_.setScaleFactor(f);
  applyGeometry(true);
}

void QPCenteringClipView::setScaleAtPoint(double f, QPointF p) {
  geometry_.setScaleFactorAtPoint(f, p);
  applyGeometry(true);
}

void QPCenteringClipView::applyGeometry(bool notify) {
  // Moving the document or the bars can lead back here; the nested call is dropped because the
  // outer one is already applying the geometry.
  if (applying_) return;
  applying_ = true;
  if (documentView_) {
    const double s = geometry_.scaleFactor;
    // The origin is negated because scrolling right moves the document left. A centred document
    // has a negative origin: -20 at scale 2 puts its left edge 40 pixels in.
    const QPoint topLeft(int(std::lround(-geometry_.boundsOrigin.x() * s)),
                         int(std::lround(-geometry_.boundsOrigin.y() * s)));
    // Rounded up so that a partly covered last pixel still belongs to the document: 101 units at
    // scale 0.5 are 50.5 pixels and become 51.
    const QSize size(int(std::ceil(geometry_.documentSize.width() * s)),
                     int(std::ceil(geometry_.documentSize.height() * s)));
    documentView_->setGeometry(QRect(topLeft, size));
  }
  if (auto* sv = scrollView()) sv->reflectScrolledClipView();
  // Cleared before the signal, so a slot connected to boundsChanged may change the geometry again
  // and have it applied.
  applying_ = false;
  update();
  if (notify) Q_EMIT boundsChanged();
}

void QPCenteringClipView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  if (!bgImage_) {
    p.fillRect(event->rect(), QColor(35, 35, 35));
    return;
  }
  p.fillRect(event->rect(), QColor(35, 35, 35));
  const QPointF topLeft = mapFromDocument(QPointF(0, 0));
  const QSizeF size = geometry_.documentSize * geometry_.scaleFactor;
  p.drawImage(QRectF(topLeft, size), bgImage_->view());
}

void QPCenteringClipView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new visible size: the constraint holds again at once.
  geometry_.setFrameSize(QSizeF(event->size()));
  applyGeometry(true);
}

// ---------------------------------------------------------------------------
// QPScalingScrollView

QPScalingScrollView::QPScalingScrollView(QWidget* parent) : QAbstractScrollArea(parent) {
  // Created without a parent because setViewport takes ownership and makes it a child, which is
  // what scrollView() relies on.
  clipView_ = new QPCenteringClipView;
  setViewport(clipView_);
  setFrameShape(QFrame::NoFrame);
  // Scale and frame are written straight into the geometry, so no layout runs and no signal is
  // sent during construction.
  clipView_->geometry_.scaleFactor = scaleFactor_;
  clipView_->geometry_.setFrameSize(QSizeF(clipView_->size()));
}

QPScalingScrollView::~QPScalingScrollView() = default;

void QPScalingScrollView::setContentView(QPCenteringClipView* clipView) {
  if (!clipView || clipView == clipView_) return;
  QWidget* document = clipView_ ? clipView_->documentView() : nullptr;
  const QSizeF documentSize = clipView_ ? clipView_->documentSize() : QSizeF();
  // The document moves over only if the new clip view brings none of its own. Its size has to be
  // read beforehand, since it is stored in the old clip view's geometry.
  if (document && !clipView->documentView()) {
    document->setParent(nullptr);  // keep it alive: setViewport deletes the old clip view
    clipView_->documentView_ = nullptr;
  }
  // Assigned before setViewport, which destroys the old clip view; a layout it triggers reaches
  // the bars through clipView_ and must find the new one.
  clipView_ = clipView;
  setViewport(clipView_);
  // The new clip view takes on the current zoom before the document is attached, so the document
  // is laid out at the right scale.
  clipView_->geometry_.scaleFactor = scaleFactor_;
  clipView_->geometry_.setFrameSize(QSizeF(clipView_->size()));
  if (document && !clipView_->documentView()) {
    clipView_->setDocumentView(document);
    clipView_->setDocumentSize(documentSize);
  }
  clipView_->applyGeometry(true);
}

void QPScalingScrollView::setScaleFactor(double factor, bool) {
  // Written as !(factor > 0) so that NaN is refused along with zero and negative values. An
  // unchanged factor returns early and sends no signal.
  if (factor == scaleFactor_ || !(factor > 0) || !std::isfinite(factor)) return;
  scaleFactor_ = factor;
  clipView_->setScale(factor);
  Q_EMIT scaleFactorChanged(factor);
}

void QPScalingScrollView::setScaleFactor(double factor, QPointF documentPoint, bool) {
  if (!(factor > 0) || !std::isfinite(factor)) return;
  // Unlike the other overload, an unchanged factor is still passed on with its point; only the
  // signal depends on a real change.
  const bool changed = factor != scaleFactor_;
  scaleFactor_ = factor;
  clipView_->setScaleAtPoint(factor, documentPoint);
  if (changed) Q_EMIT scaleFactorChanged(factor);
}

void QPScalingScrollView::reflectScrolledClipView() {
  // setRange and setValue below can fire scrollContentsBy. Without the flag, the bar's rounded
  // pixel value would be written back over the exact origin.
  if (syncingBars_) return;
  syncingBars_ = true;
  const QPClipGeometry& g = clipView_->clipGeometry();
  // The bars cover the origins the constraint allows (whole document units), so
  // a document that overshoots the visible area by a fraction of a unit, as a
  // fitted one can, shows no scroll bar.
  const QPointF farthest = g.constrainScrollPoint(QPointF(1e12, 1e12));
  auto sync = [&](QScrollBar* bar, double maxOrigin, double frame, double origin) {
    // The bars count screen pixels, not document units: a farthest origin of 50 at scale 2 gives a
    // range of 0 to 100. The negative origin of a centred document becomes 0, so there is nothing
    // to scroll.
    const int max = std::max(0, int(std::lround(std::max(0.0, maxOrigin) * g.scaleFactor)));
    bar->setRange(0, max);
    bar->setPageStep(std::max(1, int(frame)));
    bar->setSingleStep(20);
    bar->setValue(std::clamp(int(std::lround(origin * g.scaleFactor)), 0, max));
  };
  sync(horizontalScrollBar(), farthest.x(), g.frameSize.width(), g.boundsOrigin.x());
  sync(verticalScrollBar(), farthest.y(), g.frameSize.height(), g.boundsOrigin.y());
  syncingBars_ = false;
}

void QPScalingScrollView::scrollContentsBy(int, int) {
  if (syncingBars_) return;
  const double s = clipView_->scaleFactor();
  // The deltas are ignored and the absolute bar positions read instead: a bar at 100 with scale 2
  // means origin 50.
  clipView_->setBoundsOrigin(QPointF(horizontalScrollBar()->value() / s, verticalScrollBar()->value() / s));
}

// Qt passes the viewport's events through here first. Returning false lets them go on to the clip
// view's own handlers; the base class would hand painting and resizing to the scroll view.
bool QPScalingScrollView::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::Paint:
    case QEvent::Resize:
      return false;  // the clip view paints and lays itself out
    default:
      return QAbstractScrollArea::viewportEvent(event);
  }
}

void QPScalingScrollView::resizeEvent(QResizeEvent* event) { QAbstractScrollArea::resizeEvent(event); }
