/*
 * Turns mouse events into strokes of a tool and draws the model, the grid and the brush outline. A
 * press latches the current tool together with a share of its registry, and drags and the release
 * go to that tool even if the toolbox changes meanwhile. Points reach the tool in whole canvas
 * pixels, and the area it reports as invalid is scaled back to widget pixels for the repaint.
 * release() and a change of picture both finish through endStroke(), which clears the latched
 * state.
 */
#include "QPPaintView.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QStyle>
#include <QWindow>
#include <cmath>

#include "KVToolboxController.h"
#include "QPImageDataSource.h"
#include "QPScrollViews.h"
#include "QPToolbox.h"

namespace {
uint64_t toolFlags(Qt::KeyboardModifiers m) {
  uint64_t f = 0;
  if (m & Qt::ShiftModifier) f |= QPModifier::Shift;
  if (m & Qt::ControlModifier) f |= QPModifier::Control;
  if (m & Qt::AltModifier) f |= QPModifier::Option;
  if (m & Qt::MetaModifier) f |= QPModifier::Command;
  return f;
}
QPointF floored(QPointF p) { return {std::floor(p.x()), std::floor(p.y())}; }
}  // namespace

QPPaintView::QPPaintView(QWidget* parent) : QWidget(parent), gridColor_(204, 204, 204) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, Qt sends moves only while a button is down, and the hover outline and
  // mouseHasMoved() would get nothing between strokes.
  setMouseTracking(true);
  setContextMenuPolicy(Qt::DefaultContextMenu);
}

QPPaintView::~QPPaintView() {
  // Every tool that still names this canvas forgets it, also the tools of a
  // registry replaced in mid-stroke that someone else keeps alive.
  detachAllTools();
  // strokeTool_ is a raw pointer into the registry, so it is cleared before the share that may be
  // keeping the tool alive.
  strokeTool_ = nullptr;
  strokeToolbox_.reset();
}

void QPPaintView::preparePaintView(QPImageDataSource* dataSource, std::shared_ptr<QPToolbox> toolbox) {
  // A stroke under way keeps its tool (held through its registry) when the
  // picture stays; on another picture there is nothing left to paint into.
  if (strokeTool_ && dataSource != dataSource_) endStroke();
  // Tools of the outgoing registry let go of this canvas here, except when that registry runs the
  // current stroke: its tool still needs its host, and endStroke() detaches it later.
  if (toolbox_ && toolbox_ != toolbox && toolbox_ != strokeToolbox_)
    for (QPTool* tool : toolbox_->tools())
      if (tool->host() == this) tool->setHost(nullptr);
  dataSource_ = dataSource;
  toolbox_ = std::move(toolbox);
  if (toolbox_)
    for (QPTool* tool : toolbox_->tools()) tool->setHost(this);
  // The size is read only here, so a model that changes its size has to be prepared again before
  // layout and grid follow.
  documentSize_ = dataSource_ ? dataSource_->size() : QSizeF(0, 0);
  updateLayoutForDocument();
  isPayingAttention_ = true;
  setMouseTracking(true);
  // Each call puts the grid back to hidden, spacing 1 and light grey; a caller that wants other
  // settings must apply them afterwards.
  showsGrid_ = false;
  gridSpacing_ = 1.0;
  gridColor_ = QColor(204, 204, 204);
  cursorUpdateWithoutRefresh();
  update();
}

void QPPaintView::updateLayoutForDocument() {
  // Inside a clip view the parent is told the unscaled document size. Otherwise the widget sizes
  // itself, rounding up so that a fractional last pixel is not cut off.
  if (auto* clip = qobject_cast<QPCenteringClipView*>(parentWidget())) {
    clip->setDocumentSize(documentSize_);
  } else {
    const double s = scaleFactor();
    resize(int(std::ceil(documentSize_.width() * s)), int(std::ceil(documentSize_.height() * s)));
  }
}

double QPPaintView::scaleFactor() const {
  if (auto* clip = qobject_cast<QPCenteringClipView*>(parentWidget())) return clip->scaleFactor();
  return 1.0;
}

// At zoom 4 the widget point (10, 6) is the canvas point (2.5, 1.5). The zoom is read from the
// parent at each call, not cached here.
QPointF QPPaintView::mapToCanvas(QPointF widgetPoint) const { return widgetPoint / scaleFactor(); }

QPTool* QPPaintView::activeTool() const {
  // The latched tool wins over the registry's current one, so the outline fits the tool that is
  // painting even if another is picked in mid-stroke.
  if (strokeTool_) return strokeTool_;
  return toolbox_ ? toolbox_->currentTool() : nullptr;
}

