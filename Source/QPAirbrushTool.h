#pragma once
// The airbrush ("Airbrush"): while the button is down it sprays, fifty times a
// second, width^2 / 2 one-pixel dots at random places in a disc of diameter
// 4 x width around the pointer. The spray collects in the overlay (which starts
// as a copy of the main image) and goes into the main image at the release.
// On a canvas the overlay is shown in the main image's place meanwhile, so
// what was there shows once, as it will after the release.
// A width below 1 sprays nothing.

#include <QPointer>
#include <functional>

#include "QPPaintTool.h"

class QPAirbrushTool : public QPPaintTool {
 public:
  explicit QPAirbrushTool(KVToolboxController& controller);
  ~QPAirbrushTool() override;

  QString description() const override { return QStringLiteral("Airbrush"); }
  const mv::BezierPath* performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                            int mouseEvent) override;
  // The dots of one tick around b (a is not used); sets the redraw rectangle
  // to the disc's square.
  const mv::BezierPath* pathFromPoint(QPointF a, QPointF b) override;
  void createCursor() override;
  void tieUpLooseEnds() override;

  // One tick of the spray timer.
  void spray();
  // Ends the spray: the overlay goes into the main image.
  void endSpray();

  bool isSpraying() const { return isSpraying_; }
  bool timerRunning() const { return airbrushTimer_ && airbrushTimer_->isValid(); }
  // Where each press takes the generator's seed from (the time by default).
  void setSeedSource(std::function<unsigned()> source) { seedSource_ = std::move(source); }

  static constexpr double kInterval = 0.02;

 protected:
  void imagesWentAway() override;

 private:
  // Shows the overlay in place of the sprayed bitmap on the canvas's model, or
  // ends that.
  void showOverlayInPlace(mv::Bitmap* mainImage, mv::Bitmap* bufferImage);
  void endOverlayInPlace();

  std::unique_ptr<mv::RepeatingTimer> airbrushTimer_;
  QPointer<QPImageDataSource> previewModel_;
  QPointF p_;
  bool isSpraying_ = false;
  mv::RandomGenerator random_;
  std::function<unsigned()> seedSource_;
};
