/*
 * Paints a stroke by collecting coverage samples and working out each touched pixel afresh from
 * them. A segment is cut into pieces; each piece is rasterised at four times the size, its samples
 * are or-ed into the tiles, and the pixels are then rewritten from their saved values. Tiles copy
 * the target when first reached, so reset() has to come between strokes, or a new stroke would
 * blend with values from before the last one.
 */
#include "QPStrokeCoverage.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <bit>
#include <cmath>

#include "BitmapContext.h"

namespace {
// The cast to unsigned keeps a negative ty from spreading its sign into the half that holds tx.
int64_t tileKey(int tx, int ty) { return (int64_t(tx) << 32) | uint32_t(ty); }

// Adding 8 rounds to nearest: colour 255 over 0 with k = 4 gives (1020 + 8) / 16 = 64.
uint8_t mix(uint8_t color, uint8_t before, int k) {
  return uint8_t((color * k + before * (16 - k) + 8) / 16);
}
}  // namespace

void QPStrokeCoverage::reset() {
  tiles_.clear();
  hasColor_ = false;
}

QPStrokeCoverage::Tile& QPStrokeCoverage::tileFor(mv::Bitmap& target, int tx, int ty) {
  auto& slot = tiles_[tileKey(tx, ty)];
  if (!slot) {
    slot = std::make_unique<Tile>();
    // Remember what the pixels were before the stroke reached them.
    for (int y = 0; y < kTile; ++y) {
      const int py = ty * kTile + y;
      // Entries beyond the bitmap's edge stay zero; they are not read, since pieces are clipped to
      // the target.
      if (py >= target.height()) break;
      for (int x = 0; x < kTile; ++x) {
        const int px = tx * kTile + x;
        if (px >= target.width()) break;
        slot->before[std::size_t(y * kTile + x)] = target.pixel(px, py);
      }
    }
  }
  return *slot;
}

mv::Rect QPStrokeCoverage::addSegment(mv::Bitmap& target, QPointF a, QPointF b, double width, Qt::PenCapStyle cap,
                                      const mv::Color& color) {
  const double w = mv::effectiveLineWidth(width);
  const mv::Rgba8 bytes = color.premultiplied();
  const bool recolor = hasColor_ && bytes != color_;
  color_ = bytes;
  hasColor_ = true;
  if (recolor) {
    // The colour changed mid-stroke (Option pressed or let go): the whole stroke takes it.
    for (auto& [key, tile] : tiles_) {
      // Undoes tileKey(). The loop may repaint while it walks the map because recompose() looks
      // tiles up without adding any.
      const int tx = int(key >> 32), ty = int(int32_t(uint32_t(key)));
      recompose(target, mv::Rect(tx * kTile, ty * kTile, kTile, kTile));
    }
  }
  if (a == b) return addPiece(target, a, b, w, cap);
  // A long segment goes in pieces, so that the work follows its length rather
  // than its bounding box (a diagonal jump across a large picture). With round
  // or square caps the pieces cover exactly the segment: each cap of an inner
  // joint lies inside the neighbouring piece's body.
  const QPointF d = b - a;
  const double length = std::hypot(d.x(), d.y());
  const double pieceLength = std::max(kPieceLength, w);
  // Flat caps would not overlap at slanted joints, so such a segment stays whole. Otherwise width
  // 10 and length 100 give a piece length of 32 and ceil(3.125) = 4 pieces of 25.
  const int pieces = (cap == Qt::FlatCap || !(length > pieceLength)) ? 1 : int(std::ceil(length / pieceLength));
  mv::Rect changed;
  for (int i = 0; i < pieces; ++i) {
    // The outer ends use a and b themselves, so rounding cannot shift them.
    const QPointF from = i == 0 ? a : a + d * (double(i) / pieces);
    const QPointF to = i + 1 == pieces ? b : a + d * (double(i + 1) / pieces);
    changed = mv::Rect::unionOf(changed, addPiece(target, from, to, w, cap));
  }
  return changed;
}

