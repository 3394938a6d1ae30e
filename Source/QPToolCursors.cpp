/*
 * Draws round brush cursors and loads cursors from image resources, answering an empty optional
 * when there is no usable image.
 */
#include "QPToolCursors.h"

#include <QPainter>
#include <QPixmap>
#include <cmath>
#include <mutex>

void QPInitCanvasResources() {
  // The images live in a static library: register them before the first lookup.
  static std::once_flag once;
  std::call_once(once, [] { Q_INIT_RESOURCE(canvas); });
}

std::optional<QCursor> QPMakeOvalCursor(double d, const std::optional<mv::Color>& fill) {
  // Both comparisons are negated so that NaN, which fails each of them, is turned away too.
  if (!(d >= kMinCursorSide) || !(d <= kMaxCursorSide)) return std::nullopt;
  const int side = int(std::ceil(d));
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(Qt::black, 1.0));
    p.setBrush(fill ? QBrush(fill->toQColor()) : QBrush(Qt::NoBrush));
    // The half-pixel inset keeps the 1-pixel outline inside the image: for d = 10 the oval spans
    // 0.5 to 9.5 and the pen covers 0 to 10.
    p.drawEllipse(QRectF(0.5, 0.5, d - 1.0, d - 1.0));
  }
  return QCursor(QPixmap::fromImage(image), int(d / 2), int(d / 2));
}

std::optional<QCursor> QPMakeImageCursor(const QString& resource, int hotX, int hotY) {
  QPInitCanvasResources();
  const QPixmap pixmap(resource);
  if (pixmap.isNull()) return std::nullopt;
  return QCursor(pixmap, hotX, hotY);
}
