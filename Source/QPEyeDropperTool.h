#pragma once
// The eyedropper ("Eyedropper"): every event reads the colour of the pixel
// under the pointer and hands it to the toolbox panel as its foreground
// colour, or as its background colour with Option. Outside the image nothing
// happens. The shared tool settings do not change.

#include "QPPaintTool.h"

class QPToolboxController;

class QPEyeDropperTool : public QPPaintTool {
 public:
  using QPPaintTool::QPPaintTool;

  QString description() const override { return QStringLiteral("Eyedropper"); }
  const mv::BezierPath* performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                            int mouseEvent) override;
  void createCursor() override;
  bool needsBufferImage() const override { return false; }

  // Where the colours go; the shared toolbox panel when none is set.
  void setPanelController(QPToolboxController* controller) { panel_ = controller; }

 private:
  QPToolboxController* panel_ = nullptr;
};
