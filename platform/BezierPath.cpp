/*
 * Builds a path as a flat list of elements and answers questions about it. Every append goes
 * through moveTo, lineTo, curveTo and closePath or copies elements already made that way, so a
 * non-empty list starts with a MoveTo, which the readers below rely on. Stroke style sits beside
 * the elements and starts from file-level defaults shared by all paths. Drawing code gets the
 * outline from toQPainterPath and the subpaths Qt would lose from zeroLengthSubpathPoints.
 */
#include "BezierPath.h"

#include <algorithm>
#include <cmath>

namespace mv {

namespace {
Qt::PenCapStyle g_cap = Qt::FlatCap;
Qt::PenJoinStyle g_join = Qt::MiterJoin;
Qt::FillRule g_rule = Qt::WindingFill;
}  // namespace

// The defaults are copied here, so changing them later leaves existing paths as they are.
BezierPath::BezierPath() : cap_(g_cap), join_(g_join), rule_(g_rule) {}

void BezierPath::setDefaultLineCapStyle(Qt::PenCapStyle cap) { g_cap = cap; }
void BezierPath::setDefaultLineJoinStyle(Qt::PenJoinStyle join) { g_join = join; }
void BezierPath::setDefaultWindingRule(Qt::FillRule rule) { g_rule = rule; }
Qt::PenCapStyle BezierPath::defaultLineCapStyle() { return g_cap; }
Qt::PenJoinStyle BezierPath::defaultLineJoinStyle() { return g_join; }
Qt::FillRule BezierPath::defaultWindingRule() { return g_rule; }

void BezierPath::moveTo(QPointF p) { elements_.push_back({ElementType::MoveTo, p, {}, {}}); }

void BezierPath::lineTo(QPointF p) {
  if (elements_.empty()) moveTo(QPointF(0, 0));
  elements_.push_back({ElementType::LineTo, p, {}, {}});
}

void BezierPath::curveTo(QPointF end, QPointF c1, QPointF c2) {
  if (elements_.empty()) moveTo(QPointF(0, 0));
  elements_.push_back({ElementType::CurveTo, end, c1, c2});
}

// Ignored on an empty path, so that a Close never comes first.
void BezierPath::closePath() {
  if (elements_.empty()) return;
  elements_.push_back({ElementType::Close, {}, {}, {}});
}

// The corners are taken as given: one negative side reverses the direction of travel, which counts
// under the winding fill rule.
void BezierPath::appendRect(const Rect& r) {
  moveTo({r.x, r.y});
  lineTo({r.x + r.width, r.y});
  lineTo({r.x + r.width, r.y + r.height});
  lineTo({r.x, r.y + r.height});
  closePath();
}

void BezierPath::appendOval(const Rect& r) {
  QPainterPath qp;
  qp.addEllipse(r.toQRectF().normalized());
  // Qt adds no ellipse for a null rectangle. The scratch path then stays empty, its closePath does
  // nothing, and this path gains no stray Close.
  BezierPath tmp;
  for (int i = 0; i < qp.elementCount(); ++i) {
    const auto e = qp.elementAt(i);
    if (e.isMoveTo()) {
      tmp.moveTo(e);
    } else if (e.isLineTo()) {
      tmp.lineTo(e);
    } else if (e.isCurveTo()) {
      // Qt stores a cubic as three consecutive elements, control 1, control 2 and end, so two more
      // are consumed here.
      const QPointF c1 = e, c2 = qp.elementAt(i + 1), end = qp.elementAt(i + 2);
      tmp.curveTo(end, c1, c2);
      i += 2;
    }
  }
  tmp.closePath();
  elements_.insert(elements_.end(), tmp.elements_.begin(), tmp.elements_.end());
}

void BezierPath::appendRoundedRect(const Rect& r, double rx, double ry) {
  QPainterPath qp;
  qp.addRoundedRect(r.toQRectF().normalized(), rx, ry);
  for (int i = 0; i < qp.elementCount(); ++i) {
    const auto e = qp.elementAt(i);
    if (e.isMoveTo()) {
      moveTo(e);
    } else if (e.isLineTo()) {
      lineTo(e);
    } else if (e.isCurveTo()) {
      const QPointF c1 = e, c2 = qp.elementAt(i + 1), end = qp.elementAt(i + 2);
      curveTo(end, c1, c2);
      i += 2;
    }
  }
  closePath();
}

// Takes only the elements; this path keeps its own width, caps, joins, fill rule and dashes.
void BezierPath::appendPath(const BezierPath& other) {
  elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
}

void BezierPath::removeAllPoints() { elements_.clear(); }

// Replays the elements, because a Close returns to the start of its subpath: move (1, 2), line (5,
// 2), close gives (1, 2). An empty path gives (0, 0).
QPointF BezierPath::currentPoint() const {
  QPointF start, cur;
  for (const auto& e : elements_) {
    switch (e.type) {
      case ElementType::MoveTo: start = cur = e.p; break;
      case ElementType::LineTo:
      case ElementType::CurveTo: cur = e.p; break;
      case ElementType::Close: cur = start; break;
    }
  }
  return cur;
}

Rect BezierPath::bounds() const {
  if (elements_.empty()) return Rect::zero();
  bool hasCurve = false;
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const auto& e : elements_) {
    if (e.type == ElementType::Close) continue;
    if (e.type == ElementType::CurveTo) hasCurve = true;
    x0 = std::min(x0, e.p.x());
    y0 = std::min(y0, e.p.y());
    x1 = std::max(x1, e.p.x());
    y1 = std::max(y1, e.p.y());
  }
  // A curve from (0, 0) to (10, 0) with controls (0, 10) and (10, 10) has end points of height 0
  // but reaches y = 7.5. The end points stay in the union since Qt may drop subpaths without
  // length.
  if (hasCurve) {
    // Curves bulge between their end points: take Qt's tight bounds of the outline.
    const QRectF qb = toQPainterPath().boundingRect();
    x0 = std::min(x0, qb.left());
    y0 = std::min(y0, qb.top());
    x1 = std::max(x1, qb.right());
    y1 = std::max(y1, qb.bottom());
  }
  if (!(x1 >= x0)) return Rect::zero();
  return {x0, y0, x1 - x0, y1 - y0};
}

