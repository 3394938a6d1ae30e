#pragma once
// Rectangles of the image model and the tools: four doubles with their own
// rules for emptiness, union and intersection (not those of QRectF, which
// normalises negative sizes).

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <algorithm>
#include <cfloat>
#include <ostream>

namespace mv {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;

  constexpr Rect() = default;
  constexpr Rect(double x_, double y_, double w_, double h_) : x(x_), y(y_), width(w_), height(h_) {}
  static Rect fromQRectF(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }
  QRectF toQRectF() const { return QRectF(x, y, width, height); }

  static constexpr Rect zero() { return {}; }
  // The "nothing yet" value: far away and of no size, so the first union gives the other operand.
  static constexpr Rect reset() { return {DBL_MAX, DBL_MAX, 0, 0}; }

  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  QPointF origin() const { return {x, y}; }
  QSizeF size() const { return {width, height}; }

  // Empty when the width or the height is zero or less.
  bool isEmpty() const { return !(width > 0) || !(height > 0); }

  // If one operand is empty the result is the other; both empty give the zero rectangle.
  static Rect unionOf(const Rect& a, const Rect& b) {
    const bool ea = a.isEmpty(), eb = b.isEmpty();
    if (ea && eb) return zero();
    if (ea) return b;
    if (eb) return a;
    const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
  }

  // The common part, or the zero rectangle when they do not overlap with positive area.
  static Rect intersectionOf(const Rect& a, const Rect& b) {
    const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    if (!(x1 > x0) || !(y1 > y0)) return zero();
    return {x0, y0, x1 - x0, y1 - y0};
  }

  friend bool operator==(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  }
  friend bool operator!=(const Rect& a, const Rect& b) { return !(a == b); }
  friend std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
  }
};

}  // namespace mv
