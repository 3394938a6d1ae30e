/*
 * Draws into and rewrites premultiplied RGBA bitmaps in two ways. Clearing, drawing and cropping
 * go through a short-lived mv::BitmapContext with a chosen compositing mode, while flipping,
 * stripping, inverting and the one-bit conversion walk the row bytes directly. Cropping is built
 * from initImageRep and drawToImage, so it takes over their truncation and copy rules. The focus
 * functions share one stack of contexts that stay open between calls; the other helpers open their
 * own context and leave that stack alone.
 */
#include "QPImageTools.h"

#include <QClipboard>
#include <QMimeData>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ProgrammingError.h"

namespace {
const char* const kFile = "Source/QPImageTools";

struct FocusEntry {
  mv::Bitmap* bitmap;
  std::unique_ptr<mv::BitmapContext> context;
};
std::vector<FocusEntry>& focusStack() {
  static std::vector<FocusEntry> stack;
  return stack;
}
}  // namespace

void QPLockFocus(mv::Bitmap& bitmap) {
  // The entry keeps the bitmap's address, not a copy, so the bitmap must stay alive and in place
  // until its QPUnlockFocus.
  focusStack().push_back({&bitmap, std::make_unique<mv::BitmapContext>(bitmap)});
}

void QPUnlockFocus(mv::Bitmap& bitmap) {
  auto& stack = focusStack();
  // Normally the innermost; tolerate an unbalanced caller by ending the newest bracket of that bitmap.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (it->bitmap == &bitmap) {
      // erase needs a forward iterator, and base() of a reverse iterator points one element
      // further on. With three entries and a match on the newest, it.base() is the end, while
      // std::next(it).base() is index 2, the match itself.
      stack.erase(std::next(it).base());
      return;
    }
  }
}

mv::BitmapContext* QPCurrentContext() {
  auto& stack = focusStack();
  return stack.empty() ? nullptr : stack.back().context.get();
}

