#pragma once
// What one of the reader's own decoders (JPEG, JPEG 2000) gives back: the
// samples in the layout imgcodecs decodes to, or the reason there are none.

#include <QString>
#include <opencv2/core.hpp>

namespace mv {

struct DecodedPicture {
  cv::Mat picture;        // grey, grey+alpha, BGR or BGRA; empty when there is no picture
  bool dataLost = false;  // the decoder met damaged data and filled in what it could not read
  QString refusal;        // why there is no picture
};

}  // namespace mv
