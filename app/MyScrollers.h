// Dark scrollers: the slot in the window's background grey, the knob a
// rounded lighter grey bar inset by two pixels.
#ifndef MORVANE_MY_SCROLLERS_H
#define MORVANE_MY_SCROLLERS_H

#include <QColor>
#include <QRect>
#include <QScrollBar>

namespace MyScrollerLook {
inline QColor slotColor() { return QColor(35, 35, 35); }
inline QColor knobColor() { return QColor(63, 63, 63); }
// The knob's drawn rectangle for the platform's knob rectangle.
inline QRectF knobRect(const QRect& knob) { return QRectF(knob).adjusted(2, 2, -2, -2); }
void paint(QScrollBar& bar);
}  // namespace MyScrollerLook

class MyVerticalScroller : public QScrollBar {
    Q_OBJECT
public:
    explicit MyVerticalScroller(QWidget* parent = nullptr) : QScrollBar(Qt::Vertical, parent) {}
    QRect knobRect() const;

protected:
    void paintEvent(QPaintEvent*) override { MyScrollerLook::paint(*this); }
};

class MyHorizontalScroller : public QScrollBar {
    Q_OBJECT
public:
    explicit MyHorizontalScroller(QWidget* parent = nullptr) : QScrollBar(Qt::Horizontal, parent) {}
    QRect knobRect() const;

protected:
    void paintEvent(QPaintEvent*) override { MyScrollerLook::paint(*this); }
};

#endif