mv::Bitmap QPImageTools::initImageRep(double width, double height) {
  auto whole = [](double v) {
    // Written as a negated test so that NaN gives 0 too, like zero and negative sizes. The upper
    // clamp keeps the conversion to int defined; 10.9 becomes 10.
    if (!(v > 0)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    return int(v);
  };
  return mv::Bitmap(whole(width), whole(height));
}

void QPImageTools::clearImage(mv::Bitmap* bitmap) {
  if (!bitmap) return;
  clearImage(bitmap, mv::Rect(0, 0, bitmap->width(), bitmap->height()));
}

void QPImageTools::clearImage(mv::Bitmap* bitmap, const mv::Rect& rect) {
  if (!bitmap || bitmap->isNull()) return;
  mv::BitmapContext ctx(*bitmap);
  // Copy is needed here: drawing a fully transparent colour source over would leave the old pixels
  // as they were.
  ctx.setCompositing(mv::Compositing::Copy);
  ctx.fillRect(rect, mv::Color(0, 0, 0, 0));
}

void QPImageTools::drawToImage(mv::Bitmap& target, const mv::Bitmap& source, bool sourceOver) {
  drawToImage(target, source, QPointF(0, 0), sourceOver);
}

void QPImageTools::drawToImage(mv::Bitmap& target, const mv::Bitmap& source, QPointF point, bool sourceOver) {
  if (&target == &source) {
    if (!sourceOver && point == QPointF(0, 0)) return;  // copying onto itself changes nothing
    // Drawing from a separate copy keeps the source pixels from being overwritten while they are
    // still to be read. The nested call sees two different bitmaps, so it goes no deeper.
    const mv::Bitmap copy = source;
    drawToImage(target, copy, point, sourceOver);
    return;
  }
  mv::BitmapContext ctx(target);
  ctx.setCompositing(sourceOver ? mv::Compositing::SourceOver : mv::Compositing::Copy);
  ctx.drawBitmap(source, point);
}

void QPImageTools::flipImageVertical(mv::Bitmap& bitmap) {
  const int h = bitmap.height();
  const std::size_t n = std::size_t(bitmap.bytesPerRow());
  std::vector<uint8_t> tmp(n);
  // Swaps rows from the outside in. With 5 rows it swaps 0 with 4 and 1 with 3, and the middle row
  // stays; an empty bitmap starts with bottom at -1 and does nothing.
  for (int top = 0, bottom = h - 1; top < bottom; ++top, --bottom) {
    std::memcpy(tmp.data(), bitmap.row(top), n);
    std::memcpy(bitmap.row(top), bitmap.row(bottom), n);
    std::memcpy(bitmap.row(bottom), tmp.data(), n);
  }
}

void QPImageTools::flipImageHorizontal(mv::Bitmap& bitmap) {
  const int w = bitmap.width();
  for (int y = 0; y < bitmap.height(); ++y) {
    // Reversing whole 32-bit pixels rather than bytes keeps the channel order inside each pixel.
    auto* px = reinterpret_cast<uint32_t*>(bitmap.row(y));
    std::reverse(px, px + w);
  }
}

mv::Bitmap QPImageTools::cropImage(const mv::Bitmap& bitmap, const mv::Rect& rect) {
  if (rect.x < 0 || rect.y < 0)
    throw mv::ProgrammingError("We can't crop to a less-than-zero origin!", "cropImage:toRect:", kFile);
  if (!(rect.width > 0) || !(rect.height > 0))
    throw mv::ProgrammingError("We can't crop to a non-positive width or height!", "cropImage:toRect:", kFile);
  mv::Bitmap crop = initImageRep(rect.width, rect.height);
  // The negative offset moves the rectangle's corner to the new bitmap's origin: for a rectangle
  // at (10, 20), source pixel (10, 20) lands on (0, 0).
  drawToImage(crop, bitmap, QPointF(-rect.x, -rect.y), false);
  return crop;
}

QString QPImageTools::convertFileType(const QString& fileType) {
  const QString lower = fileType.toLower();
  // Any three-letter name passes, known or not; the longer spellings are mapped below.
  if (lower.size() == 3) return lower;
  if (lower == QLatin1String("tiff")) return QStringLiteral("tif");
  if (lower == QLatin1String("jpeg")) return QStringLiteral("jpg");
  return QString();
}

bool QPImageTools::colorIsEqualToColor(const mv::Color& a, const mv::Color& b) {
  return mv::Color::equalAt8Bit(a, b);
}

void QPImageTools::stripImage(mv::Bitmap& bitmap, const mv::Color& color) {
  auto q = [](double c) { return int(std::roundf(float(c) * 255.0f)); };
  const int R = q(color.r), G = q(color.g), B = q(color.b), A = q(color.a);
  const bool transparentColor = color.a == 0.0;
  for (int y = 0; y < bitmap.height(); ++y) {
    uint8_t* p = bitmap.row(y);
    for (int x = 0; x < bitmap.width(); ++x, p += 4) {
      if ((p[3] == 0 && transparentColor) || (p[0] == R && p[1] == G && p[2] == B && p[3] == A))
        p[0] = p[1] = p[2] = p[3] = 0;
    }
  }
}

void QPImageTools::invertImage(mv::Bitmap& bitmap) {
  for (int y = 0; y < bitmap.height(); ++y) {
    uint8_t* p = bitmap.row(y);
    for (int x = 0; x < bitmap.width(); ++x, p += 4) {
      const unsigned a = p[3];
      // Skipping alpha 0 also avoids dividing by zero below.
      if (a == 0) continue;
      for (int c = 0; c < 3; ++c) {
        // Work on the unpremultiplied value, then premultiply again.
        const unsigned straight = std::min(255u, (p[c] * 255u + a / 2) / a);
        // The added a / 2 and 127 round to nearest. With alpha 128 and a stored 32, straight is
        // 64, its inverse 191, and 96 is stored. The cap at 255 keeps the unsigned subtraction
        // from wrapping when a component exceeds its alpha.
        p[c] = uint8_t(((255u - straight) * a + 127u) / 255u);
      }
    }
  }
}

QPMonochromeImage QPImageTools::createMonochromeImage(const mv::Bitmap& bitmap) {
  QPMonochromeImage out;
  out.width = bitmap.width();
  out.height = bitmap.height();
  const std::size_t count = std::size_t(out.width) * std::size_t(out.height);
  // Rounded up to whole bytes: 10 pixels take 2. Rows are not padded, so a row may begin in the
  // middle of a byte.
  out.bits.assign((count + 7) / 8, 0);
  std::size_t i = 0;
  for (int y = 0; y < bitmap.height(); ++y) {
    const uint8_t* p = bitmap.row(y);
    for (int x = 0; x < bitmap.width(); ++x, p += 4, ++i) {
      const double grey = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      // A set bit means a light pixel. In the default rounding mode a tie goes to even, so a grey
      // of exactly 128 gives 0 and anything above it gives 1.
      if (std::rint(grey / 256.0) != 0) out.bits[i / 8] |= uint8_t(1u << (i % 8));
    }
  }
  return out;
}

QByteArray QPImageTools::readImageFromPasteboard(const QClipboard* clipboard) {
  if (!clipboard) return QByteArray();
  const QMimeData* mime = clipboard->mimeData();
  if (!mime || !mime->hasFormat(QStringLiteral("image/tiff"))) return QByteArray();
  return mime->data(QStringLiteral("image/tiff"));
}
