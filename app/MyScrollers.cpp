/*
 * Paints both scroll bars in its own colours but asks the platform style where the knob is, so the
 * drawn knob follows the bar's range, page step and slider position. Painting and the public
 * knobRect methods share platformKnob for this.
 */
#include "MyScrollers.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace {

QRect platformKnob(const QScrollBar& bar)
{
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = bar.orientation();
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.singleStep = bar.singleStep();
    option.pageStep = bar.pageStep();
    option.upsideDown = bar.invertedAppearance();
    // Styles may read the orientation from this state flag instead of the orientation field, and
    // initFrom does not set it.
    if (bar.orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    return bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
}

}  // namespace

namespace MyScrollerLook {

void paint(QScrollBar& bar)
{
    QPainter p(&bar);
    // The slot grown by 10 on every side: the whole bar in the background grey.
    p.fillRect(bar.rect().adjusted(-10, -10, 10, 10), slotColor());
    // With an empty range there is nothing to scroll, so the slot is painted without a knob.
    if (bar.maximum() <= bar.minimum())
        return;
    // A platform knob of 12 x 40 is drawn as 8 x 36; one that is 4 pixels or less either way has
    // nothing left after the inset and is skipped.
    const QRectF knob = knobRect(platformKnob(bar));
    if (knob.width() <= 0 || knob.height() <= 0)
        return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(knobColor());
    p.drawRoundedRect(knob, 5, 5);
}

}  // namespace MyScrollerLook

// This is the style's own rectangle, before the inset that paint applies.
QRect MyVerticalScroller::knobRect() const
{
    return platformKnob(*this);
}

QRect MyHorizontalScroller::knobRect() const
{
    return platformKnob(*this);
}
