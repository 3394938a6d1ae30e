/*
 * Tracks which part of a document is visible as zoom, frame and document size change. The visible
 * size is the frame size divided by the scale factor, and each change of position passes through
 * constrainScrollPoint, which limits or centres each axis separately.
 */
#include "QPClipGeometry.h"

#include <algorithm>
#include <cmath>

namespace {
double constrainAxis(double proposed, double document, double visible) {
  double v;
  if (visible > document) {
    // A document of 100 in a view of 160 gives -30, an equal margin on both sides.
    v = (document - visible) / 2;  // centred: a negative origin
  } else {
    // With a document of 500 and 200 visible, 350 becomes 300 and -20 becomes 0.
    v = std::min(proposed, document - visible);
    v = std::max(v, 0.0);
  }
  return std::round(v);  // halves away from zero
}
}  // namespace

QPointF QPClipGeometry::constrainScrollPoint(QPointF p) const {
  return {constrainAxis(p.x(), documentSize.width(), boundsSize.width()),
          constrainAxis(p.y(), documentSize.height(), boundsSize.height())};
}

void QPClipGeometry::setScaleFactor(double f) {
  // Zero, negative, NaN and infinite factors leave everything as it was, which keeps the divisions
  // by the factor valid.
  if (f == scaleFactor || !(f > 0) || !std::isfinite(f)) return;
  scaleFactor = f;
  const QSizeF newSize(frameSize.width() / f, frameSize.height() / f);
  // Keeps the centre in place: origin 100 and size 200 at twice the zoom become 150 and 100, both
  // centred on 200, unless the limits then move it.
  const QPointF newOrigin(boundsOrigin.x() + (boundsSize.width() - newSize.width()) / 2,
                          boundsOrigin.y() + (boundsSize.height() - newSize.height()) / 2);
  boundsSize = newSize;
  boundsOrigin = newOrigin;
  boundsOrigin = constrainScrollPoint(boundsOrigin);
}

void QPClipGeometry::setScaleFactorAtPoint(double f, QPointF p) {
  setScaleFactor(f);
  // Needs the size the new factor produced. If the factor was rejected, the view still centres on
  // p at the old zoom.
  boundsOrigin = constrainScrollPoint(QPointF(p.x() - boundsSize.width() / 2, p.y() - boundsSize.height() / 2));
}

void QPClipGeometry::setFrameSize(QSizeF size) {
  frameSize = size;
  boundsSize = QSizeF(size.width() / scaleFactor, size.height() / scaleFactor);
  reconstrain();
}

void QPClipGeometry::setDocumentSize(QSizeF size) {
  documentSize = size;
  reconstrain();
}

void QPClipGeometry::scrollToPoint(QPointF p) { boundsOrigin = constrainScrollPoint(p); }

void QPClipGeometry::reconstrain() { boundsOrigin = constrainScrollPoint(boundsOrigin); }
