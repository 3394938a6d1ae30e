#pragma once
// The rectangle tool ("Rectangle"); with Shift a square from the press point
// towards the pointer.

#include "QPShapeTool.h"

class QPRectangleTool : public QPBoxShapeTool {
 public:
  using QPBoxShapeTool::QPBoxShapeTool;

  QString description() const override { return QStringLiteral("Rectangle"); }
  const mv::BezierPath* pathFromPoint(QPointF a, QPointF b) override;

  // The rectangle (origin a, size b - a, sizes may be negative) the tool draws
  // for a press at a and the pointer at b, after the half-pixel rule.
  static mv::Rect shapeRect(QPointF a, QPointF b, double lineWidth, bool shift);
};
