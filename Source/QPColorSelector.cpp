/*
 * Places two overlapping colour wells and keeps their hover lights and repaints in step. Pointer
 * moves end in mouseMovedTo(), which lights at most one well, and leaving the widget clears both.
 * Hover changes, presses and the colour notification end in updateWells(), which counts the
 * request and schedules both repaints.
 */
#include "QPColorSelector.h"

#include <QMouseEvent>

#include "NotificationCenter.h"
#include "QPColorWell.h"
#include "QPFrameworkImages.h"

QPColorSelector::QPColorSelector(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  backWell_ = new QPColorWell(this);
  frontWell_ = new QPColorWell(this);
  const QSize well = kQPColorWellImageSize;
  // With the 40 x 26 well image the back well sits at (24, 14), so the united size set below is 64
  // x 40.
  backWell_->move(well.width() / 2 + 4, well.height() / 2 + 1);
  frontWell_->move(0, 0);
  frontWell_->raise();
  // Tracking on the wells makes Qt report moves without a button; they ignore them, so the moves
  // propagate to this parent.
  backWell_->setMouseTracking(true);
  frontWell_->setMouseTracking(true);
  resize(backWell_->geometry().united(frontWell_->geometry()).size());
  colorSet_ = mv::NotificationCenter::defaultCenter().addObserver(kQPColorSetNotification,
                                                                  [this](const mv::Notification&) { updateWells(); });
}

QPColorSelector::~QPColorSelector() = default;

void QPColorSelector::updateWells() {
  ++wellUpdates_;
  frontWell_->update();
  backWell_->update();
}

void QPColorSelector::mouseMovedTo(QPoint point) {
  // The front well is tested first because the overlap belongs to it.
  if (frontWell_->geometry().contains(point)) {
    frontWell_->setIsHovered(true);
    backWell_->setIsHovered(false);
  } else {
    backWell_->setIsHovered(backWell_->geometry().contains(point));
    frontWell_->setIsHovered(false);
  }
  updateWells();
}

void QPColorSelector::mouseExited() {
  frontWell_->setIsHovered(false);
  backWell_->setIsHovered(false);
  updateWells();
}

void QPColorSelector::mouseMoveEvent(QMouseEvent* event) { mouseMovedTo(event->position().toPoint()); }
void QPColorSelector::mousePressEvent(QMouseEvent*) { updateWells(); }
void QPColorSelector::leaveEvent(QEvent* event) {
  mouseExited();
  QWidget::leaveEvent(event);
}