mv::Rect QPStrokeCoverage::addPiece(mv::Bitmap& target, QPointF a, QPointF b, double w, Qt::PenCapStyle cap) {
  // Half the width plus a pixel of margin, then rounded outward: (10,10) to (20,10) at width 4 has
  // r = 3 and reaches x 7 to 23 and y 7 to 13.
  const double r = w / 2 + 1;
  const mv::Rect reach(std::floor(std::min(a.x(), b.x()) - r), std::floor(std::min(a.y(), b.y()) - r),
                       std::ceil(std::max(a.x(), b.x()) + r) - std::floor(std::min(a.x(), b.x()) - r),
                       std::ceil(std::max(a.y(), b.y()) + r) - std::floor(std::min(a.y(), b.y()) - r));
  const mv::Rect area = mv::Rect::intersectionOf(reach, mv::Rect(0, 0, target.width(), target.height()));
  if (area.isEmpty()) return area;

  // Rasterise the segment without antialiasing at four samples per pixel in each direction.
  const int ax = int(area.x), ay = int(area.y), aw = int(area.width), ah = int(area.height);
  QImage samples(aw * 4, ah * 4, QImage::Format_Alpha8);
  // A new QImage holds undefined data, and any nonzero byte would count as covered.
  samples.fill(0);
  {
    // The block ends the painter before the samples are read. Its transform maps a canvas point to
    // (point - (ax, ay)) * 4, so (12.5, 8) in an area starting at (10, 6) lands on (10, 8).
    QPainter p(&samples);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.scale(4, 4);
    p.translate(-ax, -ay);
    QPen pen(Qt::black);
    pen.setWidthF(w);
    pen.setCapStyle(cap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath path;
    if (a == b) {
      if (cap == Qt::FlatCap) return mv::Rect::zero();
      // A dot: the caps of a segment too short to see.
      path.moveTo(a - QPointF(0.0005, 0));
      path.lineTo(a + QPointF(0.0005, 0));
    } else {
      path.moveTo(a);
      path.lineTo(b);
    }
    p.drawPath(path);
  }

  for (int y = 0; y < ah; ++y) {
    const int py = ay + y;
    for (int x = 0; x < aw; ++x) {
      uint16_t bits = 0;
      for (int sy = 0; sy < 4; ++sy) {
        const uchar* line = samples.constScanLine(4 * y + sy) + 4 * x;
        for (int sx = 0; sx < 4; ++sx)
          if (line[sx]) bits = uint16_t(bits | (1u << (4 * sy + sx)));
      }
      // Leaving here before tileFor() keeps untouched pixels from creating tiles.
      if (!bits) continue;
      const int px = ax + x;
      Tile& tile = tileFor(target, px / kTile, py / kTile);
      tile.samples[std::size_t((py % kTile) * kTile + px % kTile)] |= bits;
    }
  }
  // Painting waits until the samples are in, so that every tile new to this piece has copied its
  // pixels unpainted.
  recompose(target, area);
  return area;
}

// Blends from the saved value, never from the pixel's present one, so repainting an area where
// segments overlap does not build the colour up.
void QPStrokeCoverage::recompose(mv::Bitmap& target, const mv::Rect& area) {
  const int x0 = std::max(0, int(area.x)), y0 = std::max(0, int(area.y));
  const int x1 = std::min(target.width(), int(area.maxX())), y1 = std::min(target.height(), int(area.maxY()));
  for (int py = y0; py < y1; ++py) {
    for (int px = x0; px < x1;) {
      auto it = tiles_.find(tileKey(px / kTile, py / kTile));
      // Runs go tile by tile to look each tile up once per row: from px = 70 the run ends at 128
      // or at x1, whichever is less.
      const int tileEnd = std::min(x1, (px / kTile + 1) * kTile);
      if (it == tiles_.end()) {
        px = tileEnd;
        continue;
      }
      const Tile& tile = *it->second;
      for (; px < tileEnd; ++px) {
        const std::size_t i = std::size_t((py % kTile) * kTile + px % kTile);
        const int k = std::popcount(unsigned(tile.samples[i]));
        if (k == 0) continue;
        if (k == 16) {
          target.setPixel(px, py, color_);
          continue;
        }
        const mv::Rgba8 before = tile.before[i];
        target.setPixel(px, py, mv::Rgba8{mix(color_.r, before.r, k), mix(color_.g, before.g, k),
                                          mix(color_.b, before.b, k), mix(color_.a, before.a, k)});
      }
    }
  }
}
