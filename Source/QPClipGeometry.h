#pragma once
// The arithmetic of the zooming scroll view and its centring clip view, kept
// apart from the widgets: the document size, the clip view's frame (screen
// pixels), the scale factor and the visible area ("bounds") in document units.

#include <QPointF>
#include <QSizeF>

struct QPClipGeometry {
  QSizeF documentSize;        // the canvas's size in picture pixels
  QSizeF frameSize;           // the visible area in screen pixels
  double scaleFactor = 1.0;   // screen pixels per picture pixel
  QPointF boundsOrigin;       // top-left of the visible area, document units
  QSizeF boundsSize;          // frameSize / scaleFactor

  // The legal origin for a proposed one: a document narrower (or lower) than
  // the visible area is centred (negative origin); otherwise the origin stays
  // within the document's edges. Rounded to whole units, halves away from zero.
  QPointF constrainScrollPoint(QPointF proposed) const;

  // Zooms to f keeping the visible centre, then constrains. Nothing changes
  // when f is the current factor (or not a positive number).
  void setScaleFactor(double f);
  // Zooms to f, then centres the visible area on document point p.
  void setScaleFactorAtPoint(double f, QPointF p);
  // The visible area changed size: new bounds size, constraint applied again.
  void setFrameSize(QSizeF size);
  void setDocumentSize(QSizeF size);
  // Scrolls to a proposed origin (constrained).
  void scrollToPoint(QPointF p);
  // Applies the constraint to the current origin.
  void reconstrain();
};
