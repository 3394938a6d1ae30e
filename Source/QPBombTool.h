#pragma once
// The bomb ("Bomb"): a press grows a filled disc from the click point, 50
// pixels of radius per tick (2 with Shift), sixty ticks a second, until its
// radius reaches the image's diagonal; then the whole image takes the colour.
// The colour is the back colour, or the front colour with Option.

#include "QPPaintTool.h"

class QPBombTool : public QPPaintTool {
 public:
  using QPPaintTool::QPPaintTool;
  ~QPBombTool() override;

  QString description() const override { return QStringLiteral("Bomb"); }
  const mv::BezierPath* performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                            int mouseEvent) override;
  const mv::BezierPath* pathFromPoint(QPointF, QPointF) override { return nullptr; }
  void createCursor() override;
  void tieUpLooseEnds() override;
  bool needsBufferImage() const override { return false; }

  // One tick: the next disc, or the end.
  void drawNewCircle();
  // Floods the whole image with the colour and stops.
  void endExplosion();

  bool isExploding() const { return isExploding_; }
  bool timerRunning() const { return bombTimer_ && bombTimer_->isValid(); }
  int64_t radius() const { return i_; }
  int64_t maxRadius() const { return max_; }
  int64_t bombSpeed() const { return bombSpeed_; }
  const mv::Color& bombColor() const { return bombColor_; }
  mv::Rect rect() const { return rect_; }

  static constexpr double kInterval = 1.0 / 60.0;

 protected:
  void imagesWentAway() override;

 private:
  mv::Rect rect_;
  int64_t max_ = 0, i_ = 0, bombSpeed_ = 50;
  bool isExploding_ = false;
  QPointF p_;
  std::unique_ptr<mv::RepeatingTimer> bombTimer_;
  mv::Color bombColor_;
};
