#pragma once
// The rectangular marquee ("Selection"): dragging out a rectangle and
// releasing lifts its pixels out of the main image (their place takes the back
// colour) and shows them in the overlay with a marching dashed border;
// dragging inside moves them; a click outside, or a tool switch, sets them
// down at their new place. With the settings' selection transparency on, the
// lifted pixels of the back colour do not cover what lies under them.

#include <optional>

#include "QPPaintTool.h"

class QPSelectionTool : public QPPaintTool {
 public:
  explicit QPSelectionTool(KVToolboxController& controller);
  ~QPSelectionTool() override;

  QString description() const override { return QStringLiteral("Selection"); }
  const mv::BezierPath* performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                            int mouseEvent) override;
  // The border's path (the points are not used).
  const mv::BezierPath* pathFromPoint(QPointF a, QPointF b) override;
  void createCursor() override { customCursor_ = QCursor(Qt::CrossCursor); }
  bool shouldShowTransparencyOptions() const override { return true; }
  bool shouldShowContextualMenu() const override { return true; }

  // One tick of the border animation: the dashes move on by one pixel.
  void drawNewBorder();
  // Forgets the lifted pixels: a following commit leaves the hole.
  void deleteKey() override;
  void updateBackgroundOmission();
  // Sets the lifted pixels down and ends the selection.
  void tieUpLooseEnds() override;

  // Starts a selection from outside, as for a paste: image is shown at rect's
  // origin over mainImage, previewed in overlay, and set down at the next commit
  // (which records an undo step of the picture before the paste).
  void setClippingRect(const mv::Rect& rect, const mv::Bitmap& image, mv::Bitmap* mainImage, mv::Bitmap* overlay);

  mv::Rect clippingRect() const { return clippingRect_; }
  // The lifted pixels as shown and set down: the version without back-colour
  // pixels when transparency is on; null when nothing is lifted.
  const mv::Bitmap* selectedImage() const;
  bool isSelected() const { return isSelected_; }
  QPointF oldOrigin() const { return oldOrigin_; }
  QPointF delta() const { return QPointF(double(deltax_), double(deltay_)); }
  int64_t dottedLineOffset() const { return dottedLineOffset_; }
  bool animationRunning() const { return animationTimer_ && animationTimer_->isValid(); }
  // Snapshot of the picture taken when the pixels were lifted; none without.
  mv::ImageData imageData() const;

  static constexpr double kAnimationInterval = 0.075;
  static constexpr mv::Color kBorderColor{1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, 1.0};

 protected:
  void imagesWentAway() override;

 private:
  void startAnimation();
  void dropSelection();

  mv::Rect clippingRect_;
  std::optional<mv::Bitmap> selImageWithTransparency_;
  std::optional<mv::Bitmap> selImageSansTransparency_;
  std::unique_ptr<mv::RepeatingTimer> animationTimer_;
  int64_t dottedLineOffset_ = 0;
  std::optional<mv::Bitmap> originalImageCopy_;
  QPointF previousPoint_;
  QPointF oldOrigin_;
  bool isSelected_ = false;
  int64_t deltax_ = 0, deltay_ = 0;
  bool shouldOmitBackground_ = false;
  mv::Connection transparencyObservation_;
};
