#pragma once
// Drawing into a Bitmap, in bitmap coordinates (x right, y down, one unit per
// pixel). A context lives for one bracket of drawing; it keeps a state stack
// (compositing, antialiasing, interpolation, transform, clip) like a
// graphics context. Antialiasing is on and compositing source-over when it starts.

#include <QPainter>
#include <memory>

#include "BezierPath.h"
#include "Bitmap.h"
#include "Color.h"
#include "Geometry.h"

namespace mv {

enum class Compositing {
  Copy,        // every covered pixel becomes the source, alpha included
  SourceOver,  // the source is blended over what is there
};

class BitmapContext {
 public:
  explicit BitmapContext(Bitmap& target);
  ~BitmapContext();
  BitmapContext(const BitmapContext&) = delete;
  BitmapContext& operator=(const BitmapContext&) = delete;

  Bitmap& target() { return target_; }
  bool isActive() const { return painter_ != nullptr; }

  void saveState();
  void restoreState();

  void setCompositing(Compositing mode);
  Compositing compositing() const;
  void setAntialiasing(bool on);
  bool antialiasing() const;
  // Off: scaled bitmaps show hard pixel blocks (nearest neighbour).
  void setInterpolation(bool smooth);
  void concatTransform(const QTransform& t);
  void clipToRect(const Rect& r);
  void clipToPath(const BezierPath& path);

  // Strokes with the path's width, caps, joins and dashes. A width of zero or
  // less, or one that is not a number, strokes one unit wide; subpaths of no
  // length become dots of the line width (round or square by the cap style).
  void strokePath(const BezierPath& path, const Color& color);
  void fillPath(const BezierPath& path, const Color& color);  // path's winding rule
  void fillRect(const Rect& r, const Color& color);
  // Draws a bitmap pixel for pixel with its top-left corner at `at`.
  void drawBitmap(const Bitmap& source, QPointF at);
  // Draws a bitmap scaled into a rectangle.
  void drawBitmap(const Bitmap& source, const Rect& into);

  // The QPainter underneath, for what the calls above do not cover.
  QPainter& painter() { return *painter_; }

 private:
  Bitmap& target_;
  QImage image_;
  std::unique_ptr<QPainter> painter_;
};

// Stroke width used for a requested width: never zero or below.
double effectiveLineWidth(double requested);

}  // namespace mv
