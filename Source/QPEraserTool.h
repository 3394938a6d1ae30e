#pragma once
// The eraser ("Eraser"): paints the back colour (white at alpha 0, so marks
// become fully transparent), the front colour with Option; no antialiasing,
// so every pixel is either untouched or replaced.

#include "QPBrushTool.h"

class QPEraserTool : public QPBrushTool {
 public:
  explicit QPEraserTool(KVToolboxController& controller) : QPBrushTool(controller) {}

  QString description() const override { return QStringLiteral("Eraser"); }
  mv::Color drawingColor() const override { return backColor_; }
  const mv::BezierPath* performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                            int mouseEvent) override;
  // The brush's segment with both points moved by half a pixel (pixel centres).
  const mv::BezierPath* pathFromPoint(QPointF a, QPointF b) override;
  void createCursor() override;
};
