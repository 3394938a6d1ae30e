/*
 * Turns the two corners of a drag into a rectangle, an oval or a rounded rectangle, building the
 * path anew on each call so a preview never accumulates. The oval is drawn in the rectangle tool's
 * shapeRect, so both follow the same drag and Shift rules. The rounded rectangle computes its own
 * box, because it also needs corner radii. Both computations first adjust the corners through
 * halfPixel for the line width.
 */
#include <cmath>

#include "QPEllipseTool.h"
#include "QPRectangleTool.h"
#include "QPRoundedRectangleTool.h"

mv::Rect QPRectangleTool::shapeRect(QPointF a, QPointF b, double lineWidth, bool shift) {
  a = QPShapeTool::halfPixel(a, lineWidth);
  b = QPShapeTool::halfPixel(b, lineWidth);
  // Width and height keep their sign, negative when b lies before a, so the shape stays anchored
  // at a. With Shift, 30 by -20 becomes 20 by -20: the shorter side wins and each axis keeps its
  // direction.
  double w = b.x() - a.x(), h = b.y() - a.y();
  if (shift) {
    const int dx = QPTruncate32(w), dy = QPTruncate32(h);
    const int s = std::min(std::abs(dx), std::abs(dy));
    w = QPSign(dx) * s;
    h = QPSign(dy) * s;
  }
  return {a.x(), a.y(), w, h};
}

const mv::BezierPath* QPRectangleTool::pathFromPoint(QPointF a, QPointF b) {
  path_.emplace();
  path_->setLineWidth(lineWidth_);
  path_->setLineCapStyle(Qt::SquareCap);
  path_->appendRect(shapeRect(a, b, lineWidth_, shiftHeld()));
  return &*path_;
}

const mv::BezierPath* QPEllipseTool::pathFromPoint(QPointF a, QPointF b) {
  path_.emplace();
  path_->setLineWidth(lineWidth_);
  path_->appendOval(QPRectangleTool::shapeRect(a, b, lineWidth_, shiftHeld()));
  return &*path_;
}

QPRoundedRectangleTool::Shape QPRoundedRectangleTool::shapeFor(QPointF a, QPointF b, double lineWidth, bool shift) {
  a = QPShapeTool::halfPixel(a, lineWidth);
  b = QPShapeTool::halfPixel(b, lineWidth);
  Shape out;
  if (!shift) {
    const double x0 = std::min(a.x(), b.x()), y0 = std::min(a.y(), b.y());
    const double w = std::fabs(b.x() - a.x()), h = std::fabs(b.y() - a.y());
    out.rect = {x0, y0, w, h};
    // A fifth of the side, at most 15, in whole pixels: 100 x 40 gets radii 15 and 8, and a side
    // under 5 gets 0.
    out.radiusX = std::trunc(std::min(w / 5, 15.0));
    out.radiusY = std::trunc(std::min(h / 5, 15.0));
    return out;
  }
  const double w = std::fabs(b.x() - a.x()), h = std::fabs(b.y() - a.y());
  const double s = std::min(std::abs(QPTruncate32(w)), std::abs(QPTruncate32(h)));
  // The square keeps its corner at a; on an axis where b lies before a it ends at a.
  const double x0 = b.x() < a.x() ? a.x() - s : a.x();
  // The size is positive here, so the direction goes into the origin: with a at 50, b at 20 and a
  // side of 20, the square spans 30 to 50.
  const double y0 = b.y() < a.y() ? a.y() - s : a.y();
  out.rect = {x0, y0, s, s};
  out.radiusX = out.radiusY = std::trunc(std::min(s / 5, 15.0));
  return out;
}

const mv::BezierPath* QPRoundedRectangleTool::pathFromPoint(QPointF a, QPointF b) {
  const Shape shape = shapeFor(a, b, lineWidth_, shiftHeld());
  path_.emplace();
  path_->setLineWidth(lineWidth_);
  path_->setLineCapStyle(Qt::SquareCap);
  path_->appendRoundedRect(shape.rect, shape.radiusX, shape.radiusY);
  return &*path_;
}
