/*
 * Holds an open picture as bitmaps: the main image, a mask over it, an optional overlay buffer and
 * thumbnails, and draws them with the pushed editors into a painter. Factories build a model from
 * a file, a bitmap or the clipboard, or by taking over finished bitmaps. Snapshots run-length
 * encode a bitmap into bytes; restoring checks the header and then walks the packets back into
 * pixels. The mask rectangle tracks where marks may lie, and the selection rectangle is that area
 * with a margin of 50 pixels, cut at the picture's edges. The crop methods read the bitmaps
 * through these two rectangles.
 */
#include "QPImageDataSource.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "BitmapContext.h"
#include "ImageFile.h"
#include "KVToolboxController.h"
#include "ProgrammingError.h"
#include "QPImageTools.h"

namespace {
const char* const kFile = "Source/QPImageDataSource";

// Snapshot layout: "MVBM", version 1, width and height (u32, little endian),
// then packets over 32-bit pixels: a control byte c < 128 is followed by c + 1
// literal pixels, c >= 128 by one pixel repeated c - 126 times (2..129).
constexpr char kMagic[4] = {'M', 'V', 'B', 'M'};
constexpr uint8_t kVersion = 1;
// Four magic bytes, one version byte and two sizes of four bytes: 4 + 1 + 4 + 4 = 13. The first
// packet starts at this offset, so the encoder and both readers depend on it.
constexpr int kHeaderSize = 13;

// Shifting byte by byte fixes the order whatever the host's own is: 300 is written as 44, 1, 0, 0.
// getU32 must stay its exact inverse.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
uint32_t getU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
}  // namespace

QPImageDataSource::QPImageDataSource(QSizeF size, QObject* parent) : QObject(parent) {
  resetSelectionRect();
  size_ = size;
  mainImage_ = QPImageTools::initImageRep(size.width(), size.height());
  maskImage_ = QPImageTools::initImageRep(size.width(), size.height());
  mv::BitmapContext ctx(mainImage_);
  // Copy compositing replaces the pixels, so a background with alpha 0 is stored with its own
  // value instead of being blended away.
  ctx.setCompositing(mv::Compositing::Copy);
  ctx.fillRect(mv::Rect(0, 0, mainImage_.width(), mainImage_.height()),
               KVToolboxController::sharedToolboxController().backgroundColor());
}

QPImageDataSource::~QPImageDataSource() = default;

std::unique_ptr<QPImageDataSource> QPImageDataSource::fromFile(const QString& path, QString* error) {
  std::optional<mv::Bitmap> decoded = mv::readImageFile(path, error);
  // A file that cannot be decoded gives a null pointer, not an exception; the error text is left
  // to the reader.
  if (!decoded || decoded->isNull()) return nullptr;
  auto model = std::make_unique<QPImageDataSource>(QSizeF(decoded->width(), decoded->height()));
  // Rows stay top first: no flip.
  QPImageTools::drawToImage(model->mainImage_, *decoded, false);
  return model;
}

std::unique_ptr<QPImageDataSource> QPImageDataSource::fromBitmap(const mv::Bitmap* bitmap) {
  if (!bitmap) return nullptr;
  auto model = std::make_unique<QPImageDataSource>(QSizeF(bitmap->width(), bitmap->height()));
  QPImageTools::drawToImage(model->mainImage_, *bitmap, false);
  return model;
}

std::unique_ptr<QPImageDataSource> QPImageDataSource::adoptBitmaps(mv::Bitmap&& main, mv::Bitmap&& mask) {
  // Both checks come before any move, so on refusal the caller's bitmaps are untouched. A null
  // mask is accepted, and drawPart then skips it.
  if (main.isNull() || (!mask.isNull() && mask.size() != main.size())) return nullptr;
  // The bitmaps the constructor makes are replaced below, so it is asked for an empty size. The
  // new size must be read from main before main is moved away.
  auto model = std::make_unique<QPImageDataSource>(QSizeF(0, 0));
  model->size_ = QSizeF(main.width(), main.height());
  model->mainImage_ = std::move(main);
  model->maskImage_ = std::move(mask);
  return model;
}

