/*
 * Fills outwards from the start pixel, one horizontal run at a time, with an explicit stack
 * instead of recursion, so a large region can't exhaust the call stack. mask() seeds the first
 * run; each run popped then looks for new runs in the rows above and below until none wait.
 */
#include "QPSelectionBuilder.h"

#include <cmath>
#include <cstring>

QPSelectionBuilder::QPSelectionBuilder(const mv::Bitmap& image, QPointF point, double tolerance)
    : mImage(image), mWidth(image.width()), mHeight(image.height()), mMaskRowBytes(maskRowBytes(image.width())) {
  // Values that don't fit an int become -1, which lies outside the image and so leads to an empty
  // region. Flooring matters below zero: -0.5 gives -1, where truncation would give pixel 0.
  auto whole = [](double v) {
    if (!std::isfinite(v) || std::fabs(v) > 2e9) return -1;
    return int(std::floor(v));
  };
  mPickedX = whole(point.x());
  mPickedY = whole(point.y());
  if (image.contains(mPickedX, mPickedY)) mPickedPixel = image.pixel(mPickedX, mPickedY);
  const double t = std::isfinite(tolerance) ? std::clamp(tolerance, 0.0, 1.0) : 0.0;
  mTolerance = uint32_t(std::trunc(255.0 * t));
}

QPImageMask QPSelectionBuilder::mask() {
  mSegCt = 0;
  mPeakStack = 0;
  mPeakBytes = 0;
  mStack.clear();
  // The mask is made here, for this search, and handed over whole at the end:
  // the builder keeps no second one (a later call makes a fresh one).
  mMaskData.assign(mMaskRowBytes * std::size_t(mHeight), 255);
  noteHeldBytes();
  searchLineAtPoint(mPickedX, mPickedY);
  while (!mStack.empty()) {
    const QPSegment s = mStack.back();
    mStack.pop_back();
    processSegment(s);
  }
  // Swapping with an empty vector releases the memory; clear() would keep the capacity, which
  // heldBytes counts.
  std::vector<QPSegment>().swap(mStack);
  QPImageMask out;
  out.width = mWidth;
  out.height = mHeight;
  out.bytesPerRow = mMaskRowBytes;
  out.data = std::move(mMaskData);
  std::vector<uint8_t>().swap(mMaskData);
  return out;
}

std::size_t QPSelectionBuilder::heldBytes() const {
  return mMaskData.capacity() + mStack.capacity() * sizeof(QPSegment);
}

void QPSelectionBuilder::noteHeldBytes() { mPeakBytes = std::max(mPeakBytes, heldBytes()); }

void QPSelectionBuilder::searchLineAtPoint(int x, int y) {
  if (y < 0 || x < 0 || y >= mHeight || x >= mWidth) return;
  if (!markPointIfItMatches(x, y)) return;
  int left = x, right = x;
  while (left - 1 >= 0 && markPointIfItMatches(left - 1, y)) --left;
  while (right + 1 < mWidth && markPointIfItMatches(right + 1, y)) ++right;
  ++mSegCt;
  const std::size_t room = mStack.capacity();
  mStack.push_back({left, right, y});
  mPeakStack = std::max(mPeakStack, mStack.size());
  // Held bytes change here only when the stack reallocates, so other pushes needn't be measured.
  if (mStack.capacity() != room) noteHeldBytes();
}

bool QPSelectionBuilder::markPointIfItMatches(int x, int y) {
  uint8_t& m = mMaskData[std::size_t(y) * mMaskRowBytes + std::size_t(x)];
  // Pixels are marked as soon as they are found, so none enters two runs and the search must end.
  if (m == 0) return false;  // already in the region
  if (!pixelEquality(x, y)) return false;
  m = 0;
  return true;
}

bool QPSelectionBuilder::pixelEquality(int x, int y) const {
  const uint8_t* p = mImage.row(y) + 4 * std::size_t(x);
  if (p[3] == 0 && mPickedPixel.a == 0) return true;
  return p[0] == mPickedPixel.r && p[1] == mPickedPixel.g && p[2] == mPickedPixel.b && p[3] == mPickedPixel.a;
}

void QPSelectionBuilder::processSegment(const QPSegment& s) {
  // A run from 3 to 7 in row 5 tests columns 3 to 7 of rows 4 and 6. Columns 2 and 8 are left out
  // because they touch only diagonally.
  for (int x = s.left; x <= s.right; ++x) {
    searchLineAtPoint(x, s.row - 1);
    searchLineAtPoint(x, s.row + 1);
  }
}
