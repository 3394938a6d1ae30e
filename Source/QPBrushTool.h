#pragma once
// The brush ("Brush"): paints the front colour (the back colour with Option)
// with copy compositing, so marks never build up and one colour replaces the
// other where the stroke passes. A click paints a dot of the line width.

#include "QPStrokeCoverage.h"
#include "QPTool.h"

class QPBrushTool : public QPTool {
 public:
  explicit QPBrushTool(KVToolboxController& controller) : QPTool(controller) {}

  QString description() const override { return QStringLiteral("Brush"); }
  const mv::BezierPath* performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                            int mouseEvent) override;
  // Appends the segment a-b as a subpath of its own (the path is made, with the
  // current line width, on first use).
  const mv::BezierPath* pathFromPoint(QPointF a, QPointF b) override;
  void createCursor() override;
  double cursorOutlineDiameter() const override { return outlineDiameter_; }

 protected:
  // Paints the newest segment of the path into the image, at a cost that does
  // not grow with the stroke: antialiased through the stroke's coverage
  // samples (pixels the whole path covers fully get exactly the colour), or
  // aliased straight into the image (the union of aliased segments is exact).
  void paintNewSegment(mv::Bitmap& image, const mv::Color& color, bool antialias);
  void dropSegments() { coverage_.reset(); }
  // Builds the oval cursor of the stroke's size at the current zoom.
  void buildOvalCursor(bool filled);

  double outlineDiameter_ = 0;

 private:
  QPStrokeCoverage coverage_;
};
