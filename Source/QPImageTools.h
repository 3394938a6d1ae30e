#pragma once
// Bitmap helpers shared by the image model, the canvas, the clip view and the tools.
// Bitmaps are mv::Bitmap (RGBA8, premultiplied, top row first); rectangles and
// points are in bitmap coordinates (x right, y down).

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "Bitmap.h"
#include "BitmapContext.h"
#include "Color.h"
#include "Geometry.h"

class QClipboard;

// A one-bit-per-pixel picture: bits packed eight to a byte in pixel order over
// the whole picture, the first pixel in the lowest bit.
struct QPMonochromeImage {
  int width = 0, height = 0;
  std::vector<uint8_t> bits;
  bool bit(int x, int y) const {
    const std::size_t i = std::size_t(y) * std::size_t(width) + std::size_t(x);
    return (bits[i / 8] >> (i % 8)) & 1u;
  }
};

// Bracket drawing into a bitmap: QPLockFocus makes a drawing context over the
// bitmap the current one (contexts nest), QPUnlockFocus ends it and makes the
// previous one current again. Main thread only.
void QPLockFocus(mv::Bitmap& bitmap);
void QPUnlockFocus(mv::Bitmap& bitmap);
// The context of the innermost QPLockFocus, or null outside any.
mv::BitmapContext* QPCurrentContext();

class QPImageTools {
 public:
  QPImageTools() = delete;

  // A new, fully transparent bitmap; the size is truncated to whole pixels.
  static mv::Bitmap initImageRep(double width, double height);
  static void clearImage(mv::Bitmap* bitmap);  // null does nothing
  static void clearImage(mv::Bitmap* bitmap, const mv::Rect& rect);
  // Draws source into target with its top-left corner at point; sourceOver false
  // means copy compositing (the rectangle takes the source's pixels, alpha included).
  static void drawToImage(mv::Bitmap& target, const mv::Bitmap& source, bool sourceOver);
  static void drawToImage(mv::Bitmap& target, const mv::Bitmap& source, QPointF point, bool sourceOver);
  static void flipImageVertical(mv::Bitmap& bitmap);
  static void flipImageHorizontal(mv::Bitmap& bitmap);
  // The area rect of bitmap as a new bitmap. Throws mv::ProgrammingError for a
  // negative origin or a non-positive size.
  static mv::Bitmap cropImage(const mv::Bitmap& bitmap, const mv::Rect& rect);
  // "PNG" -> "png", "JPEG" -> "jpg", "Tiff" -> "tif", unknown longer names -> "".
  static QString convertFileType(const QString& fileType);
  static bool colorIsEqualToColor(const mv::Color& a, const mv::Color& b);
  // Pixels of exactly the colour (or, for a colour of alpha 0, every fully
  // transparent pixel) become (0, 0, 0, 0).
  static void stripImage(mv::Bitmap& bitmap, const mv::Color& color);
  // Colour components c -> 1 - c on unpremultiplied values; alpha unchanged.
  static void invertImage(mv::Bitmap& bitmap);
  static QPMonochromeImage createMonochromeImage(const mv::Bitmap& bitmap);
  // TIFF data on the clipboard, or an empty array when it offers none.
  static QByteArray readImageFromPasteboard(const QClipboard* clipboard);
};
