#pragma once
// What a picture file's bytes are, before any decoder sees them; then the
// bytes to hand the decoder.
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
// The walk allocates nothing in proportion to the picture: what it says must
// be made (a file in another layout) is made by decoderInput(), once the
// caller has checked the announced size against its limits.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace mv {

namespace inspect {
struct TiffLayout;
}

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
  // made by the walker from the file (no larger than the file). Or, when
  // `tiffRemake` is set, the same picture in that layout, made from the file
  // by decoderInput() (never larger than the file by more than the picture's
  // samples).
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
  std::shared_ptr<const inspect::TiffLayout> tiffRemake;

  // What the decoder leaves undone in the samples it returns, done after
  // decoding (DecodedSamples.h). A maxval of 0 or the decoded type's full
  // range: nothing to scale. A grey key of -1: none.
  int sampleMaxval = 0;    // the decoded samples run from 0 to this, not over their type's range
  int greyKey = -1;        // the grey that is transparent (a PNG colour key), at the file's bit depth
  int greyKeyBits = 0;     // that bit depth
};

ImageInspection inspectImage(const QByteArray& data);

// Only the EXIF orientation (1..8, 1 when there is none), without the rest of
// the inspection.
int inspectOrientation(const QByteArray& data);

// The bytes of `data` to hand to the decoder, as the inspection says, made
// in one allocation of at most `budget` bytes. `refusal` set: no bytes (a
// file made again that would take more than the budget, or more than the
// file's data can decode to). `dataLost`: the decoder is handed black where
// the file lacks chunks.
struct DecoderInput {
  QByteArray bytes;
  QString refusal;
  bool dataLost = false;
};
DecoderInput decoderInput(const QByteArray& data, const ImageInspection& inspection, std::uint64_t budget);

// How many files decoderInput() has begun to make again in another layout,
// in this process (for tests: the order of the checks before it).
std::uint64_t filesRemadeSoFar();

}  // namespace mv