std::unique_ptr<QPImageDataSource> QPImageDataSource::fromPasteboard() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  const QImage image = clipboard ? clipboard->image() : QImage();
  // Having no clipboard at all counts as having no image on it. Unlike the other factories this
  // one throws, so callers have to check for an image first.
  if (image.isNull())
    throw mv::ProgrammingError("We can't initialize with a pasteboard without an image on it!", "initWithPasteboard",
                               kFile);
  const mv::Bitmap bitmap = mv::Bitmap::fromQImage(image);
  return fromBitmap(&bitmap);
}

namespace {
// Draws the part of a bitmap that the frame touches, whole pixels, at the bitmap's own position.
void drawPart(QPainter& context, const mv::Bitmap& b, const mv::Rect& frame) {
  if (b.isNull()) return;
  // Grows the frame to whole pixels with at least one to spare on every side. A frame at x 10.5
  // with width 4.2 ends at 14.7, and the part runs from 9 to 17. The extra 3 makes up for what the
  // rounded-down, shifted origin takes from the right side.
  const mv::Rect wanted(std::floor(frame.x) - 1, std::floor(frame.y) - 1, std::ceil(frame.width) + 3,
                        std::ceil(frame.height) + 3);
  // An empty frame means the whole bitmap, not nothing.
  const mv::Rect part = frame.isEmpty() ? mv::Rect(0, 0, b.width(), b.height())
                                        : mv::Rect::intersectionOf(wanted, mv::Rect(0, 0, b.width(), b.height()));
  if (part.isEmpty()) return;
  // Source and target are the same rectangle, so the bitmap is not scaled here; zoom comes only
  // from the painter's own transform.
  context.drawImage(part.toQRectF(), b.view(), part.toQRectF());
}
}  // namespace

void QPImageDataSource::renderToContext(QPainter& context, const mv::Rect& frame) {
  context.save();
  context.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const mv::Bitmap* overlay = bufferImage_ ? &*bufferImage_ : nullptr;
  const bool overlayForMain = overlay && bufferStandsInFor_ == &mainImage_;
  const bool overlayForMask = overlay && bufferStandsInFor_ == &maskImage_;
  drawPart(context, overlayForMain ? *overlay : mainImage_, frame);
  drawPart(context, overlayForMask ? *overlay : maskImage_, frame);
  if (overlay && !overlayForMain && !overlayForMask) drawPart(context, *overlay, frame);
  // The newest editor is at the front of the list and is drawn first, so older ones end up above
  // it.
  for (QPEditor* editor : editors_) {
    if (!editor) throw mv::ProgrammingError("We have an editor that isn't an editor...?", "renderToContext", kFile);
    editor->renderToContext(context, frame);
  }
  context.restore();
}

QByteArray QPImageDataSource::encodeSnapshot(const mv::Bitmap& bitmap) {
  std::vector<uint8_t> out;
  const std::size_t count = std::size_t(bitmap.width()) * std::size_t(bitmap.height());
  out.reserve(kHeaderSize + count / 8 + 64);
  out.insert(out.end(), kMagic, kMagic + 4);
  out.push_back(kVersion);
  putU32(out, uint32_t(bitmap.width()));
  putU32(out, uint32_t(bitmap.height()));
  // The pixels are read as one continuous array, so a run may carry on from the end of one row
  // into the next.
  const auto* px = reinterpret_cast<const uint32_t*>(bitmap.bytes());
  std::size_t i = 0;
  while (i < count) {
    std::size_t run = 1;
    while (i + run < count && run < 129 && px[i + run] == px[i]) ++run;
    if (run >= 2) {
      // Run lengths 2 to 129 map to control bytes 128 to 255. A run of 300 equal pixels becomes
      // runs of 129, 129 and 42, with controls 255, 255 and 168, in 15 bytes.
      out.push_back(uint8_t(run + 126));
      const auto* b = reinterpret_cast<const uint8_t*>(px + i);
      out.insert(out.end(), b, b + 4);
      i += run;
      continue;
    }
    // Literal pixels up to the next run of two equal ones.
    std::size_t lit = 1;
    while (i + lit < count && lit < 128 && !(i + lit + 1 < count && px[i + lit] == px[i + lit + 1])) ++lit;
    // The pixel at i is known to differ from its successor or to be the last, so the count starts
    // at 1. For pixels A B C C the scan stops at 2, giving control 1 with A and B, then a run
    // packet for the two Cs.
    out.push_back(uint8_t(lit - 1));
    const auto* b = reinterpret_cast<const uint8_t*>(px + i);
    out.insert(out.end(), b, b + 4 * lit);
    i += lit;
  }
  return QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size()));
}

