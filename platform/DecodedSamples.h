#pragma once
// Samples that a decoder returns short of what the file means, put right
// before they are reduced to 8 bits (see ImageInspection): PNM samples whose
// maxval is not their type's full range, which OpenCV hands over unscaled (a
// picture of maxval 15 shows white as 15 of 255); and the colour key of a grey
// PNG, which OpenCV ignores (the picture opens opaque).

#include <opencv2/core.hpp>

#include "ImageInspect.h"

namespace mv {

// `decoded` is the decoder's matrix. It may be replaced: scaled samples are
// 8-bit, and grey with a colour key becomes grey and alpha. The work is one
// serial sweep (no OpenCV parallel loop).
void completeDecodedSamples(cv::Mat& decoded, const ImageInspection& inspection);

}  // namespace mv
