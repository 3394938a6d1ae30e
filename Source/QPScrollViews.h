#pragma once
// The zooming scroll view and the centring clip view around a canvas.
//
// QPScalingScrollView is the scrolled frame with its scroll bars; its viewport
// is a QPCenteringClipView, which shows its document view (the canvas) at the
// scroll view's scale factor, keeps every visible origin legal, centres a
// document smaller than the visible area and paints the dark background.

#include <QAbstractScrollArea>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "Bitmap.h"
#include "Geometry.h"
#include "QPClipGeometry.h"

class QPScalingScrollView;

class QPCenteringClipView : public QWidget {
  Q_OBJECT
 public:
  explicit QPCenteringClipView(QWidget* parent = nullptr);
  ~QPCenteringClipView() override;

  // The widget shown (it becomes a child of the clip view). Its size in
  // document units comes from setDocumentSize (the canvas sets it on preparation).
  void setDocumentView(QWidget* view);
  QWidget* documentView() const { return documentView_; }
  void setDocumentSize(QSizeF size);
  QSizeF documentSize() const { return geometry_.documentSize; }

  QPointF constrainScrollPoint(QPointF proposed) const { return geometry_.constrainScrollPoint(proposed); }
  // Visible area in document units (origin may be negative while centred).
  mv::Rect bounds() const;
  void setBoundsOrigin(QPointF origin);  // constrained
  // The visible part of the document, in document units.
  mv::Rect documentVisibleRect() const;
  void scrollToPoint(QPointF p) { setBoundsOrigin(p); }
  double scaleFactor() const { return geometry_.scaleFactor; }
  const QPClipGeometry& clipGeometry() const { return geometry_; }

  // Background tile (none in this application: the plain dark grey shows).
  void setBgImagePattern(const std::optional<mv::Bitmap>& pattern);
  const std::optional<mv::Bitmap>& bgImagePattern() const { return bgImagePattern_; }
  const std::optional<mv::Bitmap>& bgImage() const { return bgImage_; }
  // Keeps the tiled background at the document's size.
  void centerDocument();

  // Maps between the clip view's pixels and document units.
  QPointF mapToDocument(QPointF clipPoint) const;
  QPointF mapFromDocument(QPointF documentPoint) const;

 Q_SIGNALS:
  // The visible area moved or changed size (scrolling, zooming, resizing).
  void boundsChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class QPScalingScrollView;
  void setScale(double f);           // zoom keeping the centre (scroll view's job)
  void setScaleAtPoint(double f, QPointF p);
  void applyGeometry(bool notify);   // lays the document view out, tells the scroll view
  QPScalingScrollView* scrollView() const;

  QPClipGeometry geometry_;
  QPointer<QWidget> documentView_;
  std::optional<mv::Bitmap> bgImagePattern_;
  std::optional<mv::Bitmap> bgImage_;
  bool applying_ = false;
};

class QPScalingScrollView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  // A scroll view with its own clip view, at scale 1.
  explicit QPScalingScrollView(QWidget* parent = nullptr);
  ~QPScalingScrollView() override;

  // Replaces the clip view (the scroll view takes it over).
  void setContentView(QPCenteringClipView* clipView);
  QPCenteringClipView* contentView() const { return clipView_; }
  // The canvas shown (the clip view's document view).
  void setDocumentView(QWidget* view) { clipView_->setDocumentView(view); }
  QWidget* documentView() const { return clipView_->documentView(); }

  double scaleFactor() const { return scaleFactor_; }
  // Zooms keeping the visible centre; adjustPopup is not read.
  void setScaleFactor(double factor, bool adjustPopup = false);
  void setScaleFactor(double factor, QPointF documentPoint, bool adjustPopup);
  // Brings the scroll bars in line with the clip view (after scrolling it directly).
  void reflectScrolledClipView();

 Q_SIGNALS:
  void scaleFactorChanged(double factor);

 protected:
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  double scaleFactor_ = 1.0;
  QPCenteringClipView* clipView_ = nullptr;
  bool syncingBars_ = false;
};
