#pragma once
// An RGBA bitmap: 8 bits per sample, R G B A in memory, premultiplied alpha,
// rows packed (4 * width bytes) and the top row first. Pixel (x, y) is column
// x of row y, counted from the top; drawing uses the same coordinates.
// The bitmap owns its buffer; copies are deep.

#include <QImage>
#include <QSize>
#include <cstdint>
#include <vector>

#include "Color.h"

namespace mv {

class Bitmap {
 public:
  static constexpr QImage::Format kFormat = QImage::Format_RGBA8888_Premultiplied;

  Bitmap() = default;
  // A new bitmap, every pixel (0, 0, 0, 0). Negative sizes count as 0.
  Bitmap(int width, int height);
  explicit Bitmap(QSize size) : Bitmap(size.width(), size.height()) {}

  Bitmap(const Bitmap&) = default;
  Bitmap& operator=(const Bitmap&) = default;
  Bitmap(Bitmap&&) noexcept;
  Bitmap& operator=(Bitmap&&) noexcept;

  int width() const { return width_; }
  int height() const { return height_; }
  QSize size() const { return {width_, height_}; }
  bool isNull() const { return width_ == 0 || height_ == 0; }
  int bytesPerRow() const { return 4 * width_; }
  std::size_t byteCount() const { return pixels_.size(); }

  uint8_t* bytes() { return pixels_.data(); }
  const uint8_t* bytes() const { return pixels_.data(); }
  uint8_t* row(int y) { return pixels_.data() + std::size_t(y) * bytesPerRow(); }
  const uint8_t* row(int y) const { return pixels_.data() + std::size_t(y) * bytesPerRow(); }

  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  Rgba8 pixel(int x, int y) const;
  void setPixel(int x, int y, Rgba8 p);

  // Every pixel becomes p (or transparent black).
  void fill(Rgba8 p);
  void clear() { fill(Rgba8{}); }

  // A QImage over this bitmap's own buffer, for painting into it. Build a fresh
  // one for each use and do not keep it: it must not outlive the bitmap or see it resized.
  QImage wrap();
  // A read-only QImage over the buffer (drawing from it never copies the pixels).
  QImage view() const;

  // Deep copy in or out of Qt's image world (any format in, our format out).
  static Bitmap fromQImage(const QImage& image);
  QImage toQImage() const;

  friend bool operator==(const Bitmap& a, const Bitmap& b) {
    return a.width_ == b.width_ && a.height_ == b.height_ && a.pixels_ == b.pixels_;
  }
  friend bool operator!=(const Bitmap& a, const Bitmap& b) { return !(a == b); }

 private:
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> pixels_;
};

}  // namespace mv
