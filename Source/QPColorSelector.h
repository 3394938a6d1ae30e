#pragma once
// The panel's pair of colour wells: the front well over the back well, the
// one under the pointer lit. Redraws both wells whenever "QPColorSet" is posted.

#include <QWidget>

#include "Signal.h"

class QPColorWell;

class QPColorSelector : public QWidget {
  Q_OBJECT
 public:
  explicit QPColorSelector(QWidget* parent = nullptr);
  ~QPColorSelector() override;

  QPColorWell* frontWell() const { return frontWell_; }
  QPColorWell* backWell() const { return backWell_; }

  // The pointer moved to a point of this widget / left it.
  void mouseMovedTo(QPoint point);
  void mouseExited();
  // Marks both wells for redisplay.
  void updateWells();
  int wellUpdates() const { return wellUpdates_; }

  // The wells hand their presses and releases on.
  void wellPressed() { updateWells(); }
  void wellReleased() {}

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QPColorWell* frontWell_;
  QPColorWell* backWell_;
  int wellUpdates_ = 0;
  mv::Connection colorSet_;
};
