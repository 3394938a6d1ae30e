#pragma once
// The tool family. A tool follows the shared tool settings (KVToolboxController)
// by observing them, keeps the redraw rectangle of its last event and the
// event's modifier flags, and paints into the bitmap the canvas hands it.
//
// The canvas drives a tool through performDrawAtPoint() with the event codes
// below; before each call it sets the tool's flags, and before a press its
// savedPoint (the press point). Points are canvas coordinates rounded down.

#include <QCursor>
#include <QPointF>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <typeinfo>
#include <vector>

#include "BezierPath.h"
#include "Bitmap.h"
#include "Color.h"
#include "Geometry.h"
#include "Signal.h"
#include "Timer.h"
#include "UndoSink.h"

class KVToolboxController;
class QPTool;

// Event codes of performDrawAtPoint().
enum QPMouseEvent : int {
  QPMouseDown = 0,
  QPMouseDragged = 1,
  QPMouseUp = 2,
  QPMouseMoved = 3,  // only tools that preview on movement send it to themselves
};

// Modifier flags as the tools read them.
namespace QPModifier {
inline constexpr uint64_t Shift = 0x20000;
inline constexpr uint64_t Control = 0x40000;
inline constexpr uint64_t Option = 0x80000;  // the erase modifier
inline constexpr uint64_t Command = 0x100000;
}  // namespace QPModifier

// The tools' integer arithmetic: a difference truncated toward zero to a
// 32-bit integer (saturating; not a number gives 0), and the sign of an integer.
int QPTruncate32(double d);
inline int QPSign(int v) { return (v > 0) - (v < 0); }

// A document the framework's other tools may address (undo requests, zoom).
// This application gives its tools none; the interface is here for them.
class QPDocument {
 public:
  virtual ~QPDocument() = default;
  virtual void handleUndoWithImageData(const mv::ImageData& data, const mv::Rect& frame) = 0;
  virtual void zoomIn(QPTool* sender) = 0;
  virtual void zoomOut(QPTool* sender) = 0;
};

// What a tool may ask of the canvas that drives it.
//
// A host knows every tool that names it (QPTool::setHost() keeps both sides in
// step), and on its destruction every such tool forgets it, whichever registry
// holds the tool and whoever keeps that registry alive. So no tool ever calls
// into a host that is gone.
class QPToolHost {
 public:
  QPToolHost() = default;
  QPToolHost(const QPToolHost&) = delete;
  QPToolHost& operator=(const QPToolHost&) = delete;
  virtual ~QPToolHost();
  // Redisplay the sender's invalidRect, or the whole canvas for no sender.
  virtual void refreshImage(QPTool* sender) = 0;
  // Timers that fire on the main thread between events (animated tools).
  virtual mv::TimerScheduler& timerScheduler() = 0;
  // The tools that currently name this host.
  const std::vector<QPTool*>& attachedTools() const { return attachedTools_; }

 protected:
  // Every tool that names this host forgets it. A derived host calls this
  // first thing in its destructor, before its own parts go.
  void detachAllTools();

 private:
  friend class QPTool;
  std::vector<QPTool*> attachedTools_;
};

class QPTool {
 public:
  explicit QPTool(KVToolboxController& controller);
  virtual ~QPTool();
  QPTool(const QPTool&) = delete;
  QPTool& operator=(const QPTool&) = delete;

  // The label the registry files the tool under ("Brush", "Eraser", "Lasso", ...).
  virtual QString description() const = 0;

  // Handles one event at point p. mainImage is the bitmap to paint into (the
  // canvas passes the model's mask), bufferImage the overlay (may be null).
  // Returns the stroke's path where the tool has one, else null; the path
  // stays valid until the tool's next event.
  virtual const mv::BezierPath* performDrawAtPoint(QPointF p, mv::Bitmap* mainImage, mv::Bitmap* bufferImage,
                                                    int mouseEvent) = 0;
  // Extends (or builds) the path for a segment from a to b and returns it.
  virtual const mv::BezierPath* pathFromPoint(QPointF a, QPointF b) { (void)a, (void)b; return nullptr; }

