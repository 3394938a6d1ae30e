#pragma once
// A colour well of the toolbox panel: a rounded swatch of its colour in a
// frame that lights up under the pointer and while the well is active (its
// colour then follows the shared colour panel). Every change of colour, press,
// release and deactivation first posts "QPColorSet", so that the colour
// selector redraws both wells.

#include <QImage>
#include <QWidget>

#include "Color.h"

inline const QString kQPColorSetNotification = QStringLiteral("QPColorSet");

class QColorDialog;
class QPColorSelector;

class QPColorWell : public QWidget {
  Q_OBJECT
 public:
  explicit QPColorWell(QWidget* parent = nullptr);
  ~QPColorWell() override;

  const mv::Color& color() const { return color_; }
  void setColor(const mv::Color& c);
  bool isActive() const { return active_; }
  // Makes this the well the shared colour panel edits (and shows the panel).
  void activate();
  // Ends that and closes the shared colour panel.
  void deactivate();
  bool isHovered() const { return isHovered_; }
  void setIsHovered(bool hovered) { isHovered_ = hovered; }
  bool isOpaque() const { return false; }

  // The swatch for the current state: the bounds inset by 3 when hovered,
  // else by 4, moved by half a pixel onto pixel centres.
  QRectF swatchRect() const;
  const QImage& hoverImage() const { return hovImage_; }
  const QImage& pressedImage() const { return pressedImage_; }

  // The shared colour panel, created on first use.
  static QColorDialog& sharedColorPanel();

 Q_SIGNALS:
  // The user picked a colour in the colour panel for this well.
  void colorPicked(const mv::Color& color);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPColorSelector* selector() const;

  mv::Color color_{0, 0, 0, 1};
  QImage hovImage_, pressedImage_;
  bool isHovered_ = false;
  bool active_ = false;
};
