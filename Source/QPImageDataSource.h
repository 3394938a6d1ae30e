#pragma once
// The model of one picture being edited: the picture (main bitmap), the marks
// (mask bitmap of the same size), an optional overlay bitmap for tools, and
// the mask and selection rectangles that record where marks were made.
//
// Rows are kept top first, as the picture shows: a file is decoded upright and
// not flipped, and canvas coordinates are bitmap coordinates.
//
// Snapshots (for undo) use a lossless encoding of our own, restored bit for
// bit; data that does not decode, or holds a bitmap of another size, changes nothing.

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "Bitmap.h"
#include "Geometry.h"
#include "UndoSink.h"

class QPainter;
class QKeyEvent;
class QMouseEvent;

// Something that draws over the picture and takes events before the tools.
class QPEditor {
 public:
  virtual ~QPEditor() = default;
  virtual bool handleMouseDown(QMouseEvent* event) = 0;
  virtual bool handleMouseUp(QMouseEvent* event) = 0;
  virtual bool handleMouseDragged(QMouseEvent* event) = 0;
  virtual bool handleKeyDown(QKeyEvent* event) = 0;
  virtual void renderToContext(QPainter& context, const mv::Rect& frame) = 0;
};

class QPImageDataSource : public QObject {
  Q_OBJECT
 public:
  // An empty model of that size (fractions truncated): transparent picture, no marks.
  explicit QPImageDataSource(QSizeF size, QObject* parent = nullptr);
  ~QPImageDataSource() override;

  // The picture in a file, or null when it cannot be decoded (reason in *error).
  static std::unique_ptr<QPImageDataSource> fromFile(const QString& path, QString* error = nullptr);
  // A model holding a copy of the bitmap, or null for no bitmap.
  static std::unique_ptr<QPImageDataSource> fromBitmap(const mv::Bitmap* bitmap);
  // A model that takes over the bitmaps' pixels without copying them (for
  // pictures decoded or made on another thread). mask must have main's size;
  // a null mask gives a model without marks, for a canvas that only shows the
  // picture. Null for a null main bitmap or a mask of another size.
  static std::unique_ptr<QPImageDataSource> adoptBitmaps(mv::Bitmap&& main, mv::Bitmap&& mask);
  // The picture on the clipboard; throws mv::ProgrammingError when there is none.
  static std::unique_ptr<QPImageDataSource> fromPasteboard();

  // Draws main, mask and overlay bitmaps at (0, 0) (source over, no
  // interpolation; the overlay in place of the bitmap it stands in for, if
  // any), then the editors, top first. frame is the area being redrawn.
  void renderToContext(QPainter& context, const mv::Rect& frame);

  // Snapshots: none when the bitmap is absent.
  mv::ImageData copyMainImageData() const;
  mv::ImageData copyMaskImageData() const;
  // Restore from a snapshot; none, undecodable data or another size change
  // nothing. Return whether the bitmap was restored.
  bool restoreMainImageFromData(const mv::ImageData& data);
  bool restoreMaskImageFromData(const mv::ImageData& data);
  // The overlay grows to the union of its area and the snapshot's.
  bool restoreBufferImageFromData(const mv::ImageData& data);

  // Encoding used by the snapshots (exposed for tests and other snapshot users).
  static QByteArray encodeSnapshot(const mv::Bitmap& bitmap);
  static std::optional<mv::Bitmap> decodeSnapshot(const QByteArray& data);
  // Whether the data is a whole snapshot of a bitmap of that size, checked
  // without decoding it (nothing is allocated): what the restore functions
  // above accept.
  static bool snapshotRestores(const QByteArray& data, QSize size);

  void resetSelectionRect();
  // Grows the mask rectangle by r (clipped to the picture) and returns the new
  // selection rectangle: the mask rectangle grown by 50 on every side, clipped.
  mv::Rect addRectToSelectionRect(const mv::Rect& r);
  mv::Rect selectionRect() const { return selectionRect_; }
  mv::Rect maskRect() const { return maskRect_; }
  void setSelectionRect(const mv::Rect& selection, const mv::Rect& mask);
  // Shrinks both rectangles to the marks actually present in the mask rectangle.
  void recalculateSelectionRect();
  mv::Rect pictureRect() const { return {0, 0, size_.width(), size_.height()}; }

  // Crops by the selection (main, mask) or the mask rectangle (mask); none for
  // a rectangle of size (0, 0), the bitmap itself for the picture's size.
  std::optional<mv::Bitmap> getMainImageFromSelection() const;
  std::optional<mv::Bitmap> getMaskImageFromSelection() const;
  std::optional<mv::Bitmap> getMaskFromMaskRect() const;

  std::vector<QPEditor*> editors() const { return editors_; }
  void pushEditor(QPEditor* editor);    // throws mv::ProgrammingError when already there
  void removeEditor(QPEditor* editor);  // throws mv::ProgrammingError when not there

  void createThumbnail();
  void updateThumbnailMask();
  void resizeToSize(QSizeF newSize, bool scaleImage);

  QSizeF size() const { return size_; }
  QSizeF thumbnailSize() const { return thumbnailSize_; }
  mv::Bitmap& mainImage() { return mainImage_; }
  const mv::Bitmap& mainImage() const { return mainImage_; }
  mv::Bitmap& maskImage() { return maskImage_; }
  const mv::Bitmap& maskImage() const { return maskImage_; }
  void setMaskImage(const mv::Bitmap& mask) { maskImage_ = mask; }
  // The overlay, or null while there is none.
  mv::Bitmap* bufferImage() { return bufferImage_ ? &*bufferImage_ : nullptr; }
  const mv::Bitmap* bufferImage() const { return bufferImage_ ? &*bufferImage_ : nullptr; }
  // Creates the overlay at the picture's size when there is none, and returns it.
  mv::Bitmap& ensureBufferImage();
  // A tool that keeps a whole copy of the main or the mask bitmap in the
  // overlay (the airbrush: the bitmap plus its spray so far) names that bitmap
  // here; the overlay is then drawn in its place rather than over everything,
  // so the screen shows what the tool will commit, each mark once. Null (the
  // default) draws the overlay over main and mask; a bitmap that is neither
  // counts as null.
  void setBufferImageStandsInFor(const mv::Bitmap* bitmap) { bufferStandsInFor_ = bitmap; }
  const mv::Bitmap* bufferImageStandsInFor() const { return bufferStandsInFor_; }
  const mv::Bitmap* thumbnailImage() const { return thumbnailImage_ ? &*thumbnailImage_ : nullptr; }
  const mv::Bitmap* thumbnailMaskImage() const { return thumbnailMaskImage_ ? &*thumbnailMaskImage_ : nullptr; }

 private:
  // Replaces target by the snapshot when it decodes to a bitmap of target's size.
  static bool restoreSameSize(mv::Bitmap& target, const mv::ImageData& data);
  std::optional<mv::Bitmap> cropTo(const mv::Bitmap& source, const mv::Rect& r) const;

  mv::Bitmap mainImage_;
  std::optional<mv::Bitmap> bufferImage_;
  mv::Bitmap maskImage_;
  std::optional<mv::Bitmap> thumbnailImage_;
  std::optional<mv::Bitmap> thumbnailMaskImage_;
  QSizeF size_;
  QSizeF thumbnailSize_;
  std::vector<QPEditor*> editors_;
  mv::Rect maskRect_;
  mv::Rect selectionRect_;
  mv::Rect savedRect_;
  mv::Rect savedMaskRect_;
  const mv::Bitmap* bufferStandsInFor_ = nullptr;
};
