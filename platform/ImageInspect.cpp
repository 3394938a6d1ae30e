/*
 * Recognises a picture's format from its leading bytes, sends the data to that format's walker,
 * and later builds the bytes the decoder gets. The walker's findings travel in an ImageInspection,
 * which decoderInput() reads back together with the same data, since patch and range offsets refer
 * to it. decoderInput() does not look at the inspection's refusal, so callers check that first.
 * The one state shared between calls is the counter of remade files.
 */
#include "ImageInspect.h"

#include <atomic>
#include <cctype>
#include <cstring>

#include "inspect/Formats.h"
#include "inspect/TiffDirectory.h"

namespace mv {
namespace {

// No two of these signatures can match the same data, so the order of the tests does not matter.
// Lengths are given explicitly because several signatures contain zero bytes.
ImageFormat formatOf(const inspect::Bytes& b) {
  if (b.startsWith(0, "\x89PNG\r\n\x1a\n", 8)) return ImageFormat::Png;
  if (b.startsWith(0, "BM", 2)) return ImageFormat::Bmp;
  if (b.startsWith(0, "\xFF\xD8\xFF", 3)) return ImageFormat::Jpeg;
  // "P6" and a newline passes; "P7" (PAM) falls through to Unknown.
  if (b.n >= 3 && b.d[0] == 'P' && b.d[1] >= '1' && b.d[1] <= '6' && std::isspace(b.d[2])) return ImageFormat::Pnm;
  if (b.startsWith(0, "II*\0", 4) || b.startsWith(0, "MM\0*", 4) || b.startsWith(0, "II+\0", 4) ||
      b.startsWith(0, "MM\0+", 4))
    return ImageFormat::Tiff;
  if (b.startsWith(0, "\x76\x2f\x31\x01", 4)) return ImageFormat::Exr;
  if (b.startsWith(0, "\0\0\0\x0cjP  \r\n\x87\n", 12) || b.startsWith(0, "\xFF\x4F\xFF\x51", 4))  // JP2, raw codestream
    return ImageFormat::Jp2;
  return ImageFormat::Unknown;
}

QByteArray patched(const QByteArray& data, const ImageInspection& inspection);

std::atomic<std::uint64_t> s_remade{0};

}  // namespace

ImageInspection inspectImage(const QByteArray& data) {
  const inspect::Bytes b{reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size())};
  ImageInspection r;
  r.format = formatOf(b);
  // OpenCV tries DICOM ("DICM" after a 128-byte preamble) before its JPEG 2000
  // and OpenEXR decoders: such data must not reach it under their signatures.
  const bool dicom = b.startsWith(128, "DICM", 4);
  // A TIFF with "DICM" at byte 128 still goes to its walker; only JPEG 2000 and OpenEXR are turned
  // away for it.
  if (r.format == ImageFormat::Unknown || (dicom && (r.format == ImageFormat::Jp2 || r.format == ImageFormat::Exr))) {
    r.format = ImageFormat::Unknown;
    r.refusal = inspect::notSupported();
    return r;
  }
  switch (r.format) {
    case ImageFormat::Png: inspect::inspectPng(b, r); break;
    case ImageFormat::Bmp: inspect::inspectBmp(b, r); break;
    case ImageFormat::Jpeg: inspect::inspectJpeg(b, r); break;
    case ImageFormat::Pnm: inspect::inspectPnm(b, r); break;
    case ImageFormat::Tiff: inspect::inspectTiff(b, r); break;
    case ImageFormat::Exr: inspect::inspectExr(b, r); break;
    case ImageFormat::Jp2: inspect::inspectJp2(b, r); break;
    case ImageFormat::Unknown: break;
  }
  return r;
}

int inspectOrientation(const QByteArray& data) {
  const inspect::Bytes b{reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size())};
  ImageInspection r;
  switch (formatOf(b)) {
    case ImageFormat::Tiff: return inspect::tiffStructureOrientation(b, true);
    // The whole walker runs into a throwaway result: a refusal it sets is dropped and the
    // orientation is still returned.
    case ImageFormat::Jpeg: inspect::inspectJpeg(b, r); return r.orientation;
    case ImageFormat::Png: inspect::inspectPng(b, r); return r.orientation;
    default: return 1;  // no other format of the open list has one
  }
}

DecoderInput decoderInput(const QByteArray& data, const ImageInspection& inspection, std::uint64_t budget) {
  DecoderInput in;
  if (inspection.tiffRemake) {
    // Counted before the work, so a remake that ends in a refusal counts too.
    ++s_remade;
    const inspect::Bytes b{reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size())};
    inspect::TiffRemake made = inspect::tiffRemade(b, *inspection.tiffRemake, budget);
    // Tested before emptiness, so that a result over budget is reported as too large and not as
    // damaged.
    if (made.overBudget)
      in.refusal = QStringLiteral("The picture is too large.");
    else if (made.bytes.isEmpty())
      in.refusal = inspect::damaged();
    in.bytes = std::move(made.bytes);
    in.dataLost = made.lost;
    return in;
  }
  in.bytes = inspection.replacement.isEmpty() ? patched(data, inspection) : inspection.replacement;
  return in;
}

std::uint64_t filesRemadeSoFar() { return s_remade.load(); }

namespace {

// The file as the inspection's patches, ranges and tail make it.
QByteArray patched(const QByteArray& data, const ImageInspection& inspection) {
  if (inspection.patches.empty() && inspection.keep.empty() && inspection.tail.isEmpty()) return data;
  QByteArray copy = data;
  const std::size_t size = std::size_t(data.size());
  // Patches go in before ranges are cut, while file offsets still hold. One that would run past
  // the end is skipped whole.
  for (const ImageInspection::Patch& p : inspection.patches)
    if (p.offset <= size && std::size_t(p.bytes.size()) <= size - p.offset)
      std::memcpy(copy.data() + p.offset, p.bytes.constData(), std::size_t(p.bytes.size()));
  QByteArray out;
  if (inspection.keep.empty()) {
    out = copy;
  } else {
    // Ranges are joined in list order: 0 to 100 and 150 to 200 give 150 bytes, before the tail.
    for (const ImageInspection::Range& range : inspection.keep)
      if (range.begin <= range.end && range.end <= size)
        out.append(copy.constData() + range.begin, qsizetype(range.end - range.begin));
  }
  out.append(inspection.tail);
  return out;
}

}  // namespace

}  // namespace mv
