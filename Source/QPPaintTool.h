#pragma once
// Common ground of the framework's further tools (shapes, airbrush, bomb,
// eyedropper, zoom, fill, selection, text): they draw previews into the
// overlay bitmap, remember the bitmaps of an event for their timers and later
// events, run timers through an injectable scheduler and send their undo
// requests to the tool's document (or, without one, to its undo sink).
//
// Remembered bitmaps are checked before every later use: when the canvas that
// handed them over shows another image model, or the model is gone, the tool
// forgets them (and stops what it was doing) instead of touching a released
// bitmap.

#include <QMetaObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "QPTool.h"
#include "Timer.h"

class QPImageDataSource;
class QPPaintView;

class QPPaintTool : public QPTool {
 public:
  explicit QPPaintTool(KVToolboxController& controller) : QPTool(controller) {}
  ~QPPaintTool() override;

  // The host creates the overlay (at the image's size) before a press.
  bool needsBufferImage() const override { return true; }

  // Timers run on this scheduler; without one, on the host's, else on Qt's.
  void setTimerScheduler(mv::TimerScheduler* scheduler) { scheduler_ = scheduler; }
  mv::TimerScheduler& timerScheduler() const;

  // The remembered bitmaps, null when none or when they no longer belong to
  // the image the canvas shows.
  mv::Bitmap* rememberedMainImage();
  mv::Bitmap* rememberedBufferImage();

 protected:
  void rememberImages(mv::Bitmap* mainImage, mv::Bitmap* bufferImage);
  // Whether the remembered bitmaps may still be used; forgets them (and calls
  // imagesWentAway()) when not.
  bool imagesAreCurrent();
  void forgetImages();
  // Called once when remembered bitmaps turn out to be gone: stop timers and
  // drop state that refers to them.
  virtual void imagesWentAway() {}

  // The image model whose bitmaps were remembered at the last event, when they
  // came from the canvas's model; null otherwise.
  QPImageDataSource* boundModel() const;

  // "Record the current state": to the document, else to the undo sink.
  void sendDocumentUndoRequest();

  // A repeating timer on the tool's scheduler.
  std::unique_ptr<mv::RepeatingTimer> startRepeatingTimer(double seconds, std::function<void()> fire);
  static void stopTimer(std::unique_ptr<mv::RepeatingTimer>& timer);

  // A canvas point as the pixel it falls in (coordinates truncated).
  static bool pixelAt(const mv::Bitmap& image, QPointF p, int& x, int& y);
  // The colour of a bitmap pixel, unpremultiplied, or none outside the bitmap.
  static std::optional<mv::Color> colorAt(const mv::Bitmap& image, int x, int y);

 private:
  void watchModel(QPImageDataSource* model);

  mv::TimerScheduler* scheduler_ = nullptr;
  // Set when the remembered bitmaps came from a canvas's image model.
  bool boundToModel_ = false;
  QPointer<QPImageDataSource> model_;
  QPointer<QPPaintView> view_;
  QMetaObject::Connection modelGone_;
};

// The Shift constraint of the shape tools: a drag vector snaps to horizontal
// (below 23 degrees), vertical (above 67) or the diagonal in between, whole
// pixels; a vector of no length stays zero.
QPointF QPConstrainVector(QPointF d);
// Whole degrees of the vector's angle to the x axis, 0 to 90 (90 for vertical).
int QPConstraintAngle(QPointF d);