// --- cursors -----------------------------------------------------------------

void QPPaintView::cursorUpdate() {
  cursorUpdateWithoutRefresh();
  update();
}

void QPPaintView::cursorUpdateWithoutRefresh() {
  if (QPTool* tool = toolbox_ ? toolbox_->currentTool() : nullptr)
    setCursor(tool->cursor());
  else
    unsetCursor();
}

void QPPaintView::updateCursorForTool(const QString& label) {
  if (!toolbox_) return;
  if (QPTool* tool = toolbox_->toolForLabel(label)) tool->createCursor();
}

void QPPaintView::updatePointerOutline(std::optional<QPointF> canvasPoint) {
  QPTool* tool = activeTool();
  const double d = tool ? tool->cursorOutlineDiameter() : 0.0;
  auto area = [&](QPointF c) {
    // Half the diameter plus two screen pixels of margin for the ring's pen: with a diameter of 20
    // at zoom 4 this is 10.5, a square of 21 canvas units.
    const double r = d / 2 + 2 / scaleFactor();
    return mv::Rect(c.x() - r, c.y() - r, 2 * r, 2 * r);
  };
  // Both the old and the new place are invalidated, one to erase the ring and one to draw it.
  if (outlinePoint_) requestRedisplay(area(*outlinePoint_));
  outlinePoint_ = (d > 0) ? canvasPoint : std::nullopt;
  if (outlinePoint_) requestRedisplay(area(*outlinePoint_));
}

// --- redisplay ---------------------------------------------------------------

QRect QPPaintView::widgetRectFor(const mv::Rect& r) const {
  // The result is rounded outwards and widened by a pixel on each side to take in soft edges. At
  // zoom 1.5 the canvas rectangle (1, 1, 2, 2) scales to (1.5, 1.5, 3, 3), aligns to (1, 1, 4, 4)
  // and is returned as (0, 0, 6, 6).
  const double s = scaleFactor();
  const mv::Rect widgetArea(0, 0, width(), height());
  const mv::Rect scaled(r.x * s, r.y * s, r.width * s, r.height * s);
  const mv::Rect clipped = mv::Rect::intersectionOf(scaled, widgetArea);
  // Has to come before the widening, which could give an empty rectangle a size again and cause a
  // needless repaint.
  if (clipped.isEmpty()) return QRect();
  return clipped.toQRectF().toAlignedRect().adjusted(-1, -1, 1, 1);
}

void QPPaintView::requestRedisplay(const mv::Rect& canvasRect) {
  const QRect r = widgetRectFor(canvasRect);
  if (!r.isEmpty()) update(r);
}

void QPPaintView::refreshImage(QPTool* sender) {
  if (sender)
    requestRedisplay(sender->invalidRect());
  else
    update();
}

mv::TimerScheduler& QPPaintView::timerScheduler() {
  return scheduler_ ? *scheduler_ : mv::defaultTimerScheduler();
}

void QPPaintView::clearMask() {
  if (dataSource_) dataSource_->maskImage().clear();
  update();
}

void QPPaintView::clearOverlay() {
  if (dataSource_)
    if (mv::Bitmap* buffer = dataSource_->bufferImage()) buffer->clear();
  if (QPTool* tool = toolbox_ ? toolbox_->currentTool() : nullptr) tool->deleteKey();
  if (toolbox_) toolbox_->tieUpLooseEndsForCurrentTool();
  update();
}

// --- drawing -----------------------------------------------------------------

mv::BezierPath QPPaintView::gridInRect(const mv::Rect& rect, double spacing, double scale) {
  mv::BezierPath grid;
  // Divided by the scale because the painter multiplies by it again: at scale 4 the width is 0.25
  // canvas units, one widget pixel.
  grid.setLineWidth(scale > 0 ? 1.0 / scale : 1.0);
  // Written as a negation so that NaN is refused along with zero and negative spacings, before
  // anything is divided by it.
  if (!(spacing > 0)) return grid;
  auto index = [](double v) -> int64_t { return v > 0 ? int64_t(v) : 0; };  // truncated, never negative
  // The +1 and -1 leave out lines on the border: from 0 to 4 at spacing 1 the indices run from 1
  // to 3.
  const int64_t i0 = index(std::ceil(rect.x / spacing) + 1), i1 = index(std::ceil(rect.maxX() / spacing) - 1);
  // index() clamps negatives to 0, so a rectangle wholly left of the origin would end up with both
  // bounds at 0 and get a line outside itself. The extra condition tests the unclamped upper bound
  // to prevent that; the rows below do the same.
  for (int64_t i = i0; i <= i1 && std::ceil(rect.maxX() / spacing) - 1 >= 0; ++i) {
    grid.moveTo({spacing * double(i), rect.y});
    grid.lineTo({spacing * double(i), rect.maxY()});
  }
  const int64_t j0 = index(std::ceil(rect.y / spacing) + 1), j1 = index(std::ceil(rect.maxY() / spacing) - 1);
  for (int64_t j = j0; j <= j1 && std::ceil(rect.maxY() / spacing) - 1 >= 0; ++j) {
    grid.moveTo({rect.x, spacing * double(j)});
    grid.lineTo({rect.maxX(), spacing * double(j)});
  }
  return grid;
}

