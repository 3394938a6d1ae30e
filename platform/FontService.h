#pragma once
// Text for the tools: a string with its font and colour, and the service that
// measures and draws it. Tools take the service by reference so that tests can
// hand in a measurer of their own and get the same numbers on every machine.

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "Color.h"

namespace mv {

class BitmapContext;

struct AttributedString {
  QString text;
  QFont font;
  Color color{0, 0, 0, 1};
  bool isEmpty() const { return text.isEmpty(); }
  friend bool operator==(const AttributedString& a, const AttributedString& b) {
    return a.text == b.text && a.font == b.font && a.color == b.color;
  }
};

class FontService {
 public:
  virtual ~FontService() = default;
  // The size of the string's layout box: the widest line by the line height
  // times the number of lines.
  virtual QSizeF size(const AttributedString& s) const = 0;
  // The inked area of the string laid out within size, relative to the origin
  // of its first line's baseline, y up (a descender gives a negative y).
  virtual QRectF boundingRect(const AttributedString& s, QSizeF size) const = 0;
  // Draws the string upright with its layout box's top-left corner at topLeft
  // (bitmap coordinates, y down).
  virtual void draw(BitmapContext& context, const AttributedString& s, QPointF topLeft) const = 0;
};

// Qt's font metrics and text drawing.
class QtFontService : public FontService {
 public:
  QSizeF size(const AttributedString& s) const override;
  QRectF boundingRect(const AttributedString& s, QSizeF size) const override;
  void draw(BitmapContext& context, const AttributedString& s, QPointF topLeft) const override;
};

FontService& defaultFontService();

}  // namespace mv
