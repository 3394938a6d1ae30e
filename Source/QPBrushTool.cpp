#include "QPBrushTool.h"

#include <algorithm>
#include <cmath>

#include "BitmapContext.h"
#include "QPToolCursors.h"

const mv::BezierPath* QPBrushTool::performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap*,
                                                       int mouseEvent) {
  addRedrawRectFromPoint(p, savedPoint_);
  if (mouseEvent == QPMouseUp) return path();
  if (mouseEvent == QPMouseDown) {
    path_.reset();
    dropSegments();
    sendUndoRequest();
  }
  if (mouseEvent == QPMouseDown || mouseEvent == QPMouseDragged) {
    const mv::Color color = optionHeld() ? backColor_ : frontColor_;
    pathFromPoint(savedPoint_, p);
    if (mainImage) paintNewSegment(*mainImage, color, true);
    savedPoint_ = p;
  }
  return path();
}

const mv::BezierPath* QPBrushTool::pathFromPoint(QPointF a, QPointF b) {
  if (!path_) {
    path_.emplace();
    path_->setLineWidth(lineWidth_);
  }
  path_->moveTo(a);
  path_->lineTo(b);
  return &*path_;
}

void QPBrushTool::dropSegments() {
  segments_.clear();
  grid_.clear();
}

mv::Rect QPBrushTool::reach(const Segment& s) const {
  const double r = mv::effectiveLineWidth(path_ ? path_->lineWidth() : lineWidth_) / 2 + 1;
  const double x0 = std::floor(std::min(s.a.x(), s.b.x()) - r), y0 = std::floor(std::min(s.a.y(), s.b.y()) - r);
  const double x1 = std::ceil(std::max(s.a.x(), s.b.x()) + r), y1 = std::ceil(std::max(s.a.y(), s.b.y()) + r);
  return {x0, y0, x1 - x0, y1 - y0};
}

namespace {
int64_t cellKey(int64_t cx, int64_t cy) { return (cx << 32) ^ (cy & 0xffffffff); }
}  // namespace

void QPBrushTool::paintNewSegment(mv::Bitmap& image, const mv::Color& color, bool antialias) {
  // The newest segment is the last subpath of the path (a move and a line).
  const auto& elements = path_->elements();
  if (elements.size() < 2) return;
  const Segment fresh{elements[elements.size() - 2].p, elements.back().p};
  const int freshIndex = int(segments_.size());
  segments_.push_back(fresh);
  const mv::Rect area = mv::Rect::intersectionOf(reach(fresh), mv::Rect(0, 0, image.width(), image.height()));

  // Earlier segments whose reach overlaps this area, newest first.
  const auto c0x = int64_t(std::floor(reach(fresh).x / kCell)), c1x = int64_t(std::floor(reach(fresh).maxX() / kCell));
  const auto c0y = int64_t(std::floor(reach(fresh).y / kCell)), c1y = int64_t(std::floor(reach(fresh).maxY() / kCell));
  std::vector<int> nearby;
  if (!area.isEmpty()) {
    for (int64_t cy = c0y; cy <= c1y; ++cy)
      for (int64_t cx = c0x; cx <= c1x; ++cx) {
        auto it = grid_.find(cellKey(cx, cy));
        if (it == grid_.end()) continue;
        const auto& list = it->second;
        // Each cell list is in stroke order: its newest entries are at the back.
        const std::size_t take = std::min(list.size(), kMaxOverlap);
        nearby.insert(nearby.end(), list.end() - std::ptrdiff_t(take), list.end());
      }
    std::sort(nearby.begin(), nearby.end());
    nearby.erase(std::unique(nearby.begin(), nearby.end()), nearby.end());
    if (nearby.size() > kMaxOverlap) nearby.erase(nearby.begin(), nearby.end() - std::ptrdiff_t(kMaxOverlap));
  }
  for (int64_t cy = c0y; cy <= c1y; ++cy)
    for (int64_t cx = c0x; cx <= c1x; ++cx) grid_[cellKey(cx, cy)].push_back(freshIndex);
  if (area.isEmpty()) return;

  mv::BezierPath piece;
  piece.setLineWidth(path_->lineWidth());
  piece.setLineCapStyle(path_->lineCapStyle());
  piece.setLineJoinStyle(path_->lineJoinStyle());
  for (int i : nearby) {
    const Segment& s = segments_[std::size_t(i)];
    if (mv::Rect::intersectionOf(reach(s), area).isEmpty()) continue;
    piece.moveTo(s.a);
    piece.lineTo(s.b);
  }
  piece.moveTo(fresh.a);
  piece.lineTo(fresh.b);

  mv::BitmapContext ctx(image);
  ctx.setAntialiasing(antialias);
  ctx.setCompositing(mv::Compositing::Copy);
  ctx.clipToRect(area);
  ctx.strokePath(piece, color);
}

void QPBrushTool::buildOvalCursor(bool filled) {
  const double d = double(fCursorScaleFactor_) * lineWidth_;
  auto oval = QPMakeOvalCursor(d, filled ? std::optional<mv::Color>(frontColor_) : std::nullopt);
  // Too large for a cursor: a crosshair, and the canvas draws the outline.
  outlineDiameter_ = (d > kMaxCursorSide) ? mv::effectiveLineWidth(lineWidth_) : 0.0;
  customCursor_ = oval ? *oval : QCursor(Qt::CrossCursor);
}

void QPBrushTool::createCursor() { buildOvalCursor(true); }
