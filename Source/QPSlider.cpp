/*
 * Turns wheel movement into single steps of the brush size and paints the slider with a picture as
 * its knob. A step goes to the controller, not to the slider, and the next step counts from
 * whatever value() holds by then. Painting takes the groove alone from the style and lays the knob
 * over the style's handle rectangle.
 */
#include "QPSlider.h"

#include <QPainter>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "QPFrameworkImages.h"
#include "QPToolboxController.h"

QPSliderCell::QPSliderCell() : knobImage_(QPFrameworkImage(QStringLiteral("knob"))) {}

void QPSliderCell::drawKnob(QPainter& painter, const QRectF& r) const {
  painter.drawImage(QPointF(r.x(), r.y() + r.height() - knobImage_.height()), knobImage_);
}

QPSlider::QPSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

void QPSlider::scrollWheel(double dx, double dy) {
  if (dx != 0)
    savedScroll_ -= dx;
  else if (dy != 0)
    savedScroll_ += dy;
  if (!(std::fabs(savedScroll_) >= 1)) return;
  const double sign = savedScroll_ > 0 ? 1.0 : -1.0;
  int64_t v = int64_t(std::trunc(sign + double(value())));
  v = std::max<int64_t>(v, 1);
  v = std::min<int64_t>(v, maximum());
  // The whole total is dropped, not just one step: 2.5 saved at value 7 gives 8 and leaves 0.
  savedScroll_ = 0;
  QPToolboxController& controller = controller_ ? *controller_ : QPToolboxController::sharedToolboxPanelController();
  controller.setLineWidthDisplay(v);
}

void QPSlider::wheelEvent(QWheelEvent* event) {
  // Qt counts a wheel notch as 120 eighths of a degree.
  scrollWheel(event->angleDelta().x() / 120.0, event->angleDelta().y() / 120.0);
  event->accept();
}

void QPSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  opt.subControls = QStyle::SC_SliderGroove;
  style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
  cell_.drawKnob(p, QRectF(handle));
}