  // The tool's cursor, built by createCursor() when none is cached.
  virtual QCursor cursor();
  virtual void createCursor();
  // When the cursor cannot show the stroke's size (too large for the window
  // system), the canvas draws a circle of this diameter (in canvas units) at
  // the pointer; 0 when the cursor shows it itself.
  virtual double cursorOutlineDiameter() const { return 0; }
  // Whether the canvas should create an overlay bitmap for this tool before events.
  virtual bool needsBufferImage() const { return false; }

  void resetRedrawRect();
  virtual mv::Color drawingColor() const { return frontColor_; }
  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double w) { lineWidth_ = w; }
  const mv::Color& frontColor() const { return frontColor_; }
  const mv::Color& backColor() const { return backColor_; }
  void setFrontColor(const mv::Color& c) { frontColor_ = c; }
  void setBackColor(const mv::Color& c) { backColor_ = c; }
  void setShouldFill(bool fill, bool stroke) {
    shouldFill_ = fill;
    shouldStroke_ = stroke;
  }
  bool shouldFill() const { return shouldFill_; }
  bool shouldStroke() const { return shouldStroke_; }
  void setFCursorScaleFactor(float f) { fCursorScaleFactor_ = f; }
  float fCursorScaleFactor() const { return fCursorScaleFactor_; }
  QPointF savedPoint() const { return savedPoint_; }
  void setSavedPoint(QPointF p) { savedPoint_ = p; }

  virtual void deleteKey() {}
  virtual void tieUpLooseEnds() {}
  bool isEqualToTool(const QPTool& other) const { return typeid(*this) == typeid(other); }
  virtual void mouseHasMoved(QPointF p) { (void)p; }
  const mv::BezierPath* path() const { return path_ ? &*path_ : nullptr; }
  virtual bool shouldShowContextualMenu() const { return false; }
  virtual bool shouldShowFillOptions() const { return false; }
  virtual bool shouldShowTransparencyOptions() const { return false; }

  // The redraw rectangle of the segment p0-p1 with the line width, added to the
  // previous segment's; returns the new redraw rectangle.
  mv::Rect addRedrawRectFromPoint(QPointF p0, QPointF p1);
  mv::Rect addRectToRedrawRect(const mv::Rect& r);
  // The area the canvas redisplays after a press or a drag.
  mv::Rect invalidRect() const { return redrawRect_; }

  uint64_t flags() const { return flags_; }
  void setFlags(uint64_t f) { flags_ = f; }
  bool optionHeld() const { return (flags_ & QPModifier::Option) != 0; }
  bool shiftHeld() const { return (flags_ & QPModifier::Shift) != 0; }

  QPDocument* document() const { return document_; }
  void setDocument(QPDocument* d) { document_ = d; }
  // Receiver of the undo requests; none for tools that record nothing.
  mv::UndoSink* mainWindowController() const { return mainWindowController_; }
  void setMainWindowController(mv::UndoSink* sink) { mainWindowController_ = sink; }
  QPToolHost* host() const { return host_; }
  // Attaches the tool to a host (null: none), leaving the previous one.
  void setHost(QPToolHost* h);
  KVToolboxController& toolboxController() const { return controller_; }

 protected:
  // Sends the "record the current state" request to the undo receiver, if any.
  void sendUndoRequest();
  // Asks the host to redisplay (the sender's invalidRect, or all).
  void refreshImage(bool wholeCanvas = false);

  mv::Color frontColor_{0, 0, 0, 1};
  mv::Color backColor_{1, 1, 1, 0};
  mv::Bitmap* drawToMe_ = nullptr;      // target of tools that draw on a timer
  mv::Bitmap* mainImage_ = nullptr;     // main image remembered between events
  mv::Bitmap* bufferImage_ = nullptr;   // overlay remembered between events
  std::optional<mv::BezierPath> path_;  // the path of the current stroke
  double lineWidth_ = 0;
  bool shouldFill_ = false;
  bool shouldStroke_ = true;
  uint64_t flags_ = 0;
  QPointF savedPoint_;
  mv::Rect redrawRect_;
  mv::Rect savedRect_;
  std::optional<QCursor> customCursor_;
  float fCursorScaleFactor_ = 0;

 private:
  friend class QPToolHost;
  KVToolboxController& controller_;
  QPDocument* document_ = nullptr;
  mv::UndoSink* mainWindowController_ = nullptr;
  QPToolHost* host_ = nullptr;
  mv::ConnectionList observations_;
};
