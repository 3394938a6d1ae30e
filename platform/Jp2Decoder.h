#pragma once
// JPEG 2000: JP2 files and raw codestreams. imgcodecs decodes them through
// OpenJPEG, but hands over samples of 9 to 15 bits as they are in 16-bit
// words (10- and 12-bit pictures would show almost black), and refuses grey
// with alpha and samples of fewer than 8 bits. The first are scaled here,
// the others decoded through OpenJPEG's own interface.

#include <QByteArray>

#include "DecodedPicture.h"

namespace mv {

// Grey, grey+alpha, BGR or BGRA; samples of 8 bits, or of 16 when the
// codestream's components have 16 or more bits.
DecodedPicture decodeJpeg2000(const QByteArray& data);

}  // namespace mv
