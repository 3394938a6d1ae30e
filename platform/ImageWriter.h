#pragma once
// Writing bitmaps to picture files: BMP, PNG, JPEG (highest quality) and
// uncompressed TIFF through OpenCV's imgcodecs, GIF through giflib with a
// 256-colour palette made from the picture.
//
// The file is encoded in memory, written to a temporary file in the target's
// folder and renamed into place only when everything succeeded: a failed save
// leaves no partial file and the old file (if any) untouched. Rows are written
// as they are in the bitmap (top row first); alpha is un-premultiplied, and
// kept by PNG and TIFF only.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "Bitmap.h"

namespace mv {

enum class ImageWriteType { Bmp, Png, Jpeg, Gif, Tiff };

// The encoder for a file extension, compared lower-cased: "jpg", "jpeg" and
// "jpe" are JPEG, "tif" and "tiff" TIFF. Anything else (or no extension) is
// unknown: *known is set false and PNG is answered.
ImageWriteType imageWriteTypeForExtension(const QString& extension, bool* known = nullptr);
// The short extension of a type ("bmp", "png", "jpg", "gif", "tif").
QString extensionForImageWriteType(ImageWriteType type);

// Encodes the bitmap; an empty array (and the reason) on failure.
QByteArray encodeImage(const Bitmap& bitmap, ImageWriteType type, QString* error = nullptr);

// Encodes by the path's extension and writes the file (temporary file, then
// rename). An unknown extension is written as PNG after the console line
// "Error: unknown filetype!". False, with the reason, when nothing was written.
bool writeImageFile(const Bitmap& bitmap, const QString& path, QString* error = nullptr);

// A palette of at most 256 colours for the pixels (R G B, 3 bytes each,
// count pixels), by median cut over the picture's colours; a picture of
// at most maxColours distinct colours gets exactly those. Deterministic.
struct Palette {
  std::vector<uint8_t> rgb;  // 3 bytes per entry
  int size() const { return int(rgb.size() / 3); }
};
Palette quantisePalette(const uint8_t* rgb, std::size_t count, int maxColours = 256);

}  // namespace mv
