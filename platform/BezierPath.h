#pragma once
// A vector path with its stroke style: line width, caps, joins, winding rule
// and dashes. New paths take the process-wide defaults (set once at start-up
// by the tool settings: round caps, round joins, even-odd fill).
//
// The path keeps its own elements, so a subpath of zero length (a click: a move
// and a line to the same point) survives; drawing paints it as a dot.

#include <QPainterPath>
#include <QPointF>
#include <vector>

#include "Geometry.h"

namespace mv {

class BezierPath {
 public:
  enum class ElementType { MoveTo, LineTo, CurveTo, Close };
  struct Element {
    ElementType type;
    QPointF p;        // end point
    QPointF c1, c2;   // control points of a curve
  };

  BezierPath();

  static void setDefaultLineCapStyle(Qt::PenCapStyle cap);
  static void setDefaultLineJoinStyle(Qt::PenJoinStyle join);
  static void setDefaultWindingRule(Qt::FillRule rule);
  static Qt::PenCapStyle defaultLineCapStyle();
  static Qt::PenJoinStyle defaultLineJoinStyle();
  static Qt::FillRule defaultWindingRule();

  void moveTo(QPointF p);
  void lineTo(QPointF p);  // starts at the origin when nothing came before
  void curveTo(QPointF end, QPointF control1, QPointF control2);
  void closePath();
  void appendRect(const Rect& r);
  void appendOval(const Rect& r);  // the ellipse inscribed in r
  void appendRoundedRect(const Rect& r, double radiusX, double radiusY);
  void appendPath(const BezierPath& other);
  void removeAllPoints();

  bool isEmpty() const { return elements_.empty(); }
  const std::vector<Element>& elements() const { return elements_; }
  QPointF currentPoint() const;

  // Smallest rectangle around every point of the path (a lone point gives a
  // rectangle of size 0 at that point); the zero rectangle for an empty path.
  Rect bounds() const;

  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double w) { lineWidth_ = w; }
  Qt::PenCapStyle lineCapStyle() const { return cap_; }
  void setLineCapStyle(Qt::PenCapStyle cap) { cap_ = cap; }
  Qt::PenJoinStyle lineJoinStyle() const { return join_; }
  void setLineJoinStyle(Qt::PenJoinStyle join) { join_ = join; }
  Qt::FillRule windingRule() const { return rule_; }
  void setWindingRule(Qt::FillRule rule) { rule_ = rule; }
  // Dash lengths in path units; an empty pattern draws solid lines.
  void setLineDash(std::vector<double> pattern, double phase) {
    dash_ = std::move(pattern);
    dashPhase_ = phase;
  }
  const std::vector<double>& lineDash() const { return dash_; }
  double lineDashPhase() const { return dashPhase_; }

  // The path as Qt sees it (zero-length subpaths vanish there), with our fill rule.
  QPainterPath toQPainterPath() const;
  // The points of the subpaths that have no length at all (drawn as dots).
  std::vector<QPointF> zeroLengthSubpathPoints() const;

 private:
  std::vector<Element> elements_;
  double lineWidth_ = 1.0;
  Qt::PenCapStyle cap_;
  Qt::PenJoinStyle join_;
  Qt::FillRule rule_;
  std::vector<double> dash_;
  double dashPhase_ = 0;
};

}  // namespace mv