void QPPaintView::paintEvent(QPaintEvent* event) {
  const QRect dirty = event->rect();
  if (dirty.width() == 0 || dirty.height() == 0) return;
  const double s = scaleFactor();
  QPainter painter(this);
  // From here on everything is drawn in canvas units, so the dirty rectangle is divided by the
  // zoom: (40, 8, 80, 20) at zoom 4 becomes (10, 2, 20, 5).
  painter.scale(s, s);
  const mv::Rect frame(dirty.x() / s, dirty.y() / s, dirty.width() / s, dirty.height() / s);
  if (dataSource_) dataSource_->renderToContext(painter, frame);
  // The grid appears only above zoom 2, not at exactly 2. It is built for the whole document, and
  // Qt clips the drawing to the dirty region.
  if (showsGrid_ && s > 2) {
    const mv::BezierPath grid = gridInRect(mv::Rect(0, 0, documentSize_.width(), documentSize_.height()),
                                           gridSpacing_, s);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(gridColor_);
    pen.setWidthF(grid.lineWidth());
    painter.setPen(pen);
    painter.drawPath(grid.toQPainterPath());
    painter.restore();
  }
  if (outlinePoint_) {
    QPTool* tool = activeTool();
    const double d = tool ? tool->cursorOutlineDiameter() : 0.0;
    if (d > 0) {
      // The brush's size where the cursor cannot show it: a light and a dark ring.
      painter.save();
      painter.setRenderHint(QPainter::Antialiasing, true);
      painter.setBrush(Qt::NoBrush);
      const QRectF ring(outlinePoint_->x() - d / 2, outlinePoint_->y() - d / 2, d, d);
      QPen dark(Qt::black);
      dark.setCosmetic(true);
      dark.setWidthF(1.0);
      painter.setPen(dark);
      painter.drawEllipse(ring);
      QPen light(Qt::white);
      light.setCosmetic(true);
      light.setWidthF(1.0);
      painter.setPen(light);
      // Cosmetic pens stay one pixel wide at any zoom, so the white ring is inset by one screen
      // pixel, 1 / s canvas units, to lie just inside the black one. One of the two then shows on
      // dark and on light pictures alike.
      painter.drawEllipse(ring.adjusted(1 / s, 1 / s, -1 / s, -1 / s));
      painter.restore();
    }
  }
}

// --- input -------------------------------------------------------------------

void QPPaintView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // If the stroke's button is no longer among those held, its release was missed. The old stroke
  // is finished first, or the next line would swallow this press.
  if (strokeTool_ && !(event->buttons() & strokeButton_)) finishLostStroke();
  if (strokeTool_) return;  // one stroke at a time: other buttons wait for its end
  const uint64_t flags = toolFlags(event->modifiers());
  if (event->button() == Qt::LeftButton) {
    if (event->modifiers() & Qt::ControlModifier) {
      showContextMenu(event->globalPosition().toPoint());  // the contextual click
      return;
    }
    // Set before press(), which may still refuse to start. That does no harm, because the other
    // handlers look at strokeTool_ before they use the button.
    strokeButton_ = Qt::LeftButton;
    strokeExtraFlags_ = 0;
  } else if (event->button() == Qt::RightButton) {
    QPTool* tool = toolbox_ ? toolbox_->currentTool() : nullptr;
    if (tool && tool->shouldShowContextualMenu()) {
      showContextMenu(event->globalPosition().toPoint());
      return;
    }
    // The right button paints as the left one with the erase modifier.
    strokeButton_ = Qt::RightButton;
    // Kept for the whole stroke because later events carry only the keyboard's modifiers; each
    // drag and the release add it again.
    strokeExtraFlags_ = QPModifier::Option;
  } else {
    return;
  }
  press(event->position(), flags | strokeExtraFlags_);
}

