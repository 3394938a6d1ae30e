#pragma once
// The lasso ("Lasso"): draws an outline one screen pixel wide while dragging,
// and on release closes it back to the start and fills it (even-odd) with the
// front colour.

#include "QPTool.h"

class KVLassoTool : public QPTool {
 public:
  explicit KVLassoTool(KVToolboxController& controller) : QPTool(controller) {}

  QString description() const override { return QStringLiteral("Lasso"); }
  const mv::BezierPath* performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                            int mouseEvent) override;
  // One open polyline from the press point: the first call moves to a, every call appends a line to b.
  const mv::BezierPath* pathFromPoint(QPointF a, QPointF b) override;
  void createCursor() override;

  QPointF startPoint() const { return startPoint_; }

 private:
  QPointF startPoint_;
  QPointF endPoint_;
};