namespace {

// The size a snapshot's header gives, or none for data that is no snapshot
// (wrong magic or version, too short, or larger than a picture may be).
std::optional<QSize> headerSize(const QByteArray& data) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
  const std::size_t n = std::size_t(data.size());
  // The length is tested first, because the magic, version and size fields are read straight from
  // the data.
  if (n < std::size_t(kHeaderSize) || std::memcmp(p, kMagic, 4) != 0 || p[4] != kVersion) return std::nullopt;
  const uint32_t w = getU32(p + 5), h = getU32(p + 9);
  // Limiting each side first keeps the product within 64 bits and makes the later casts to int
  // lossless.
  if (w > uint32_t(mv::kMaxImageSide) || h > uint32_t(mv::kMaxImageSide) ||
      (long long)w * (long long)h > mv::kMaxImagePixels)
    return std::nullopt;
  const std::size_t count = std::size_t(w) * std::size_t(h);
  // Every packet of at most 129 pixels takes at least 5 bytes: reject short data before any walk.
  if ((n - kHeaderSize) < (count + 128) / 129 * 5 && count > 0) return std::nullopt;
  return QSize(int(w), int(h));
}

// Walks the packets after the header of a snapshot of count pixels; with dst,
// writes the pixels there. False when the packets do not make exactly count
// pixels (dst may then be partly written).
bool walkPackets(const QByteArray& data, std::size_t count, uint8_t* dst) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
  const std::size_t n = std::size_t(data.size());
  std::size_t pos = kHeaderSize, filled = 0;
  while (pos < n) {
    const uint8_t c = p[pos++];
    if (c < 128) {
      const std::size_t lit = std::size_t(c) + 1;
      // Both bounds are tested before the copy: the packet may neither overfill the picture nor
      // read past the data. Since pos never exceeds n, the subtraction cannot wrap around.
      if (filled + lit > count || n - pos < 4 * lit) return false;
      if (dst) std::memcpy(dst + 4 * filled, p + pos, 4 * lit);
      pos += 4 * lit;
      filled += lit;
    } else {
      const std::size_t run = std::size_t(c) - 126;
      if (filled + run > count || n - pos < 4) return false;
      if (dst) {
        uint32_t value;
        // Packets start at any byte offset, so the pixel is copied out rather than read through a
        // 32-bit pointer.
        std::memcpy(&value, p + pos, 4);
        uint32_t* runStart = reinterpret_cast<uint32_t*>(dst) + filled;
        std::fill(runStart, runStart + run, value);
      }
      pos += 4;
      filled += run;
    }
  }
  // Data that ends early fails here; data with too many pixels has already failed inside the loop.
  return filled == count;
}

std::size_t pixelCount(QSize size) { return std::size_t(size.width()) * std::size_t(size.height()); }

}  // namespace

std::optional<mv::Bitmap> QPImageDataSource::decodeSnapshot(const QByteArray& data) {
  const std::optional<QSize> size = headerSize(data);
  if (!size) return std::nullopt;
  mv::Bitmap out{size->width(), size->height()};
  if (!walkPackets(data, pixelCount(*size), out.bytes())) return std::nullopt;
  return out;
}

bool QPImageDataSource::snapshotRestores(const QByteArray& data, QSize size) {
  const std::optional<QSize> header = headerSize(data);
  // The null destination turns the walk into a check that writes nothing.
  return header && *header == size && walkPackets(data, pixelCount(size), nullptr);
}

mv::ImageData QPImageDataSource::copyMainImageData() const { return encodeSnapshot(mainImage_); }
mv::ImageData QPImageDataSource::copyMaskImageData() const { return encodeSnapshot(maskImage_); }

bool QPImageDataSource::restoreSameSize(mv::Bitmap& target, const mv::ImageData& data) {
  // Checked first, then decoded into the bitmap itself: no second picture-sized
  // buffer to allocate, fault in and free, and nothing written unless it all fits.
  if (!data || !snapshotRestores(*data, target.size())) return false;
  return walkPackets(*data, pixelCount(target.size()), target.bytes());
}

bool QPImageDataSource::restoreMainImageFromData(const mv::ImageData& data) { return restoreSameSize(mainImage_, data); }
bool QPImageDataSource::restoreMaskImageFromData(const mv::ImageData& data) { return restoreSameSize(maskImage_, data); }

