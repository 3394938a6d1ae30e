/*
 * Stores pixels in one packed byte vector and exchanges them with Qt images. wrap and view lend
 * the buffer to Qt without copying, while fromQImage and toQImage copy, so their results are
 * independent of the source. Width and height must always match the vector's size, since row and
 * contains compute from them.
 */
#include "Bitmap.h"

#include <algorithm>
#include <cstring>

namespace mv {

Bitmap::Bitmap(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)) {
  // Widening before multiplying keeps the byte count out of int arithmetic.
  pixels_.assign(std::size_t(width_) * std::size_t(height_) * 4u, 0);
}

// The source's sizes drop to 0 along with its buffer, so it remains a valid null bitmap.
Bitmap::Bitmap(Bitmap&& other) noexcept
    : width_(other.width_), height_(other.height_), pixels_(std::move(other.pixels_)) {
  other.width_ = other.height_ = 0;
  other.pixels_.clear();
}

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
  if (this != &other) {
    width_ = other.width_;
    height_ = other.height_;
    pixels_ = std::move(other.pixels_);
    other.width_ = other.height_ = 0;
    other.pixels_.clear();
  }
  return *this;
}

// Outside the bitmap this reads as transparent black, and setPixel ignores the write.
Rgba8 Bitmap::pixel(int x, int y) const {
  if (!contains(x, y)) return {};
  const uint8_t* p = row(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

void Bitmap::setPixel(int x, int y, Rgba8 v) {
  if (!contains(x, y)) return;
  uint8_t* p = row(y) + 4 * x;
  p[0] = v.r;
  p[1] = v.g;
  p[2] = v.b;
  p[3] = v.a;
}

void Bitmap::fill(Rgba8 v) {
  if (v == Rgba8{}) {
    std::fill(pixels_.begin(), pixels_.end(), uint8_t(0));
    return;
  }
  for (std::size_t i = 0; i + 3 < pixels_.size(); i += 4) {
    pixels_[i] = v.r;
    pixels_[i + 1] = v.g;
    pixels_[i + 2] = v.b;
    pixels_[i + 3] = v.a;
  }
}

QImage Bitmap::wrap() {
  if (isNull()) return QImage();
  return QImage(pixels_.data(), width_, height_, bytesPerRow(), kFormat);
}

// The const pointer selects Qt's read-only constructor: writing to the returned image makes it
// detach first.
QImage Bitmap::view() const {
  if (isNull()) return QImage();
  return QImage(pixels_.data(), width_, height_, bytesPerRow(), kFormat);
}

Bitmap Bitmap::fromQImage(const QImage& image) {
  if (image.isNull()) return Bitmap();
  const QImage converted = image.format() == kFormat ? image : image.convertToFormat(kFormat);
  Bitmap out(converted.width(), converted.height());
  // Row by row, because a QImage may have a longer stride than our packed rows.
  for (int y = 0; y < out.height(); ++y)
    std::memcpy(out.row(y), converted.constScanLine(y), std::size_t(out.bytesPerRow()));
  return out;
}

QImage Bitmap::toQImage() const {
  if (isNull()) return QImage();
  return view().copy();
}

}  // namespace mv
