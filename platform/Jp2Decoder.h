#pragma once
// JPEG 2000: JP2 files and raw codestreams. imgcodecs decodes them through
// OpenJPEG, but hands over samples of fewer bits than its 8- or 16-bit words
// as they are (10- and 12-bit pictures would show almost black) and refuses
// grey with alpha; those are put right here, the second through OpenJPEG's
// own interface.

#include <QByteArray>

#include "DecodedPicture.h"

namespace mv {

// Grey, grey+alpha, BGR or BGRA; samples of 8 bits, or of 16 when the
// codestream's components have 16 or more bits.
DecodedPicture decodeJpeg2000(const QByteArray& data);

}  // namespace mv
