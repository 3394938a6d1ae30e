/*
 * Paints small pictures with QPainter on demand and hands them out by name. QPFrameworkImage()
 * looks in a cache and on a miss calls draw(), which picks a painter by exact name, by the "icon-"
 * prefix, or by trying the cursors last. A name that none of them knows ends as a null image,
 * which QPFrameworkCursor() turns into the fallback shape. Names are matched exactly, so a changed
 * label or file name must be changed on both sides.
 */
#include "QPFrameworkImages.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

namespace {

// A new QImage has undefined pixels, so it is cleared to transparent before anything is drawn on
// it.
QImage blank(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// A rounded panel behind a button: darker when pressed, lighter when hovered.
QImage buttonBackground(int w, int h, bool pressed) {
  QImage image = blank(w, h);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  // The gradient runs down the full height, from the colour at 0 at the top to the colour at 1 at
  // the bottom.
  QLinearGradient g(0, 0, 0, h);
  if (pressed) {
    g.setColorAt(0, QColor(70, 78, 92));
    g.setColorAt(1, QColor(40, 46, 58));
  } else {
    g.setColorAt(0, QColor(210, 218, 230, 200));
    g.setColorAt(1, QColor(170, 180, 196, 200));
  }
  p.setPen(QPen(pressed ? QColor(25, 28, 36) : QColor(120, 130, 150), 1.0));
  p.setBrush(g);
  // Half-pixel edges centre the one-pixel outline on pixels: for 32 x 32 it runs from 0.5 to 31.5
  // and stays sharp and inside the image.
  p.drawRoundedRect(QRectF(0.5, 0.5, w - 1.0, h - 1.0), 5, 5);
  return image;
}

// The frame of a colour well, blue when pressed and grey when hovered. Both fills are translucent,
// and the well paints its swatch over them.
QImage wellFrame(bool pressed) {
  const int w = kQPColorWellImageSize.width(), h = kQPColorWellImageSize.height();
  QImage image = blank(w, h);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(pressed ? QColor(30, 90, 200) : QColor(140, 150, 170), pressed ? 2.0 : 1.0));
  p.setBrush(pressed ? QColor(120, 160, 230, 120) : QColor(220, 226, 236, 160));
  // An inset of 1 leaves room for the two-pixel pressed outline, which then covers 0 to 2 on the
  // left and top and is not cut off.
  p.drawRoundedRect(QRectF(1, 1, w - 2.0, h - 2.0), 5, 5);
  return image;
}

QImage knob() {
  QImage image = blank(14, 14);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  // The light centre (5, 5) lies up and left of the knob's middle at (7, 7), which makes it look
  // round and lit from there.
  QRadialGradient g(5, 5, 8);
  g.setColorAt(0, QColor(250, 250, 252));
  g.setColorAt(1, QColor(160, 166, 178));
  p.setPen(QPen(QColor(90, 96, 110), 1.0));
  p.setBrush(g);
  p.drawEllipse(QRectF(0.5, 0.5, 13, 13));
  return image;
}

// 16 x 16 cursors, drawn with a white halo so they show on any picture.
QImage cursorImage(const QString& name) {
  QImage image = blank(16, 16);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  // The halo goes first: 3 pixels of white under 1 of black leave a white rim one pixel wide
  // outside the line. It leaves the painter's pen and brush changed, so later direct drawing must
  // set its own.
  auto outlined = [&](const QPainterPath& path, const QColor& fill) {
    p.setPen(QPen(Qt::white, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.setPen(QPen(Qt::black, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    p.drawPath(path);
  };
  if (name == QLatin1String("airbrush-cursor-2.png")) {
    QPainterPath body;
    body.addRoundedRect(QRectF(6, 5, 5, 9), 1.5, 1.5);
    body.moveTo(6, 3);
    body.lineTo(6, 5);
    outlined(body, QColor(200, 200, 210));
    // The spray dots are drawn without outlined(), hence without a halo; the pen it left behind
    // would thicken them.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (QPointF d : {QPointF(3, 1), QPointF(1, 3), QPointF(3, 4), QPointF(2, 6)}) p.drawEllipse(d, 0.7, 0.7);
  } else if (name == QLatin1String("bomb-cursor.png")) {
    QPainterPath bomb;
    bomb.addEllipse(QPointF(8, 9), 5, 5);
    outlined(bomb, QColor(30, 30, 30));
    QPainterPath fuse;
    fuse.moveTo(11, 5);
    fuse.quadTo(13, 1, 15, 2);
    // QPainter fills an open path as if it were closed, so a visible fill would turn this line
    // into a blob.
    outlined(fuse, Qt::transparent);
  } else if (name == QLatin1String("eyedrop-cursor.png")) {
    QPainterPath dropper;
    // This tip has to stay at (1, 15), the hot spot the eyedropper tool passes for this picture.
    dropper.moveTo(1, 15);
    dropper.lineTo(3, 10);
    dropper.lineTo(10, 3);
    dropper.lineTo(13, 6);
    dropper.lineTo(6, 13);
    dropper.closeSubpath();
    outlined(dropper, QColor(220, 220, 230));
    QPainterPath bulb;
    bulb.addEllipse(QPointF(12.5, 3.5), 2.5, 2.5);
    outlined(bulb, QColor(60, 60, 70));
  } else if (name == QLatin1String("zoom-cursor-2.png")) {
    QPainterPath handle;
    handle.moveTo(1.5, 14.5);
    handle.lineTo(6, 10);
    outlined(handle, Qt::transparent);
    QPainterPath lens;
    lens.addEllipse(QPointF(10, 6), 4.5, 4.5);
    outlined(lens, QColor(200, 225, 255, 180));
  } else if (name == QLatin1String("bucket-cursor.png")) {
    QPainterPath bucket;
    bucket.moveTo(3, 6);
    bucket.lineTo(8, 1);
    bucket.lineTo(13, 6);
    bucket.lineTo(8, 11);
    bucket.closeSubpath();
    outlined(bucket, QColor(210, 210, 220));
    QPainterPath drop;
    drop.moveTo(14, 8);
    // The drop ends at (14, 13), the hot spot used by the fill tool.
    drop.quadTo(15.5, 11, 14, 13);
    drop.quadTo(12.5, 11, 14, 8);
    outlined(drop, QColor(40, 90, 220));
  } else {
    // Being the last painter asked, this null image is the answer for a wholly unknown name.
    return QImage();
  }
  return image;
}

// 32 x 32 tool icons, a simple dark glyph per tool.
QImage toolIcon(const QString& label) {
  QImage image = blank(32, 32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QPen pen(QColor(35, 38, 46), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // "Fill" is the bucket tool, while "FillOnly" further down is a shape style; the whole label is
  // compared, so the two do not clash.
  if (label == QLatin1String("Line")) {
    p.drawLine(QPointF(7, 25), QPointF(25, 7));
  } else if (label == QLatin1String("Curve")) {
    QPainterPath c;
    c.moveTo(6, 24);
    c.cubicTo(10, 2, 22, 30, 26, 8);
    p.drawPath(c);
  } else if (label == QLatin1String("Rectangle")) {
    p.drawRect(QRectF(6, 9, 20, 14));
  } else if (label == QLatin1String("Rounded Rectangle")) {
    p.drawRoundedRect(QRectF(6, 9, 20, 14), 5, 5);
  } else if (label == QLatin1String("Ellipse")) {
    p.drawEllipse(QRectF(5, 9, 22, 14));
  } else if (label == QLatin1String("Airbrush")) {
    p.drawRoundedRect(QRectF(16, 14, 8, 12), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(35, 38, 46));
    for (QPointF d : {QPointF(8, 6), QPointF(12, 9), QPointF(6, 11), QPointF(10, 13), QPointF(13, 5)})
      p.drawEllipse(d, 1.2, 1.2);
  } else if (label == QLatin1String("Bomb")) {
    p.setBrush(QColor(35, 38, 46));
    p.drawEllipse(QPointF(14, 18), 8, 8);
    p.setBrush(Qt::NoBrush);
    QPainterPath fuse;
    fuse.moveTo(19, 11);
    fuse.quadTo(22, 4, 27, 5);
    p.drawPath(fuse);
  } else if (label == QLatin1String("Eyedropper")) {
    p.drawLine(QPointF(7, 25), QPointF(20, 12));
    p.drawEllipse(QPointF(23, 9), 3.5, 3.5);
  } else if (label == QLatin1String("Zoom")) {
    p.drawEllipse(QPointF(14, 14), 7, 7);
    p.drawLine(QPointF(19, 19), QPointF(26, 26));
  } else if (label == QLatin1String("Fill")) {
    QPolygonF bucket({QPointF(8, 14), QPointF(16, 6), QPointF(24, 14), QPointF(16, 22)});
    p.drawPolygon(bucket);
    p.setBrush(QColor(35, 38, 46));
    p.drawEllipse(QPointF(25, 22), 2, 3);
  } else if (label == QLatin1String("Selection")) {
    QPen dashed = pen;
    dashed.setWidthF(1.5);
    // Dash lengths count in pen widths: 2 at width 1.5 is 3 pixels on and 3 off, before the round
    // caps lengthen the dashes.
    dashed.setDashPattern({2, 2});
    p.setPen(dashed);
    p.drawRect(QRectF(6, 8, 20, 16));
  } else if (label == QLatin1String("Text")) {
    QFont f = p.font();
    // A size in pixels keeps the letter the same on a 32-pixel icon whatever the screen's
    // resolution; points would not.
    f.setPixelSize(22);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("T"));
  } else if (label == QLatin1String("Brush")) {
    p.drawLine(QPointF(10, 22), QPointF(24, 8));
    p.setBrush(QColor(35, 38, 46));
    p.drawEllipse(QPointF(9, 23), 3, 3);
  } else if (label == QLatin1String("Eraser")) {
    QPolygonF eraser({QPointF(6, 20), QPointF(16, 10), QPointF(24, 18), QPointF(14, 28)});
    p.drawPolygon(eraser);
  } else if (label == QLatin1String("Stroke") || label == QLatin1String("FillOnly") ||
             label == QLatin1String("FillStroke")) {
    // Two flags cover three labels: "Stroke" sets only stroke, "FillOnly" only fill, and
    // "FillStroke" both.
    const bool fill = label != QLatin1String("Stroke"), stroke = label != QLatin1String("FillOnly");
    p.setPen(stroke ? pen : Qt::NoPen);
    p.setBrush(fill ? QBrush(QColor(130, 150, 190)) : QBrush(Qt::NoBrush));
    p.drawRect(QRectF(7, 9, 18, 14));
  } else if (label == QLatin1String("Opaque") || label == QLatin1String("Transparent")) {
    const bool clear = label == QLatin1String("Transparent");
    p.setPen(Qt::NoPen);
    // A 4 x 4 board of 5-pixel squares from 6 to 26; the parity of x + y alternates the two greys.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        p.setBrush(((x + y) % 2) ? QColor(200, 200, 200) : QColor(120, 120, 120));
        p.drawRect(QRectF(6 + 5 * x, 6 + 5 * y, 5, 5));
      }
    // At alpha 90 the board shows through the disc, while the opaque disc hides it.
    p.setBrush(clear ? QColor(40, 90, 220, 90) : QColor(40, 90, 220));
    p.drawEllipse(QPointF(19, 19), 8, 8);
  } else if (label == QLatin1String("Lasso")) {
    QPainterPath loop;
    loop.addEllipse(QRectF(6, 6, 20, 13));
    // moveTo starts a second subpath, so the rope's tail is not joined to the loop by a stray
    // line.
    loop.moveTo(10, 17);
    loop.quadTo(8, 24, 13, 26);
    p.drawPath(loop);
  } else {
    return QImage();
  }
  return image;
}

QImage draw(const QString& name) {
  if (name == QLatin1String("pressedsmall.png")) return buttonBackground(32, 32, true);
  if (name == QLatin1String("pressedwide.png")) return buttonBackground(64, 32, true);
  if (name == QLatin1String("pressedwidetall.png")) return buttonBackground(64, 48, true);
  if (name == QLatin1String("hoveredsmall.png")) return buttonBackground(32, 32, false);
  if (name == QLatin1String("hoveredwide.png")) return buttonBackground(64, 32, false);
  if (name == QLatin1String("hoveredwidetall.png")) return buttonBackground(64, 48, false);
  if (name == QLatin1String("hoveredwell.png")) return wellFrame(false);
  if (name == QLatin1String("pressedwell.png")) return wellFrame(true);
  if (name == QLatin1String("knob")) return knob();
  // mid(5) drops the five characters of "icon-": "icon-Ellipse" becomes "Ellipse".
  if (name.startsWith(QLatin1String("icon-"))) return toolIcon(name.mid(5));
  return cursorImage(name);
}

}  // namespace

QImage QPFrameworkImage(const QString& name) {
  // Null results are stored too, so an unknown name is tried only once. No lock guards the table,
  // so calls from several threads must not overlap.
  static QHash<QString, QImage> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.insert(name, draw(name));
  // Returns a QImage that shares its pixels with the cached one; painting on it detaches first and
  // leaves the cache as it was.
  return *it;
}

QCursor QPFrameworkCursor(const QString& name, int hotX, int hotY, Qt::CursorShape fallback) {
  const QImage image = QPFrameworkImage(name);
  // Tested before the conversion, because a null picture would make an empty pixmap and no usable
  // cursor.
  if (image.isNull()) return QCursor(fallback);
  return QCursor(QPixmap::fromImage(image), hotX, hotY);
}

// The prefix must match the one draw() tests for and strips.
QString QPToolIconName(const QString& toolLabel) { return QStringLiteral("icon-") + toolLabel; }