void QPPaintView::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  const QPointF canvas = mapToCanvas(event->position());
  updatePointerOutline(canvas);
  if (strokeTool_) {
    if (event->buttons() & strokeButton_) {
      drag(event->position(), toolFlags(event->modifiers()) | strokeExtraFlags_);
      return;
    }
    // The button came up unseen, so the stroke is closed and this move is then treated as plain
    // hovering.
    finishLostStroke();
  }
  if (QPTool* tool = toolbox_ ? toolbox_->currentTool() : nullptr)
    tool->mouseHasMoved(QPointF(std::floor(canvas.x()) + 0.5, std::floor(canvas.y()) + 0.5));
}

void QPPaintView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (!strokeTool_ || event->button() != strokeButton_) return;
  // release() takes a canvas point, while press() and drag() take widget points and convert them
  // themselves. This lets finishLostStroke() pass currentPoint_ unchanged.
  release(floored(mapToCanvas(event->position())), toolFlags(event->modifiers()) | strokeExtraFlags_);
}

void QPPaintView::finishLostStroke() {
  // Ends at the last point the tool saw, with its last flags, which already include any extra flag
  // of the right button.
  if (strokeTool_) release(currentPoint_, strokeTool_->flags());
}

void QPPaintView::press(QPointF widgetPoint, uint64_t flags) {
  // A canvas without a toolbox (or without a picture) takes no marks.
  if (!toolbox_ || !toolbox_->currentTool() || !dataSource_) return;
  if (delegate_) delegate_->QPPaintViewMouseDown();
  // The delegate may have replaced the picture or the registry.
  if (!toolbox_ || !toolbox_->currentTool() || !dataSource_) return;
  isPayingAttention_ = true;
  currentPoint_ = floored(mapToCanvas(widgetPoint));
  // The share is taken along with the raw tool pointer, so the tool survives if the toolbox is
  // replaced before the release.
  strokeToolbox_ = toolbox_;
  strokeTool_ = toolbox_->currentTool();
  strokeTool_->setSavedPoint(currentPoint_);
  strokeTool_->setFlags(flags);
  // Only a tool that asks for the overlay has it created here. Others get the existing one or
  // null, and drags never create one.
  mv::Bitmap* buffer = strokeTool_->needsBufferImage() ? &dataSource_->ensureBufferImage() : dataSource_->bufferImage();
  strokeTool_->performDrawAtPoint(currentPoint_, &dataSource_->maskImage(), buffer, QPMouseDown);
  requestRedisplay(strokeTool_->invalidRect());
}

void QPPaintView::drag(QPointF widgetPoint, uint64_t flags) {
  if (!isPayingAttention_ || !strokeTool_ || !dataSource_) return;
  currentPoint_ = floored(mapToCanvas(widgetPoint));
  strokeTool_->setFlags(flags);
  strokeTool_->performDrawAtPoint(currentPoint_, &dataSource_->maskImage(), dataSource_->bufferImage(),
                                  QPMouseDragged);
  requestRedisplay(strokeTool_->invalidRect());
}

void QPPaintView::release(QPointF canvasPoint, uint64_t flags) {
  if (!isPayingAttention_ || !strokeTool_ || !dataSource_) {
    // The model may have been destroyed in mid-stroke, which clears dataSource_. The stroke must
    // still be dropped, or strokeTool_ would block further presses.
    endStroke();
    return;
  }
  QPTool* tool = strokeTool_;
  const auto keepRegistry = strokeToolbox_;  // the tool lives until we are done with it
  currentPoint_ = canvasPoint;
  tool->setFlags(flags);
  const mv::BezierPath* path =
      tool->performDrawAtPoint(currentPoint_, &dataSource_->maskImage(), dataSource_->bufferImage(), QPMouseUp);
  const QString label = tool->description();
  if (label == QLatin1String("Brush") || label == QLatin1String("Lasso")) {
    const float lw = float(tool->lineWidth());
    const mv::Rect b = path ? path->bounds() : mv::Rect::zero();
    // The path runs along the middle of the line, so its bounds grow by half the line width on
    // each side: bounds (10, 10, 20, 5) with width 4 give (8, 8, 24, 9).
    const float x = float(b.x) - lw / 2, y = float(b.y) - lw / 2;
    const float w = float(b.width) + lw, h = float(b.height) + lw;
    dataSource_->addRectToSelectionRect(mv::Rect(x, y, w, h));
  }
  if (path) expPath_ = *path;
  endStroke();
  update();
  // The stroke state is already cleared, so a delegate that calls preparePaintView() from here
  // does not meet a stroke still under way.
  if (delegate_) delegate_->QPPaintViewMouseUp();
}

