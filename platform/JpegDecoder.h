#pragma once
// JPEG through libjpeg with an error manager of our own. imgcodecs prints the
// library's warnings (corrupt data, a file that ends early) and drops them;
// here those that mean lost data mark the picture as damaged. A fatal error ends the decode
// and gives a reason instead of a picture, and the library's memory stays
// within what the picture's header declares.

#include <QByteArray>

#include "DecodedPicture.h"

namespace mv {

// Grey (one component) or BGR (three, or four of CMYK), 8 bits a sample, as
// stored: no EXIF orientation is applied. A picture beyond the reader's size
// limits is refused before anything is decoded.
DecodedPicture decodeJpeg(const QByteArray& data);

}  // namespace mv
