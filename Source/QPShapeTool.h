#pragma once
// Base of the shape tools (line, curve, rectangle, rounded rectangle,
// ellipse): a preview in the overlay while dragging, the finished shape in
// the main image on the last release. Colours are chosen at the press: the
// primary is the front colour (the back colour with Option), the secondary
// the other one.

#include "QPPaintTool.h"

class QPShapeTool : public QPPaintTool {
 public:
  using QPPaintTool::QPPaintTool;

  void createCursor() override { customCursor_ = QCursor(Qt::CrossCursor); }

  const mv::Color& primaryColor() const { return primaryColor_; }
  const mv::Color& secondaryColor() const { return secondaryColor_; }
  // Thin lines sit on pixel centres: for a line width of at most 1 a point
  // moves by half a pixel right and down.
  static QPointF halfPixel(QPointF p, double lineWidth) { return lineWidth <= 1 ? p + QPointF(0.5, 0.5) : p; }

 protected:
  void choosePrimaryColors();
  QPointF halfPixel(QPointF p) const { return halfPixel(p, lineWidth_); }

  mv::Color primaryColor_{0, 0, 0, 1};
  mv::Color secondaryColor_{1, 1, 1, 0};
};

// Rectangle, rounded rectangle and ellipse: the shape spanned by the press
// point and the pointer, stroked, filled or both by the fill style.
class QPBoxShapeTool : public QPShapeTool {
 public:
  using QPShapeTool::QPShapeTool;

  const mv::BezierPath* performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                            int mouseEvent) override;
  bool shouldShowFillOptions() const override { return true; }

 protected:
  // Draws path into target by the fill style with the chosen colours.
  void paintShape(mv::Bitmap& target, const mv::BezierPath& path);
};
