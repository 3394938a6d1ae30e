/*
 * Floods a region on a press: the start pixel is checked, undo is requested, a mask of the region
 * is built, and the masked pixels are overwritten. Drags and releases do nothing.
 */
#include "QPFillTool.h"

#include "QPFrameworkImages.h"
#include "QPImageTools.h"

QPImageMask QPFillTool::floodFillSelect(const mv::Bitmap& image, QPointF point, double tolerance) {
  QPSelectionBuilder builder(image, point, tolerance);
  return builder.mask();
}

void QPFillTool::fillMask(mv::Bitmap& image, const QPImageMask& mask, const mv::Color& color) {
  const mv::Rgba8 c = color.premultiplied();
  // Only the area common to both is visited, so a mask of another size cannot lead outside either
  // buffer.
  const int w = std::min(image.width(), mask.width), h = std::min(image.height(), mask.height);
  for (int y = 0; y < h; ++y) {
    const uint8_t* m = mask.data.data() + std::size_t(y) * mask.bytesPerRow;
    uint8_t* p = image.row(y);
    for (int x = 0; x < w; ++x, p += 4) {
      if (m[x] != 0) continue;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = c.a;
    }
  }
}

const mv::BezierPath* QPFillTool::performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap*,
                                                      int mouseEvent) {
  if (mouseEvent != QPMouseDown || !mainImage) return nullptr;
  w_ = mainImage->width();
  h_ = mainImage->height();
  fillColor_ = optionHeld() ? backColor_ : frontColor_;
  int x = 0, y = 0;
  if (!pixelAt(*mainImage, p, x, y)) return nullptr;  // nothing to fill out there
  const std::optional<mv::Color> start = colorAt(*mainImage, x, y);
  if (!start || QPImageTools::colorIsEqualToColor(*start, fillColor_)) return nullptr;
  // Different colours can share the same premultiplied bytes, for example any two at alpha 0, so
  // the stored pixel is compared as well.
  if (mainImage->pixel(x, y) == fillColor_.premultiplied()) return nullptr;  // the same bytes: no change to make
  // Requested only after the early returns, and before fillMask() changes pixels.
  sendDocumentUndoRequest();
  const QPImageMask mask = floodFillSelect(*mainImage, QPointF(x, y), 0);
  fillMask(*mainImage, mask, fillColor_);
  addRedrawRectFromPoint(QPointF(0, 0), QPointF(double(w_), double(h_)));
  return nullptr;
}

void QPFillTool::createCursor() {
  // The hot spot (14, 13) is the lower tip of the falling drop.
  customCursor_ = QPFrameworkCursor(QStringLiteral("bucket-cursor.png"), 14, 13, Qt::CrossCursor);
}
