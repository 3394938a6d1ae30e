#pragma once
// The rounded-rectangle tool ("Rounded Rectangle"): corner radii of a fifth
// of the side, at most 15; with Shift a square that keeps the press corner.

#include "QPShapeTool.h"

class QPRoundedRectangleTool : public QPBoxShapeTool {
 public:
  using QPBoxShapeTool::QPBoxShapeTool;

  QString description() const override { return QStringLiteral("Rounded Rectangle"); }
  const mv::BezierPath* pathFromPoint(QPointF a, QPointF b) override;

  struct Shape {
    mv::Rect rect;  // normalised: width and height are never negative
    double radiusX = 0, radiusY = 0;
  };
  // The shape for a press at a and the pointer at b, after the half-pixel rule.
  static Shape shapeFor(QPointF a, QPointF b, double lineWidth, bool shift);
};
