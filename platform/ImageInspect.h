#pragma once
// What a picture file's bytes are, before any decoder sees them.
//
// OpenCV picks its decoder by the data's first bytes, among many more formats
// than the open list (DICOM, WebP, Radiance HDR, Sun raster, PAM, PFM ...), and
// its decoders allocate from header fields before they find out that the file
// cannot hold what the header claims. So every file is walked here first, once,
// by one walker per format: only the signatures of the open list pass; a
// structure that claims more bytes than the file holds (or buffers far beyond
// what its pixels need, or work far beyond what a picture needs) is refused;
// lost data that a decoder would make up is noted for a warning; the EXIF
// orientation is read on the way; and where the decoder would keep or read
// more than the picture needs, the walk says which bytes to hand it instead.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mv {

enum class ImageFormat { Unknown, Png, Bmp, Jpeg, Pnm, Tiff, Exr, Jp2 };

struct ImageInspection {
  ImageFormat format = ImageFormat::Unknown;
  long long width = -1, height = -1;  // as announced; -1 when not known
  QString refusal;                    // set: the file must not be decoded
  bool dataLost = false;              // decodable, but the decoder fills in missing data
  int orientation = 1;                // EXIF orientation, 1..8
  bool alphaPremultiplied = false;    // the decoded colours are already multiplied by alpha
  bool tiffThroughLibtiff = false;    // a TIFF kind OpenCV does not read: TiffDecoder.h reads it

  // How the bytes handed to the decoder differ from the file: bytes replaced
  // (offsets in the file), then only the ranges kept (all when none is
  // given), then bytes appended. Or, when `replacement` is not empty, other
  // bytes altogether: the same picture in a layout the decoder reads rightly,
  // made by the walker from the file (never larger than the file by more
  // than the picture's samples).
  struct Patch {
    std::size_t offset;
    QByteArray bytes;
  };
  struct Range {
    std::size_t begin, end;
  };
  std::vector<Patch> patches;
  std::vector<Range> keep;
  QByteArray tail;
  QByteArray replacement;
};

ImageInspection inspectImage(const QByteArray& data);

// The bytes of `data` to hand to the decoder, as the inspection says.
QByteArray decoderInput(const QByteArray& data, const ImageInspection& inspection);

}  // namespace mv
