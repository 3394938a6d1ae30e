#pragma once
// The bucket fill ("Fill"): a press floods the 4-connected region of pixels
// equal to the clicked one with the front colour (the back colour with
// Option), replacing what was there. Clicking a pixel that already has the
// colour, or outside the image, changes nothing and records no undo step.

#include "QPPaintTool.h"
#include "QPSelectionBuilder.h"

class QPFillTool : public QPPaintTool {
 public:
  using QPPaintTool::QPPaintTool;

  QString description() const override { return QStringLiteral("Fill"); }
  const mv::BezierPath* performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                            int mouseEvent) override;
  const mv::BezierPath* pathFromPoint(QPointF, QPointF) override { return nullptr; }
  void createCursor() override;
  bool needsBufferImage() const override { return false; }

  const mv::Color& fillColor() const { return fillColor_; }

  // The region's mask for a start pixel of image.
  static QPImageMask floodFillSelect(const mv::Bitmap& image, QPointF point, double tolerance);
  // Every region pixel (mask 0) of image takes the colour, alpha included.
  static void fillMask(mv::Bitmap& image, const QPImageMask& mask, const mv::Color& color);

 private:
  int64_t h_ = 0, w_ = 0;
  mv::Color fillColor_;
};