bool QPImageDataSource::restoreBufferImageFromData(const mv::ImageData& data) {
  if (!data) return false;
  auto decoded = decodeSnapshot(*data);
  if (!decoded) return false;
  const mv::Rect bufferArea =
      bufferImage_ ? mv::Rect(0, 0, bufferImage_->width(), bufferImage_->height()) : mv::Rect::zero();
  const mv::Rect united = mv::Rect::unionOf(bufferArea, mv::Rect(0, 0, decoded->width(), decoded->height()));
  // The buffer only ever grows here: one of 100 x 50 and a snapshot of 80 x 60 give 100 x 60.
  // Growing makes a new bitmap and does not carry over the old buffer's pixels; without growth the
  // snapshot is drawn onto the existing buffer.
  if (united != bufferArea) bufferImage_ = QPImageTools::initImageRep(united.width, united.height);
  QPImageTools::drawToImage(*bufferImage_, *decoded, false);
  return true;
}

mv::Bitmap& QPImageDataSource::ensureBufferImage() {
  // An existing buffer is returned whatever its size; only a missing one is made at the picture's
  // size.
  if (!bufferImage_) bufferImage_ = QPImageTools::initImageRep(size_.width(), size_.height());
  return *bufferImage_;
}

void QPImageDataSource::resetSelectionRect() {
  savedRect_ = selectionRect_ = savedMaskRect_ = maskRect_ = mv::Rect::reset();
}

mv::Rect QPImageDataSource::addRectToSelectionRect(const mv::Rect& r) {
  savedMaskRect_ = maskRect_;
  maskRect_ = mv::Rect::intersectionOf(mv::Rect::unionOf(maskRect_, r), pictureRect());
  // In a picture of 200 x 100, a mask rectangle at (20, 30) of 40 x 10 grows to (-30, -20) with
  // 140 x 110, and is cut to (0, 0) with 110 x 90.
  const mv::Rect grown(maskRect_.x - 50, maskRect_.y - 50, maskRect_.width + 100, maskRect_.height + 100);
  selectionRect_ = mv::Rect::intersectionOf(grown, pictureRect());
  return selectionRect_;
}

// Both rectangles are taken as given: they are not clipped to the picture, and the saved ones stay
// as they were.
void QPImageDataSource::setSelectionRect(const mv::Rect& selection, const mv::Rect& mask) {
  selectionRect_ = selection;
  maskRect_ = mask;
}

// Shrinks the mask rectangle to the marks really present, by scanning the mask inside the current
// rectangle. Marks outside it are not found, so it must already enclose them all.
void QPImageDataSource::recalculateSelectionRect() {
  std::optional<mv::Bitmap> marks;
  try {
    marks = getMaskFromMaskRect();
  } catch (const mv::ProgrammingError&) {
    marks.reset();  // a rectangle that cannot be cropped holds no marks we can find
  }
  int firstRow = -1, lastRow = -1, firstCol = -1, lastCol = -1;
  if (marks) {
    for (int y = 0; y < marks->height(); ++y) {
      const uint8_t* p = marks->row(y);
      for (int x = 0; x < marks->width(); ++x, p += 4) {
        // Grey of the mark over black, as one byte.
        const long grey = std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
        if (grey == 0) continue;
        if (firstRow < 0) firstRow = y;
        lastRow = y;
        if (firstCol < 0 || x < firstCol) firstCol = x;
        if (x > lastCol) lastCol = x;
      }
    }
  }
  if (firstRow >= 0 && firstCol >= 0) {
    // Rows and columns count from the crop's corner, so the old origin is added back. Columns 3 to
    // 7 in a rectangle at x 20 give x 23 and width 5.
    const mv::Rect found(firstCol + maskRect_.x, firstRow + maskRect_.y, lastCol - firstCol + 1,
                         lastRow - firstRow + 1);
    maskRect_ = found;
    selectionRect_ = mv::Rect::intersectionOf(
        mv::Rect(found.x - 50, found.y - 50, found.width + 100, found.height + 100), pictureRect());
  } else {
    // With both sides 0, cropTo returns nothing for either rectangle from now on.
    maskRect_ = selectionRect_ = mv::Rect::zero();
  }
}

