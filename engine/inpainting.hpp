// The engine's typed front door: the dispatcher over element type and channel
// count, the typed entries, and the first-pass image cache they all share.
#ifndef MORVANE_ENGINE_INPAINTING_HPP
#define MORVANE_ENGINE_INPAINTING_HPP

#include <opencv2/core.hpp>

#include "KVEngineInterface.h"

namespace retouch {

// The reduction bound every typed entry hands to its driver: x bounds the
// longer side of the work image, y the shorter one; a picture those leave
// with more than twice x * y pixels is reduced to x * x pixels instead.
constexpr int kReductionLongSide = 640;
constexpr int kReductionShortSide = 480;

// Checks the mask against the source, then runs the typed entry selected by
// src.type() (28 codes: depths 0..6 with 1..4 channels). Errors leave as
// cv::Exception with function name "inpaint"; results and progress leave only
// through callback; dst always ends empty after a normal return. One pass runs
// at a time in the whole process; a call made from inside a pass (for example
// from the callback) raises.
void inpaint(const cv::Mat& src, const cv::Mat& mask, cv::Mat& dst, int algorithmType,
             inpaintParameter* parameter, InpaintProgressCallback callback);

// One typed entry per source type: creates dst with the source's size and type,
// refuses algorithm types other than 0, runs shiftMapInpaint<T, cn> with the
// reduction bound and releases dst. Called only by the dispatcher above.
template <typename T, unsigned int cn>
void inpaint(const cv::Mat& src, const cv::Mat& mask, cv::Mat& dst, int algorithmType,
             inpaintParameter* parameter, InpaintProgressCallback callback);

// Refuses every algorithm type but 0, the shift-map algorithm: -213 with
// "Unsupported algorithm type (=%d)", raised as the typed entries' own
// refusal (function "inpaint", this source).
void requireShiftMapAlgorithm(int algorithmType);

// The first-pass image cache. Written only by a first pass whose analysis
// completed, together with the nearest-neighbour cache of the offset search;
// read by every normal pass. The trailing fields record what the cache was
// made from, so that a normal pass can refuse a cache that does not fit it.
struct ImageTransformInfo {
    cv::Mat workImage;       // the source reduced by workScale, in the source's type
    cv::Mat workImageFloat;  // workImage as 32-bit float, same channel count
    float workScale = 0.0f;  // reduction factor, at least 1 once stored
    cv::Size sourceSize;     // full-resolution size of the analysed source
    int sourceType = -1;     // its type code
    cv::Size workSize;       // size of workImage
};

extern ImageTransformInfo onlyImageTransformInfo;

// True while the calling thread runs an engine pass (inside the dispatcher).
bool insideEnginePass();

}  // namespace retouch

#endif
