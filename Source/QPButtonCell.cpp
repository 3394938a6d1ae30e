/*
 * Builds a button's pressed and hover pictures once, at construction, so that hovering only swaps
 * which one is shown. Both start from backupImage_, which never changes, so effects do not pile
 * up. The icon's exact size selects the background; without a match the picture stays null, and
 * the hover code then falls back to the plain icon.
 */
#include "QPButtonCell.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

#include "QPFrameworkImages.h"

QPButtonCell::QPButtonCell(const QImage& image, const QString& label)
    : label_(label), image_(image), backupImage_(image) {
  generateAltImage();
  generateHovImage();
}

QString QPButtonCell::backgroundName(QSize size, bool pressed) {
  const QString prefix = pressed ? QStringLiteral("pressed") : QStringLiteral("hovered");
  if (size == QSize(32, 32)) return prefix + QStringLiteral("small.png");
  if (size == QSize(64, 32)) return prefix + QStringLiteral("wide.png");
  if (size == QSize(64, 48)) return prefix + QStringLiteral("widetall.png");
  return QString();
}

QImage QPButtonCell::compose(const QImage& background, const QImage& icon, bool glow) {
  QImage out(background.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.drawImage(0, 0, background);
  if (glow) {
    // A white shadow of the icon's shape, blurred over a radius of 4.
    const int w = out.width(), h = out.height(), r = 4;
    const QImage a = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<float> alpha(std::size_t(w) * std::size_t(h), 0.f), tmp(alpha.size(), 0.f);
    // Only the icon's opacity shapes the glow, not its colours. The smaller of the two sizes
    // bounds the loop, and whatever lies outside the icon stays at 0.
    for (int y = 0; y < std::min(h, a.height()); ++y)
      for (int x = 0; x < std::min(w, a.width()); ++x) alpha[std::size_t(y) * w + x] = qAlpha(a.pixel(x, y)) / 255.f;
    // Each pass blurs along rows into tmp and then along columns back into alpha. The second
    // buffer is needed because neighbouring pixels still have to read unblurred values.
    for (int pass = 0; pass < 2; ++pass) {  // two box passes approach a gaussian
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          float sum = 0;
          // Samples beyond the edge count as 0 but still share in the divisor of 9, so the glow
          // fades at the border: in a fully opaque row the first pixel gets 5/9.
          for (int k = -r; k <= r; ++k) sum += (x + k >= 0 && x + k < w) ? alpha[std::size_t(y) * w + x + k] : 0.f;
          tmp[std::size_t(y) * w + x] = sum / float(2 * r + 1);
        }
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          float sum = 0;
          for (int k = -r; k <= r; ++k) sum += (y + k >= 0 && y + k < h) ? tmp[std::size_t(y + k) * w + x] : 0.f;
          alpha[std::size_t(y) * w + x] = sum / float(2 * r + 1);
        }
    }
    QImage shadow(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int v = std::clamp(int(std::lround(alpha[std::size_t(y) * w + x] * 255.f)), 0, 255);
        // In premultiplied form, white at opacity v has v in all four channels; a blurred alpha of
        // 0.5 gives 128.
        shadow.setPixel(x, y, qRgba(v, v, v, v));
      }
    // Drawn after the background and before the icon, so the glow shows only around and through
    // the icon.
    p.drawImage(0, 0, shadow);
  }
  p.drawImage(0, 0, icon);
  return out;
}

// The icon over the pressed (with its white glow) or the hover background of
// its size; none for an icon of another size.
QImage QPButtonCell::stateImage(const QImage& icon, bool pressed) {
  const QString name = backgroundName(icon.size(), pressed);
  return name.isEmpty() ? QImage() : compose(QPFrameworkImage(name), icon, pressed);
}

void QPButtonCell::generateAltImage() {
  if (altGenerated_) return;
  // Marks the attempt, not its success: for an unsupported size the image stays null, and later
  // calls from alternateImage() return at once.
  altGenerated_ = true;
  altImage_ = stateImage(backupImage_, true);
}

void QPButtonCell::generateHovImage() {
  if (hovGenerated_) return;
  hovGenerated_ = true;
  hovImage_ = stateImage(backupImage_, false);
}

const QImage& QPButtonCell::alternateImage() {
  if (altImage_.isNull()) generateAltImage();
  return altImage_;
}

void QPButtonCell::setIsHovered(bool hovered) {
  hovered_ = hovered;
  // Leaving the button, or having no hover picture, restores the original icon.
  image_ = (hovered && !hovImage_.isNull()) ? hovImage_ : backupImage_;
}