void QPPaintView::endStroke() {
  // A registry replaced while the stroke ran (a zoom) no longer belongs to this
  // canvas: its tools must not call back into it once someone else holds them.
  if (strokeToolbox_ && strokeToolbox_ != toolbox_)
    for (QPTool* tool : strokeToolbox_->tools())
      if (tool->host() == this) tool->setHost(nullptr);
  strokeTool_ = nullptr;
  strokeToolbox_.reset();
  strokeButton_ = Qt::NoButton;
  strokeExtraFlags_ = 0;
}

void QPPaintView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Menu) {
    showContextMenu(mapToGlobal(rect().center()));
  }
  event->accept();  // keys are swallowed
}

void QPPaintView::contextMenuEvent(QContextMenuEvent* event) {
  // Accepted for mouse requests too, so that Qt does not offer them to the parent widget.
  event->accept();
  // The right button paints; only the keyboard's menu request opens the menu here.
  if (event->reason() == QContextMenuEvent::Keyboard && !(menu_ && menu_->isVisible()))
    showContextMenu(event->globalPos());
}

void QPPaintView::leaveEvent(QEvent* event) {
  updatePointerOutline(std::nullopt);
  QWidget::leaveEvent(event);
}

// --- contextual menu ---------------------------------------------------------

QMenu* QPPaintView::defaultMenu() {
  auto* menu = new QMenu(QString(), this);
  auto add = [&](const char* title, void (QPPaintView::*signal)()) {
    QAction* action = menu->addAction(tr(title));
    // Listeners are checked once, while the menu is built. showContextMenu() builds a new menu
    // each time, so later connections count at the next opening.
    action->setEnabled(isSignalConnected(QMetaMethod::fromSignal(signal)));
    connect(action, &QAction::triggered, this, [this, signal] { Q_EMIT(this->*signal)(); });
  };
  add("Cut", &QPPaintView::cutRequested);
  add("Copy", &QPPaintView::copyRequested);
  add("Paste", &QPPaintView::pasteRequested);
  menu->addSeparator();
  add("Zoom In", &QPPaintView::zoomInRequested);
  add("Zoom Out", &QPPaintView::zoomOutRequested);
  add("Actual Size", &QPPaintView::actualSizeRequested);
  return menu;
}

void QPPaintView::showContextMenu(QPoint globalPos) {
  // Deletion is deferred because the old menu may still be handling an event. The new one deletes
  // itself on closing, which sets menu_ back to null, and popup() returns without waiting for a
  // choice.
  if (menu_) menu_->deleteLater();
  menu_ = defaultMenu();
  menu_->setAttribute(Qt::WA_DeleteOnClose, true);
  menu_->popup(globalPos);
}

// --- window sizing -----------------------------------------------------------

QRect QPPaintView::calculateWindowBounds(const QRect& contentRect) const {
  const QWidget* win = window();
  const QRect current = win->frameGeometry();
  const QRect inner = win->geometry();
  const int scroller = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // The frame around the content, widened by the scroll bars.
  const int extraW = (current.width() - inner.width()) + scroller;
  const int extraH = (current.height() - inner.height()) + scroller;
  QRect next(0, 0, contentRect.width() + extraW, contentRect.height() + extraH);
  // Half of the difference in size moves the corner, which keeps the centre: a frame 800 wide at x
  // 100 that becomes 415 wide starts at 100 + floor(192.5) = 292.
  next.moveLeft(current.x() + int(std::floor((current.width() - next.width()) / 2.0)));
  next.moveTop(current.y() + int(std::floor((current.height() - next.height()) / 2.0)));
  // setWidth() and setHeight() move only the right and bottom edges, so these limits leave the
  // corner where the centring put it.
  if (const QScreen* screen = win->screen()) next.setWidth(std::min(next.width(), screen->availableGeometry().width()));
  next.setWidth(std::max(next.width(), win->minimumWidth()));
  next.setHeight(std::max(next.height(), win->minimumHeight()));
  if (next.x() < 0) next.moveLeft(0);
  return next;
}

void QPPaintView::setShowsGrid(bool on) {
  if (on == showsGrid_) return;
  showsGrid_ = on;
  update();
}

void QPPaintView::setGridSpacing(double spacing) {
  // An unchanged value costs no repaint. Zero or a negative spacing is stored as given, and
  // gridInRect() then yields no lines.
  if (spacing == gridSpacing_) return;
  gridSpacing_ = spacing;
  update();
}

void QPPaintView::setGridColor(const QColor& c) {
  gridColor_ = c;
  update();
}
