#pragma once
// The walker of each format of the open list: each fills in what it finds of
// the file (see ImageInspect.h).

#include <QString>

#include "../ImageInspect.h"
#include "Bytes.h"

namespace mv::inspect {

inline QString damaged() { return QStringLiteral("The file is damaged."); }
inline QString notSupported() { return QStringLiteral("The file is not a picture of a supported format."); }

void inspectPng(const Bytes& b, ImageInspection& r);
void inspectBmp(const Bytes& b, ImageInspection& r);
void inspectJpeg(const Bytes& b, ImageInspection& r);
void inspectPnm(const Bytes& b, ImageInspection& r);
void inspectTiff(const Bytes& b, ImageInspection& r);
void inspectExr(const Bytes& b, ImageInspection& r);
void inspectJp2(const Bytes& b, ImageInspection& r);

// The orientation (1..8) in the first directory of a TIFF structure: the
// body of an EXIF block (classic TIFF), or a TIFF file (BigTIFF too, with
// allowBig); 1 when there is none.
int tiffStructureOrientation(const Bytes& b, bool allowBig = false);

}  // namespace mv::inspect
