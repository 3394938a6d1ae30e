#pragma once
// The line tool ("Line"): a straight line from the press point to the pointer;
// with Shift it snaps to horizontal, vertical or diagonal.

#include "QPShapeTool.h"

class QPLineTool : public QPShapeTool {
 public:
  using QPShapeTool::QPShapeTool;

  QString description() const override { return QStringLiteral("Line"); }
  const mv::BezierPath* performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                            int mouseEvent) override;
  // A new path each time: one segment a-b.
  const mv::BezierPath* pathFromPoint(QPointF a, QPointF b) override;
};
