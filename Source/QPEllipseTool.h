#pragma once
// The ellipse tool ("Ellipse"): the ellipse inscribed in the dragged
// rectangle; with Shift a circle.

#include "QPShapeTool.h"

class QPEllipseTool : public QPBoxShapeTool {
 public:
  using QPBoxShapeTool::QPBoxShapeTool;

  QString description() const override { return QStringLiteral("Ellipse"); }
  const mv::BezierPath* pathFromPoint(QPointF a, QPointF b) override;
};