QPainterPath BezierPath::toQPainterPath() const {
  QPainterPath qp;
  qp.setFillRule(rule_);
  for (const auto& e : elements_) {
    switch (e.type) {
      case ElementType::MoveTo: qp.moveTo(e.p); break;
      case ElementType::LineTo: qp.lineTo(e.p); break;
      // Elements keep the end point in p, whereas Qt takes it last.
      case ElementType::CurveTo: qp.cubicTo(e.c1, e.c2, e.p); break;
      case ElementType::Close: qp.closeSubpath(); break;
    }
  }
  return qp;
}

// A lone move, or a move and a close, is no dot: at least one line or curve is required. Move (3,
// 3), line (3, 3) yields (3, 3).
std::vector<QPointF> BezierPath::zeroLengthSubpathPoints() const {
  std::vector<QPointF> dots;
  std::size_t i = 0;
  while (i < elements_.size()) {
    // One subpath: a move and what follows up to the next move.
    const QPointF start = elements_[i].p;
    bool degenerate = true;
    bool hasSegment = false;
    std::size_t j = i + 1;
    for (; j < elements_.size() && elements_[j].type != ElementType::MoveTo; ++j) {
      const auto& e = elements_[j];
      if (e.type == ElementType::Close) continue;
      hasSegment = true;
      // A curve that ends where it began can still loop out, so its control points must coincide
      // with the start too.
      if (e.p != start || (e.type == ElementType::CurveTo && (e.c1 != start || e.c2 != start)))
        degenerate = false;
    }
    if (hasSegment && degenerate) dots.push_back(start);
    i = j;
  }
  return dots;
}

}  // namespace mv
