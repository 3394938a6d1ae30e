#pragma once
// Reading picture files into bitmaps: JPEG through libjpeg (JpegDecoder.h),
// JPEG 2000 through OpenCV's imgcodecs or OpenJPEG (Jp2Decoder.h), the TIFF
// kinds imgcodecs does not read through libtiff (TiffDecoder.h), and the rest
// through imgcodecs.
//
// Every format of the open list decodes to an upright 8-bit RGBA bitmap, top
// row first: 16-bit samples are reduced to 8 bits, floating-point pictures
// (OpenEXR holds scene-linear light) are clamped to [0, 1] and, for EXR,
// encoded with the sRGB curve; alpha is kept and premultiplied; grey pictures
// become grey RGB; an EXIF orientation tag (JPEG, PNG, TIFF) is applied.
// Nothing a file holds can make reading crash: undecodable, truncated or
// oversized pictures give no bitmap and a reason. Only regular files of at
// most 1 GiB are read; the bytes are walked first (ImageInspect.h), and only
// then handed to a decoder.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "Bitmap.h"

namespace mv {

// The lower-case extensions the open panel and drops accept, in this order.
QStringList openableImageExtensions();
// True when the file's lower-cased extension is in the open list.
bool hasOpenableImageExtension(const QString& path);

// Makes imgcodecs ready (enables OpenEXR). Reading calls it; anyone who uses
// imgcodecs directly (saving, tests) calls it first too.
void configureImageCodecs();

// Largest picture accepted, per side and in pixels.
inline constexpr int kMaxImageSide = 32767;
inline constexpr long long kMaxImagePixels = 1LL << 28;

// A picture that decodes but has lost data on the way (a file cut off, a
// damaged block the decoder filled in) is still returned; *warning then says
// what is missing, and stays empty for an intact file.
std::optional<Bitmap> readImageFile(const QString& path, QString* error = nullptr, QString* warning = nullptr);
std::optional<Bitmap> decodeImageData(const QByteArray& data, QString* error = nullptr, QString* warning = nullptr);

// EXIF orientation (1..8) found in JPEG, PNG or TIFF data; 1 when there is none.
int exifOrientation(const QByteArray& data);

}  // namespace mv
