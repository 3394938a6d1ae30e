#pragma once
// The curve tool ("Curve"): a cubic curve set by three presses. The first
// press drags out the end points (a straight curve), the second places the
// first control point, the third the second one; the third release draws the
// curve into the main image. Until then the curve is only a preview.

#include "QPShapeTool.h"

class QPCurveTool : public QPShapeTool {
 public:
  using QPShapeTool::QPShapeTool;

  QString description() const override { return QStringLiteral("Curve"); }
  const mv::BezierPath* performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                            int mouseEvent) override;
  const mv::BezierPath* pathFromPoint(QPointF a, QPointF b) override;
  // Switching tools in the middle of a curve keeps the curve as previewed.
  void tieUpLooseEnds() override;

  int64_t numberOfClicks() const { return numberOfClicks_; }
  void setNumberOfClicks(int64_t n) { numberOfClicks_ = n; }
  QPointF beginPoint() const { return beginPoint_; }
  QPointF endPoint() const { return endPoint_; }
  QPointF controlPoint1() const { return cp1_; }
  QPointF controlPoint2() const { return cp2_; }

 protected:
  void imagesWentAway() override { numberOfClicks_ = 0; }

 private:
  int64_t numberOfClicks_ = 0;
  QPointF cp1_, cp2_, beginPoint_, endPoint_;
};
