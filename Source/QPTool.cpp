/*
 * Holds what the tools share: settings copied from the controller and kept current by its signals,
 * the link to the host, the cached cursor and the redraw rectangle. Tool and host point at each
 * other, so attaching, detaching and destroying either one must update both sides. Drawing code
 * adds its rectangle first and then asks for a refresh.
 */
#include "QPTool.h"

#include <algorithm>
#include <cmath>

#include "KVToolboxController.h"

int QPTruncate32(double d) {
  // Tested first, because not a number would also fail the range test below and come out as
  // -2147483647.
  if (std::isnan(d)) return 0;
  // The lower limit is one above the smallest int, so that std::abs() of the result cannot
  // overflow.
  if (!(std::fabs(d) < 2147483647.0)) return d > 0 ? 2147483647 : -2147483647;
  return int(d);
}

QPTool::QPTool(KVToolboxController& controller) : controller_(controller) {
  resetRedrawRect();
  // Start from the current settings; the registry re-announces them all anyway.
  lineWidth_ = double(controller_.lineWidth());
  frontColor_ = controller_.foregroundColor();
  backColor_ = controller_.backgroundColor();
  const int f = controller_.fillStyle();
  // Style 0 strokes, 1 fills and 2 does both.
  setShouldFill(f == 1 || f == 2, f == 0 || f == 2);
  fCursorScaleFactor_ = controller_.cursorScaleFactor();
  observations_ += controller_.lineWidthChanged.connect([this](int64_t w) { lineWidth_ = double(w); });
  observations_ += controller_.foregroundColorChanged.connect([this](const mv::Color& c) { setFrontColor(c); });
  observations_ += controller_.backgroundColorChanged.connect([this](const mv::Color& c) { setBackColor(c); });
  observations_ += controller_.fillStyleChanged.connect(
      [this](int f) { setShouldFill(f == 1 || f == 2, f == 0 || f == 2); });
  observations_ += controller_.cursorScaleFactorChanged.connect([this](float f) { setFCursorScaleFactor(f); });
}

QPTool::~QPTool() { setHost(nullptr); }

void QPTool::setHost(QPToolHost* h) {
  // Without this, naming the same host again would needlessly move the tool to the end of its
  // list.
  if (h == host_) return;
  if (host_) std::erase(host_->attachedTools_, this);
  host_ = h;
  if (host_) host_->attachedTools_.push_back(this);
}

QPToolHost::~QPToolHost() { detachAllTools(); }

void QPToolHost::detachAllTools() {
  // Take the list first: nothing that runs from here may find a half-detached tool.
  std::vector<QPTool*> tools;
  tools.swap(attachedTools_);
  // Sets host_ directly, as the list has already been emptied and setHost() would search it for
  // nothing.
  for (QPTool* tool : tools) tool->host_ = nullptr;
}

QCursor QPTool::cursor() {
  if (!customCursor_) createCursor();
  return customCursor_ ? *customCursor_ : QCursor(Qt::ArrowCursor);
}

void QPTool::createCursor() { customCursor_ = QCursor(Qt::ArrowCursor); }

void QPTool::resetRedrawRect() {
  savedRect_ = mv::Rect::reset();
  redrawRect_ = mv::Rect::reset();
}

// From (10, 10) to (20, 10) at width 4 this adds x = 7, y = 7, 16 wide and 6 high: half the line
// and one pixel on each side.
mv::Rect QPTool::addRedrawRectFromPoint(QPointF p0, QPointF p1) {
  const double w = lineWidth_;
  const double x = std::round(std::min(p0.x(), p1.x()) - w / 2 - 1);
  const double y = std::round(std::min(p0.y(), p1.y()) - w / 2 - 1);
  const double width = std::abs(QPTruncate32(p0.x() - p1.x())) + w + 2;
  const double height = std::abs(QPTruncate32(p0.y() - p1.y())) + w + 2;
  return addRectToRedrawRect(mv::Rect(x, y, width, height));
}

// Joins r with the previous rectangle alone, so the area covers what was last drawn as well as
// what is new. savedRect_ keeps r rather than the union; otherwise the area would grow throughout
// a drag.
mv::Rect QPTool::addRectToRedrawRect(const mv::Rect& r) {
  auto degenerate = [](const mv::Rect& q) { return q.width == 0 || q.height == 0; };
  if (degenerate(savedRect_)) {
    redrawRect_ = r;
  } else if (degenerate(r)) {
    redrawRect_ = savedRect_;
  } else {
    const double x0 = std::min(r.x, savedRect_.x), y0 = std::min(r.y, savedRect_.y);
    const double x1 = std::max(r.maxX(), savedRect_.maxX()), y1 = std::max(r.maxY(), savedRect_.maxY());
    redrawRect_ = mv::Rect(x0, y0, x1 - x0, y1 - y0);
  }
  savedRect_ = r;
  redrawRect_.width += 1.0;
  return redrawRect_;
}

void QPTool::sendUndoRequest() {
  if (mainWindowController_)
    mainWindowController_->handleUndoWithImageData(std::nullopt, std::nullopt, mv::Rect::zero(), mv::Rect::zero(),
                                                   false, mv::Rect::zero());
}

void QPTool::refreshImage(bool wholeCanvas) {
  // A null sender stands for the whole canvas; passing the tool limits the redisplay to its
  // invalidRect().
  if (host_) host_->refreshImage(wholeCanvas ? nullptr : this);
}
