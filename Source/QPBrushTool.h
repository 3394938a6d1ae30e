#pragma once
// The brush ("Brush"): paints the front colour (the back colour with Option)
// with copy compositing, so marks never build up and one colour replaces the
// other where the stroke passes. A click paints a dot of the line width.

#include <unordered_map>
#include <vector>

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
  // Paints the newest segment of the path into the image. Only the area the
  // segment can reach is repainted, with the segments of this stroke that reach
  // into it (found through a grid, at most kMaxOverlap of them), so that every
  // pixel the whole path covers fully gets exactly the stroke colour while one
  // drag event costs the same however long the stroke is.
  void paintNewSegment(mv::Bitmap& image, const mv::Color& color, bool antialias);
  void dropSegments();
  // Builds the oval cursor of the stroke's size at the current zoom.
  void buildOvalCursor(bool filled);

  double outlineDiameter_ = 0;

 private:
  static constexpr double kCell = 64.0;
  static constexpr std::size_t kMaxOverlap = 256;
  struct Segment {
    QPointF a, b;
  };
  mv::Rect reach(const Segment& s) const;
  std::vector<Segment> segments_;
  std::unordered_map<int64_t, std::vector<int>> grid_;
};
