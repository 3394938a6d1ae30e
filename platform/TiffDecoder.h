#pragma once
// The TIFF kinds OpenCV's decoder does not read, read through libtiff.
//
// OpenCV's TIFF decoder takes samples of 1, 8, 10, 12, 14 and 16 bits, 32-bit
// floats and signed grey, and CMYK at 8 bits only; it gives up on samples of
// 2 to 7 bits and of 9, 11, 13 and 15 (grey, palette, RGB), 16-bit CMYK, half
// floats, 32-bit unsigned integers, signed ones in colour, and 64-bit floats;
// and separate planes of floats reach it only as inspectTiff() makes them
// again (uncompressed, or LZW or deflate without the floating-point
// predictor). Those are read here instead: libtiff decodes the first
// directory's strips or tiles, one at a time, from the bytes in memory, and
// the samples become the 8-bit picture OpenCV would give (grey, grey and
// alpha, BGR or BGRA), ImageMagick's way: n-bit values widened to 0..255 by
// replication, 32-bit unsigned ones through 16 bits, white at zero inverted,
// CMYK multiplied out to RGB; floats clamped to [0, 1] and signed integers
// scaled from 0..2^31 - 1 as OpenCV's own paths do. Alpha stays as the file
// keeps it (the inspection says whether it is premultiplied); orientation is
// left to the caller.

#include <QByteArray>
#include <QString>

#include <cstdint>

#include <opencv2/core.hpp>

namespace mv {

// The fields of a TIFF's first directory that decide who reads it.
struct TiffKind {
  std::uint64_t bits = 1, samples = 1, sampleFormat = 1, photometric = 1, planar = 1, compression = 1,
                predictor = 1, inkSet = 1, extraSamples = 0;
};

enum class TiffReader {
  OpenCv,   // OpenCV's decoder reads it (or refuses it for its own reasons)
  Libtiff,  // decodeTiffThroughLibtiff() reads it
  Refused,  // neither does: *reason names the kind
};

TiffReader tiffReaderFor(const TiffKind& kind, QString* reason);

// The first picture of TIFF `data` whose kind tiffReaderFor() gives to
// libtiff, as 8-bit samples (1 to 4 channels), at most `maxPixels` pixels.
// Empty, with *error set, when it can not be read. *lost is set when strips
// or tiles are missing, short or broken (what they do not hold stays black).
cv::Mat decodeTiffThroughLibtiff(const QByteArray& data, long long maxPixels, bool* lost, QString* error);

}  // namespace mv
