#pragma once
// A button of the toolbox panel's matrices: an icon with a pressed image (the
// icon over a dark background, with a white glow) and a hover image (the icon
// over a light background). Both are built for the three button sizes of the
// panel, 32 x 32, 64 x 32 and 64 x 48; other sizes get neither, and hovering
// such a button changes nothing.

#include <QImage>
#include <QString>

class QPButtonCell {
 public:
  // The cell shows image; label names what the cell stands for (a tool's label, ...).
  explicit QPButtonCell(const QImage& image, const QString& label = QString());

  const QString& label() const { return label_; }
  // The image shown now: the normal or the hover image.
  const QImage& image() const { return image_; }
  // The pressed image, built when missing (null for other sizes).
  const QImage& alternateImage();
  void setAlternateImage(const QImage&) {}  // the pressed image is always built from the icon
  const QImage& hoverImage() const { return hovImage_; }
  const QImage& backupImage() const { return backupImage_; }

  void setIsHovered(bool hovered);
  bool isHovered() const { return hovered_; }
  // Selected (on) in its matrix.
  bool state() const { return state_; }
  void setState(bool on) { state_ = on; }

  // The background picture a button of that size takes, pressed or hovered
  // ("pressedsmall.png", ...); empty for other sizes.
  static QString backgroundName(QSize size, bool pressed);

 private:
  void generateAltImage();
  void generateHovImage();
  static QImage compose(const QImage& background, const QImage& icon, bool glow);
  static QImage stateImage(const QImage& icon, bool pressed);

  QString label_;
  QImage image_;
  QImage altImage_, hovImage_, backupImage_;
  bool altGenerated_ = false, hovGenerated_ = false;
  bool hovered_ = false;
  bool state_ = false;
};
