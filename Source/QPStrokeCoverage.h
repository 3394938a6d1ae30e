#pragma once
// Paints one antialiased stroke in copy compositing, a segment at a time, at a
// cost per segment that depends on the segment alone, never on the stroke's length.
//
// Each pixel keeps 4 x 4 coverage samples for the stroke so far (the union of
// its segments, exact because samples are or-ed) and its value from before the
// stroke. A pixel whose 16 samples are all covered gets exactly the stroke
// colour, one with none keeps its old value, and one in between gets
// colour * k/16 + old * (16 - k)/16. So a pixel the whole path covers fully is
// exactly the colour, as when the whole path is stroked in one drawing.
// Memory is held in 64 x 64 tiles for the pixels the stroke reaches only.

#include <QPointF>
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "Bitmap.h"
#include "Color.h"
#include "Geometry.h"

class QPStrokeCoverage {
 public:
  // Forgets the stroke (its samples and the saved pixels).
  void reset();
  // Adds the segment a-b (width, round or square caps; a == b gives a dot),
  // painted in colour; returns the area of pixels that may have changed.
  mv::Rect addSegment(mv::Bitmap& target, QPointF a, QPointF b, double width, Qt::PenCapStyle cap,
                      const mv::Color& color);
  bool isEmpty() const { return tiles_.empty(); }

 private:
  static constexpr int kTile = 64;
  // Longest piece a segment is rasterised in (at least the stroke's width).
  static constexpr double kPieceLength = 32;
  struct Tile {
    std::array<uint16_t, kTile * kTile> samples{};  // bit 4 * sy + sx
    std::array<mv::Rgba8, kTile * kTile> before{};
  };
  Tile& tileFor(mv::Bitmap& target, int tx, int ty);
  // Rasterises one piece of a segment into the samples and repaints its pixels.
  mv::Rect addPiece(mv::Bitmap& target, QPointF a, QPointF b, double width, Qt::PenCapStyle cap);
  void recompose(mv::Bitmap& target, const mv::Rect& area);

  std::unordered_map<int64_t, std::unique_ptr<Tile>> tiles_;
  mv::Rgba8 color_{};
  bool hasColor_ = false;
};
