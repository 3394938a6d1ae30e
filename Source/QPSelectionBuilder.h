#pragma once
// The region of a flood fill: the 4-connected pixels equal to the start pixel
// (fully transparent pixels all count as equal to a transparent start pixel,
// whatever their colour bytes), found by scan lines and turned into an 8-bit
// mask. Runs waiting to be processed sit on a stack that grows as needed; the
// mask itself doubles as the record of pixels already in the region, so the
// search needs no memory proportional to the image beyond the mask.

#include <QPointF>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Bitmap.h"

// An 8-bit mask: 0 inside the region, 255 outside; rows of bytesPerRow bytes
// (the width rounded up to a multiple of 16), top row first.
struct QPImageMask {
  int width = 0, height = 0;
  std::size_t bytesPerRow = 0;
  std::vector<uint8_t> data;
  uint8_t at(int x, int y) const { return data[std::size_t(y) * bytesPerRow + std::size_t(x)]; }
  bool inRegion(int x, int y) const { return at(x, y) == 0; }
};

// One horizontal run of region pixels.
struct QPSegment {
  int32_t left, right, row;
};

class QPSelectionBuilder {
 public:
  // image: the bitmap searched (not copied: it must outlive the builder);
  // point: the start pixel in bitmap coordinates (x right, y down), each
  // coordinate rounded down; tolerance: 0 to 1 of the sample range (stored; the
  // search matches exactly).
  QPSelectionBuilder(const mv::Bitmap& image, QPointF point, double tolerance);

  // Runs the search and hands back the mask. A start point outside the image
  // gives a mask of 255 only.
  QPImageMask mask();

  uint32_t tolerance() const { return mTolerance; }
  std::size_t segmentCount() const { return mSegCt; }
  // The most runs that waited on the stack at once during the last search.
  std::size_t peakStackDepth() const { return mPeakStack; }
  // Bytes of the builder's own buffers (mask under construction, run stack)
  // now, and at most during the last search. Between searches it holds none:
  // the mask has gone to the caller.
  std::size_t heldBytes() const;
  std::size_t peakHeldBytes() const { return mPeakBytes; }

  static std::size_t maskRowBytes(int width) { return (std::size_t(std::max(width, 0)) + 15u) & ~std::size_t(15); }

 private:
  void searchLineAtPoint(int x, int y);
  bool markPointIfItMatches(int x, int y);
  bool pixelEquality(int x, int y) const;
  void processSegment(const QPSegment& s);
  void noteHeldBytes();

  const mv::Bitmap& mImage;
  int mWidth, mHeight;
  std::size_t mMaskRowBytes;
  std::vector<uint8_t> mMaskData;
  std::size_t mSegCt = 0;
  int mPickedX, mPickedY;
  mv::Rgba8 mPickedPixel;
  uint32_t mTolerance;
  std::vector<QPSegment> mStack;
  std::size_t mPeakStack = 0;
  std::size_t mPeakBytes = 0;
};
