#pragma once
// The panel's brush-size slider. Scroll-wheel deltas accumulate until they
// make a whole step; each step moves the size by exactly 1 from the slider's
// value, within 1 and the maximum, through the panel controller (the slider's
// own value follows the controller). The knob is drawn from the "knob" picture.

#include <QImage>
#include <QSlider>

class QPToolboxController;

class QPSliderCell {
 public:
  QPSliderCell();
  const QImage& knobImage() const { return knobImage_; }
  // Draws the knob with its bottom-left corner at r's bottom-left corner.
  void drawKnob(QPainter& painter, const QRectF& r) const;

 private:
  QImage knobImage_;
};

class QPSlider : public QSlider {
  Q_OBJECT
 public:
  explicit QPSlider(QWidget* parent = nullptr);

  // The controller that receives the steps; the shared panel's when none is set.
  void setController(QPToolboxController* controller) { controller_ = controller; }
  // One scroll-wheel event in lines (one notch of a wheel is 1).
  void scrollWheel(double dx, double dy);
  double savedScroll() const { return savedScroll_; }
  const QPSliderCell& cell() const { return cell_; }

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPToolboxController* controller_ = nullptr;
  double savedScroll_ = 0;
  QPSliderCell cell_;
};
