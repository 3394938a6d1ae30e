/*
 * Measures and draws text that may span several lines, using Qt's font metrics. All three methods
 * split at newlines and step by the same line spacing, so that measured boxes agree with what is
 * drawn.
 */
#include "FontService.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>
#include <algorithm>

#include "BitmapContext.h"

namespace mv {

namespace {
// Empty parts are kept: "a\n" gives two lines and is measured two lines high.
QStringList linesOf(const QString& text) { return text.split(QLatin1Char('\n')); }
}  // namespace

QSizeF QtFontService::size(const AttributedString& s) const {
  if (s.text.isEmpty()) return {0, 0};
  const QFontMetricsF fm(s.font);
  const QStringList lines = linesOf(s.text);
  double width = 0;
  for (const QString& line : lines) width = std::max(width, fm.horizontalAdvance(line));
  return {width, fm.lineSpacing() * double(lines.size())};
}

// Ink from 10 above to 3 below the baseline is top -10, bottom 3 in Qt, and comes back as y = -3,
// height 13. The size argument is not used.
QRectF QtFontService::boundingRect(const AttributedString& s, QSizeF) const {
  if (s.text.isEmpty()) return {};
  const QFontMetricsF fm(s.font);
  const QStringList lines = linesOf(s.text);
  QRectF ink;
  for (int i = 0; i < lines.size(); ++i) {
    if (lines[i].isEmpty()) continue;
    QRectF r = fm.tightBoundingRect(lines[i]);  // y down from the baseline
    r.translate(0, fm.lineSpacing() * i);
    ink = ink.united(r);
  }
  // y up from the first baseline.
  return {ink.x(), -ink.bottom(), ink.width(), ink.height()};
}

// drawText positions by baseline, hence the added ascent: top 100, ascent 12 and spacing 16 put
// baselines at 112 and 128.
void QtFontService::draw(BitmapContext& context, const AttributedString& s, QPointF topLeft) const {
  if (!context.isActive() || s.text.isEmpty()) return;
  QPainter& p = context.painter();
  p.save();
  p.setFont(s.font);
  p.setPen(s.color.toQColor());
  const QFontMetricsF fm(s.font);
  const QStringList lines = linesOf(s.text);
  for (int i = 0; i < lines.size(); ++i)
    p.drawText(QPointF(topLeft.x(), topLeft.y() + fm.ascent() + fm.lineSpacing() * i), lines[i]);
  p.restore();
}

FontService& defaultFontService() {
  static QtFontService service;
  return service;
}

}  // namespace mv
