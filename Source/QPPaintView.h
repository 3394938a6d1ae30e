#pragma once
// The canvas: shows an image model and turns pointer input into calls of the
// current tool of its registry. The tools paint into the model's MASK bitmap.
//
// Canvas coordinates run right and down from the top-left corner, one unit
// per picture pixel at every zoom (the enclosing QPScalingScrollView gives
// the zoom). Input:
// - left button: a stroke (press, drags, release) with the current tool; the
//   tool that got the press keeps the stroke until the release;
// - right button: the same stroke with the erase modifier (Option) added;
// - Ctrl+click or the menu key: the contextual menu (defaultMenu());
// - keys are swallowed.
// A canvas without a toolbox (the result view) takes no marks at all.

#include <QColor>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "Geometry.h"
#include "QPTool.h"
#include "Timer.h"

#include "QPImageDataSource.h"
class QPToolbox;
class KVToolboxController;

// Learns when a stroke begins and ends.
class QPPaintViewDelegate {
 public:
  virtual ~QPPaintViewDelegate() = default;
  // Last step of a release, after the redraw request.
  virtual void QPPaintViewMouseUp() = 0;
  // First step of a press, before the tool sees the event.
  virtual void QPPaintViewMouseDown() = 0;
};

class QPPaintView : public QWidget, public QPToolHost {
  Q_OBJECT
 public:
  explicit QPPaintView(QWidget* parent = nullptr);
  ~QPPaintView() override;

  // Shows the model (not owned; null shows nothing) and takes a share of the
  // toolbox (null: no marks). A stroke under way stays with its tool when the
  // model is the same; with another model it is dropped.
  void preparePaintView(QPImageDataSource* dataSource, std::shared_ptr<QPToolbox> toolbox);
  QPImageDataSource* dataSource() const { return dataSource_; }
  const std::shared_ptr<QPToolbox>& toolbox() const { return toolbox_; }

  void setDelegate(QPPaintViewDelegate* delegate) { delegate_ = delegate; }
  QPPaintViewDelegate* delegate() const { return delegate_; }

  // Applies the current tool's cursor now (cursorUpdate) or for the next
  // cursor update (cursorUpdateWithoutRefresh); both the same in Qt.
  void cursorUpdate();
  void cursorUpdateWithoutRefresh();
  // The tool with that label rebuilds its cursor (size or colour changed).
  void updateCursorForTool(const QString& label);

  // Clears the marks and redisplays.
  void clearMask();
  // QPToolHost
  void refreshImage(QPTool* sender) override;
  mv::TimerScheduler& timerScheduler() override;
  void setTimerScheduler(mv::TimerScheduler* scheduler) { scheduler_ = scheduler; }
  void clearOverlay();

  // A window frame for a content rectangle: centred on the current frame,
  // widened by the scroll bars, within the screen and the window's minimum.
  QRect calculateWindowBounds(const QRect& contentRect) const;

  void setShowsGrid(bool on);
  bool showsGrid() const { return showsGrid_; }
  void setGridSpacing(double spacing);
  double gridSpacing() const { return gridSpacing_; }
  void setGridColor(const QColor& c);
  QColor gridColor() const { return gridColor_; }
  // The grid lines strictly inside rect at the spacing, one screen pixel wide at the scale.
  static mv::BezierPath gridInRect(const mv::Rect& rect, double spacing, double scale);
  void setBackgroundColor(const QColor& c) { backgroundColor_ = c; }

  // The contextual menu: Cut, Copy, Paste, a separator, Zoom In, Zoom Out,
  // Actual Size. Each item fires the matching signal below and is enabled only
  // when something listens to it.
  QMenu* defaultMenu();

  QPointF currentPoint() const { return currentPoint_; }
  double scaleFactor() const;
  QSizeF documentSize() const { return documentSize_; }
  // Canvas coordinates of a point in this widget's pixels.
  QPointF mapToCanvas(QPointF widgetPoint) const;

 Q_SIGNALS:
  void cutRequested();
  void copyRequested();
  void pasteRequested();
  void zoomInRequested();
  void zoomOutRequested();
  void actualSizeRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void press(QPointF widgetPoint, uint64_t flags);
  void drag(QPointF widgetPoint, uint64_t flags);
  void release(QPointF canvasPoint, uint64_t flags);
  // Ends a stroke whose release never arrived (the button came up elsewhere).
  void finishLostStroke();
  void endStroke();
  void showContextMenu(QPoint globalPos);
  void updateLayoutForDocument();
  void requestRedisplay(const mv::Rect& canvasRect);
  QRect widgetRectFor(const mv::Rect& canvasRect) const;
  QPTool* activeTool() const;
  void updatePointerOutline(std::optional<QPointF> canvasPoint);

  QPointer<QPImageDataSource> dataSource_;
  std::shared_ptr<QPToolbox> toolbox_;
  QPPaintViewDelegate* delegate_ = nullptr;
  QPointF currentPoint_;
  QSizeF documentSize_;
  bool isPayingAttention_ = false;
  // The stroke under way: the registry and tool that got the press, and the
  // button that drives it.
  std::shared_ptr<QPToolbox> strokeToolbox_;
  QPTool* strokeTool_ = nullptr;
  Qt::MouseButton strokeButton_ = Qt::NoButton;
  uint64_t strokeExtraFlags_ = 0;
  std::optional<mv::BezierPath> expPath_;
  bool showsGrid_ = false;
  double gridSpacing_ = 1.0;
  QColor gridColor_;
  QColor backgroundColor_;
  mv::TimerScheduler* scheduler_ = nullptr;
  // Where the brush outline is drawn when the cursor cannot show the size.
  std::optional<QPointF> outlinePoint_;
  QPointer<QMenu> menu_;
};
