#pragma once
// The zoom tool ("Zoom"): a press asks the tool's document to zoom in, or out
// with Option. Without a document it does nothing.

#include "QPPaintTool.h"

class QPZoomTool : public QPPaintTool {
 public:
  using QPPaintTool::QPPaintTool;

  QString description() const override { return QStringLiteral("Zoom"); }
  const mv::BezierPath* performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                            int mouseEvent) override;
  void createCursor() override;
  bool needsBufferImage() const override { return false; }
};