std::optional<mv::Bitmap> QPImageDataSource::cropTo(const mv::Bitmap& source, const mv::Rect& r) const {
  if (r.width == 0 && r.height == 0) return std::nullopt;
  // A rectangle of the full size is answered with the whole source, without looking at its origin.
  if (r.width == size_.width() && r.height == size_.height()) return source;
  return QPImageTools::cropImage(source, r);
}

std::optional<mv::Bitmap> QPImageDataSource::getMainImageFromSelection() const {
  return cropTo(mainImage_, selectionRect_);
}
std::optional<mv::Bitmap> QPImageDataSource::getMaskImageFromSelection() const {
  return cropTo(maskImage_, selectionRect_);
}
std::optional<mv::Bitmap> QPImageDataSource::getMaskFromMaskRect() const { return cropTo(maskImage_, maskRect_); }

void QPImageDataSource::pushEditor(QPEditor* editor) {
  if (std::find(editors_.begin(), editors_.end(), editor) != editors_.end())
    throw mv::ProgrammingError("Can't an editor that's already on the stack!", "pushEditor:", kFile);
  // The list holds plain pointers and does not own the editors, so an editor has to be removed
  // before it is destroyed.
  editors_.insert(editors_.begin(), editor);
}

void QPImageDataSource::removeEditor(QPEditor* editor) {
  auto it = std::find(editors_.begin(), editors_.end(), editor);
  if (it == editors_.end())
    throw mv::ProgrammingError("Can't remove an editor that isn't on the stack!", "removeEditor:", kFile);
  editors_.erase(it);
}

void QPImageDataSource::createThumbnail() {
  const double w = size_.width(), h = size_.height();
  if (!(w > 0) || !(h > 0)) return;
  // The longer side becomes 400 and the other keeps the proportion: 800 x 600 gives 400 x 300, and
  // 300 x 600 gives 200 x 400. Smaller pictures are enlarged.
  thumbnailSize_ = w >= h ? QSizeF(400, h * 400 / w) : QSizeF(w * 400 / h, 400);
  thumbnailImage_ = QPImageTools::initImageRep(thumbnailSize_.width(), thumbnailSize_.height());
  // The mask's thumbnail is only allocated here; updateThumbnailMask draws it.
  thumbnailMaskImage_ = QPImageTools::initImageRep(thumbnailSize_.width(), thumbnailSize_.height());
  mv::BitmapContext ctx(*thumbnailImage_);
  ctx.setInterpolation(false);
  ctx.drawBitmap(mainImage_, mv::Rect(0, 0, thumbnailSize_.width(), thumbnailSize_.height()));
}

void QPImageDataSource::updateThumbnailMask() {
  // Does nothing until createThumbnail has run, which also sets the size used below.
  if (!thumbnailMaskImage_) return;
  mv::BitmapContext ctx(*thumbnailMaskImage_);
  ctx.setInterpolation(false);
  ctx.drawBitmap(maskImage_, mv::Rect(0, 0, thumbnailSize_.width(), thumbnailSize_.height()));
}

void QPImageDataSource::resizeToSize(QSizeF newSize, bool scaleImage) {
  // The new bitmaps are finished before the members are replaced, because the old main image is
  // still the source of the drawing.
  mv::Bitmap main = QPImageTools::initImageRep(newSize.width(), newSize.height());
  mv::Bitmap mask = QPImageTools::initImageRep(newSize.width(), newSize.height());
  {
    mv::BitmapContext ctx(main);
    if (scaleImage) {
      ctx.setInterpolation(false);
      ctx.drawBitmap(mainImage_, mv::Rect(0, 0, main.width(), main.height()));
    } else {
      // The background is copied in first, then the picture is blended over it at the top left.
      // Added area shows the background, and what lies beyond a smaller size is cut off.
      ctx.setCompositing(mv::Compositing::Copy);
      ctx.fillRect(mv::Rect(0, 0, main.width(), main.height()),
                   KVToolboxController::sharedToolboxController().backgroundColor());
      ctx.setCompositing(mv::Compositing::SourceOver);
      ctx.drawBitmap(mainImage_, QPointF(0, 0));
    }
  }
  mainImage_ = std::move(main);
  // The old mask is not drawn into the new one, so its marks end with the resize in both modes.
  maskImage_ = std::move(mask);
  size_ = newSize;
}
