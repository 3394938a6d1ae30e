// Dominant offsets: the small set of shifts from which a fill copies material.
//
// Shared with the shift-map driver:
// - KDTreeImageInfo and the process-wide onlyKDTreeImageInfo (the
//   nearest-neighbour cache of the last completed first pass) are declared here
//   and defined in dominant_transforms.cpp. Nothing locks it: one engine pass
//   runs at a time.
// - dominantTransforms(image, offsets, 60, 8, knownMask, allowedMask, callback,
//   param) is the call both kinds of pass make. A first pass builds the
//   features, the k-d tree and the field and, only when it completes, replaces
//   onlyKDTreeImageInfo; a cancelled or failed first pass leaves it as it was.
// - A driver that must commit its own image cache together with this one calls
//   buildNearestNeighbourCache() into a local KDTreeImageInfo and, when it
//   returns true, moves it into onlyKDTreeImageInfo beside its own cache.
// - One-channel work images give 12 features; the padding to the tree's 24
//   dimensions happens in here, so drivers hand every work image over as it
//   is.
// - The first pass spreads its work over OpenCV's parallel loop; features,
//   field and offsets are the same for any number of threads. Callbacks are
//   made on the calling thread only.
#ifndef MORVANE_ENGINE_DOMINANT_TRANSFORMS_HPP
#define MORVANE_ENGINE_DOMINANT_TRANSFORMS_HPP

#include "KVEngineInterface.h"

#include <opencv2/core.hpp>

#include <vector>

struct KDTreeImageInfo {
    // Per work pixel, row-major: the row-major index of its match; 0 (the
    // top-left pixel, never a real match) when no candidate qualified.
    std::vector<int> matches;
    // The size of the work image the field was computed on. Its patch
    // features are not kept: they serve only the search, and a normal pass
    // reads nothing of them but this size.
    cv::Size size;
};

extern KDTreeImageInfo onlyKDTreeImageInfo;

// First pass (param->isFirstPass non-zero): analyses `image` (the reduced
// work image, 32-bit float, 1 to 4 channels) and caches its nearest-neighbour
// field in onlyKDTreeImageInfo; offsets and masks are not touched. Progress
// goes to callback(p, 0, 0, null, userData): 0..12 while the tree is built,
// then once per row up to at most 99. A set cancel flag makes it return
// quietly without touching the cache.
//
// Normal pass: ignores `image`; lets every pixel that is non-zero in both
// masks (8-bit, one channel, the cached work size) and has a match vote for
// its offset, filtered by param's direction mode, and sets `offsets` to
// nTransforms entries (x = column shift, y = row shift to the source pixel),
// strongest first, padded with (0, 0). If no vote passes the direction
// filter, the unfiltered votes are used. Raises cv::Exception when there is no
// cache or the masks do not fit it. Neither polls cancel nor calls callback.
void dominantTransforms(const cv::Mat& image, std::vector<cv::Point_<int> >& offsets, int nTransforms, int psize,
                        const cv::Mat& knownMask, const cv::Mat& allowedMask, InpaintProgressCallback callback,
                        inpaintParameter* param);

// The first pass's work without touching the cache: the field of `image`
// into out.matches and its size into out.size. Returns false (out
// unspecified) when param->cancelRequested was seen set.
bool buildNearestNeighbourCache(const cv::Mat& image, int psize, InpaintProgressCallback callback,
                                inpaintParameter* param, KDTreeImageInfo& out);

// The normal pass on a given cache: the ranked offsets for these masks and
// direction settings (filterMode as in inpaintParameter).
void dominantOffsetsFromField(const KDTreeImageInfo& info, const cv::Mat& knownMask, const cv::Mat& allowedMask,
                              int filterMode, float directionPower, float skewAngle, int nTransforms,
                              std::vector<cv::Point_<int> >& offsets);

// Whether an offset (column shift dx, row shift dy) passes the Skew direction
// test for the given power and angle in degrees.
bool judgeIsInSkewRegion(float dx, float dy, float power, float angle);

#endif
