// The shift-map driver: one template over element type T and channel count cn
// for all 28 source types, and the typed entries that run it.
//
// A first pass reduces the source to the work size, has the offset search
// analyse it (features, k-d tree, nearest-neighbour field) and caches the
// reduced image together with that analysis. A normal pass reloads the caches,
// reduces the marks to the work size, gets 60 dominant offsets plus the
// identity, builds a label graph over the hole grown by four work pixels and
// runs the alpha-expansion optimiser; the per-iteration result callback
// composes and delivers a full-resolution picture after every accepted move.
#ifndef MORVANE_ENGINE_SHIFTMAP_HPP
#define MORVANE_ENGINE_SHIFTMAP_HPP

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "KVEngineInterface.h"
#include "dominant_transforms.hpp"
#include "inpainting.hpp"
#include "photomontage.hpp"
#include "result_callback.hpp"

namespace retouch {

namespace detail {

// Number of labels of the reduced graph: 60 dominant offsets and the identity.
constexpr int kDominantOffsetCount = 60;
constexpr int kLabelCount = kDominantOffsetCount + 1;
constexpr int kIdentityLabel = kDominantOffsetCount;
constexpr int kPatchSide = 8;

inline bool cancelRequested(const inpaintParameter* parameter)
{
    return parameter->cancelRequested.load(std::memory_order_relaxed) != 0;
}

// Points of a normal pass where an observer on the pass's thread may look in,
// right before the cancel test that follows each: the node scan is done; one
// more label of a node has been added to the label graph. Nothing observes
// them in the application; they let a cancel arrive at exactly that moment.
enum class PassStage { NodesCollected, LabelAdded };
struct PassStageObserver {
    void (*hook)(PassStage stage, void* context) = nullptr;
    void* context = nullptr;
};
inline thread_local PassStageObserver s_passStageObserver;
inline PassStageObserver& passStageObserverOfThisThread() { return s_passStageObserver; }
inline void reachStage(PassStage stage)
{
    const PassStageObserver& observer = s_passStageObserver;
    if (observer.hook != nullptr)
        observer.hook(stage, observer.context);
}

// The reduction factor, the same for every source type: in single precision
// max(1, min(longer / bound.x, shorter / bound.y)), which stops as soon as
// either side reaches its bound. When that still leaves a work image of more
// than 2 * bound.x * bound.y pixels (a panorama or strip thinner than 8:3),
// the factor is raised just enough for the work image to hold at most that
// many pixels, but never so far that the short side would drop below one
// pixel.
float computeWorkScale(cv::Size sourceSize, cv::Point_<int> reductionSize);

// (lrint(cols / s), lrint(rows / s)), each quotient in single precision.
cv::Size computeWorkSize(cv::Size sourceSize, float workScale);

// The memory a normal pass may take at its peak (what it adds to the
// process: the caller's picture and mask aside), and how much of it goes to
// the optimisers of the label graph and of the seam graphs for their max-flow
// graphs and copies. The rest of the pass is estimated from the picture's
// size (the delivered picture, the composition's canvases and masks, the
// entry's converted copy) and the label graph's (the driver's lists and the
// optimiser's moves). What is left goes first to the label graph's optimiser,
// for a graph on every thread and its copies of the flags and colours, as long
// as the seam graphs keep the arrays of the largest one that may be cut and
// one graph; the seam graphs get the rest, up to a graph for each of their
// five labels. Where that does not fit, the room is shared in proportion to
// what each takes with a graph for every expansion that may run at once,
// without copies, the label graph's share rounded to the nearest whole number
// of its graphs (one at the least). Only the speed depends on it, never the
// result.
constexpr std::size_t kPassMemoryBudget = std::size_t(950) << 20;
constexpr std::size_t kPassBytesPerSourcePixel = 17;
constexpr std::size_t kPassBytesPerNode = 980;
struct PassMemory {
    std::size_t labelGraph = 0;
    std::size_t seamGraphs = 0;
};
PassMemory planPassMemory(cv::Size sourceSize, std::size_t nodeCount, float workScale, int threads);

// knownMask: 255 where the mask is above 128, else 0 (the hole).
// allowedMask: 0 where the mask lies in 129..220 (protected), else 255.
void makeWorkingMasks(const cv::Mat& mask, cv::Mat& knownMask, cv::Mat& allowedMask);

// The marks at the work size. A work pixel is a hole when any full-resolution
// pixel of its cell is a hole, and protected when any is protected, so that no
// mark thinner than a cell vanishes. At scale 1 this is the mask itself.
void reduceMarks(const cv::Mat& mask, cv::Size workSize, float workScale, cv::Mat& reducedKnownMask,
                 cv::Mat& reducedAllowedMask);

// The library's area reduction has no implementation for 8-bit and 32-bit
// signed elements; refuse them explicitly, whatever the size, before anything
// is touched.
void checkAreaReducible(const cv::Mat& src, cv::Size workSize);

// The empty-hole output: the source converted to RGBA as every delivery is,
// delivered once with code 1. Types without a Lab-to-RGB conversion raise
// before anything is allocated.
void deliverConvertedSource(const cv::Mat& src, inpaintParameter* parameter, InpaintProgressCallback callback);

// A normal pass reads the caches as if they described its source; refuse
// caches that are missing or were made from another source size or type.
void checkCachesFit(const cv::Mat& src, cv::Size workSize, int workChannels);

// Why a marked area cannot be filled, as the user is told. A normal pass
// raises these (cv::Error::StsBadArg, function "shiftMapInpaint") before it
// delivers anything; the caches stay as they were.
constexpr const char* kEverythingMarkedText = "Every pixel is marked: nothing is left to fill from.";
constexpr const char* kEverythingProtectedText =
    "Everything outside the marked area is protected: nothing is left to fill from.";
constexpr const char* kNoUsableSourceText = "No part of the picture can be used to fill the marked area.";

// Raises when no work pixel is known and unprotected: every pixel marked,
// or every unmarked one protected.
void requireFillMaterial(const cv::Mat& reducedKnownMask, const cv::Mat& reducedAllowedMask);

// Raises when no node inside the hole may take any label: no offset brings
// usable material into the marked area.
void requireUsableHoleLabel(const std::vector<cv::Point_<int> >& nodePoints, const cv::Mat& reducedKnownMask,
                            const std::vector<std::vector<unsigned char> >& labelValidity);

// The node set: every zero pixel of nodeMask in row-major order.
void collectNodes(const cv::Mat& nodeMask, cv::Mat_<int>& nodeIndexMap, std::vector<cv::Point_<int> >& nodePoints);

template <unsigned int cn>
using LabelColour = cv::Vec<float, static_cast<int>(cn)>;

// The label graph over the nodes. Returns false when a cancel was seen.
template <unsigned int cn>
bool buildLabelGraph(const std::vector<cv::Point_<int> >& nodePoints, const cv::Mat_<int>& nodeIndexMap,
                     const std::vector<cv::Point_<int> >& labelOffsets, const cv::Mat& shrunkKnownMask,
                     const cv::Mat& reducedKnownMask, const cv::Mat& reducedAllowedMask,
                     const cv::Mat& maskedWorkFloat, const inpaintParameter* parameter,
                     std::vector<std::vector<LabelColour<cn> > >& labelColours,
                     std::vector<std::vector<unsigned char> >& labelValidity,
                     std::vector<std::vector<int> >& nodeNeighbours, std::vector<int>& nodeLabels)
{
    typedef LabelColour<cn> Colour;
    const std::size_t nodeCount = nodePoints.size();
    const int width = maskedWorkFloat.cols;
    const int height = maskedWorkFloat.rows;
    CV_Assert(labelOffsets.size() == static_cast<std::size_t>(kLabelCount));
    CV_Assert(maskedWorkFloat.type() == CV_MAKETYPE(CV_32F, static_cast<int>(cn)));

    labelColours.assign(nodeCount, std::vector<Colour>());
    labelValidity.assign(nodeCount, std::vector<unsigned char>());
    nodeNeighbours.assign(nodeCount, std::vector<int>());
    nodeLabels.assign(nodeCount, 0);

    for (std::size_t i = 0; i < nodeCount; ++i) {
        if (cancelRequested(parameter))
            return false;
        const cv::Point_<int> node = nodePoints[i];
        // Within two work pixels of the hole a node may take any offset;
        // further out (up to four) it may only keep its own pixel.
        const bool innerZone = shrunkKnownMask.at<unsigned char>(node.y, node.x) == 0;
        std::vector<Colour>& colours = labelColours[i];
        std::vector<unsigned char>& validity = labelValidity[i];
        colours.reserve(kLabelCount);
        validity.reserve(kLabelCount);
        for (int label = 0; label < kLabelCount; ++label) {
            const cv::Point_<int> source = node + labelOffsets[label];
            unsigned char valid = 0;
            Colour colour = Colour::all(0.0f);
            if (source.x >= 0 && source.x < width && source.y >= 0 && source.y < height) {
                colour = maskedWorkFloat.at<Colour>(source.y, source.x);
                const bool known = reducedKnownMask.at<unsigned char>(source.y, source.x) != 0;
                if (label == kIdentityLabel) {
                    // Every known node may keep its own pixel, protected ones
                    // included: protection means the pixel stays as it is.
                    valid = known ? 255 : 0;
                } else if (innerZone && known) {
                    // A protected pixel is never fill material.
                    valid = reducedAllowedMask.at<unsigned char>(source.y, source.x);
                }
            }
            validity.push_back(valid);
            colours.push_back(colour);
            if (valid != 0)
                nodeLabels[i] = label;
            reachStage(PassStage::LabelAdded);
            if (label < kIdentityLabel && cancelRequested(parameter))
                return false;
        }
        std::vector<int>& neighbours = nodeNeighbours[i];
        neighbours.reserve(2);
        neighbours.push_back(node.y + 1 < height ? nodeIndexMap(node.y + 1, node.x) : -1);
        neighbours.push_back(node.x + 1 < width ? nodeIndexMap(node.y, node.x + 1) : -1);
    }
    return !cancelRequested(parameter);
}

template <typename T, unsigned int cn>
void firstPass(const cv::Mat& src, inpaintParameter* parameter, InpaintProgressCallback callback,
               cv::Point_<int> reductionSize)
{
    const float workScale = computeWorkScale(src.size(), reductionSize);
    const cv::Size workSize = computeWorkSize(src.size(), workScale);
    checkAreaReducible(src, workSize);

    cv::Mat workImage;
    cv::resize(src, workImage, workSize, 0, 0, cv::INTER_AREA);
    cv::Mat maskedWorkFloat;
    workImage.convertTo(maskedWorkFloat, CV_32F, 1.0, 0.0);
    if (cancelRequested(parameter))
        return;

    // Both caches are replaced together, and only by an analysis that ran to
    // its end: a cancelled or failed one leaves them as they were.
    KDTreeImageInfo analysis;
    if (!buildNearestNeighbourCache(maskedWorkFloat, kPatchSide, callback, parameter, analysis))
        return;

    onlyKDTreeImageInfo = std::move(analysis);
    ImageTransformInfo& cache = onlyImageTransformInfo;
    cache.workImage.release();
    cache.workImageFloat.release();
    cache.workImage = workImage;
    cache.workImageFloat = maskedWorkFloat;
    cache.workScale = workScale;
    cache.sourceSize = src.size();
    cache.sourceType = src.type();
    cache.workSize = workSize;

    if (cancelRequested(parameter))
        return;
    callback(kInpaintCodeFirstPassDone, 0, 0, nullptr, parameter->userData);
}

template <typename T, unsigned int cn>
void normalPass(const cv::Mat& src, const cv::Mat& mask, inpaintParameter* parameter,
                InpaintProgressCallback callback)
{
    typedef LabelColour<cn> Colour;
    const ImageTransformInfo& cache = onlyImageTransformInfo;

    // Reload the caches: the float work image is copied because the hole gets
    // blanked in it; the cache itself never changes in a normal pass.
    cv::Mat maskedWorkFloat = cache.workImageFloat.clone();
    if (cancelRequested(parameter))
        return;
    const float workScale = cache.workScale;
    const cv::Size workSize = workScale >= 1.0f ? computeWorkSize(mask.size(), workScale) : cv::Size();
    checkCachesFit(src, workSize, static_cast<int>(cn));

    cv::Mat reducedKnownMask, reducedAllowedMask;
    reduceMarks(mask, workSize, workScale, reducedKnownMask, reducedAllowedMask);

    std::vector<cv::Point_<int> > labelOffsets(kDominantOffsetCount, cv::Point_<int>(0, 0));
    dominantTransforms(maskedWorkFloat, labelOffsets, kDominantOffsetCount, kPatchSide, reducedKnownMask,
                       reducedAllowedMask, callback, parameter);
    CV_Assert(labelOffsets.size() == static_cast<std::size_t>(kDominantOffsetCount));
    labelOffsets.push_back(cv::Point_<int>(0, 0));

    // The hole reads as zero from here on.
    maskedWorkFloat.setTo(cv::Scalar::all(0.0), reducedKnownMask == 0);

    // Grow the hole: two pixels (the inner zone), then four (all nodes). The
    // border counts as known, so the image edge grows nothing.
    cv::Mat shrunkKnownMask, nodeMask;
    cv::erode(reducedKnownMask, shrunkKnownMask, cv::Mat(), cv::Point(-1, -1), 2, cv::BORDER_CONSTANT,
              cv::morphologyDefaultBorderValue());
    cv::erode(shrunkKnownMask, nodeMask, cv::Mat(), cv::Point(-1, -1), 2, cv::BORDER_CONSTANT,
              cv::morphologyDefaultBorderValue());

    cv::Mat_<int> nodeIndexMap;
    std::vector<cv::Point_<int> > nodePoints;
    collectNodes(nodeMask, nodeIndexMap, nodePoints);
    reachStage(PassStage::NodesCollected);
    if (cancelRequested(parameter))
        return;
    if (nodePoints.empty()) {
        deliverConvertedSource(src, parameter, callback);
        return;
    }
    requireFillMaterial(reducedKnownMask, reducedAllowedMask);

    std::vector<std::vector<Colour> > labelColours;
    std::vector<std::vector<unsigned char> > labelValidity;
    std::vector<std::vector<int> > nodeNeighbours;
    std::vector<int> nodeLabels;
    if (!buildLabelGraph<cn>(nodePoints, nodeIndexMap, labelOffsets, shrunkKnownMask, reducedKnownMask,
                             reducedAllowedMask, maskedWorkFloat, parameter, labelColours, labelValidity,
                             nodeNeighbours, nodeLabels))
        return;
    requireUsableHoleLabel(nodePoints, reducedKnownMask, labelValidity);

    // The callback only reads the finished graph and composes on canvases of
    // its own, so the work image can go before the optimiser starts.
    maskedWorkFloat.release();
    IterationResultCallback<T, cn> iterationResultCallback(nodeLabels, labelValidity, nodePoints, nodeIndexMap,
                                                           labelOffsets, src, mask, reducedKnownMask, workScale,
                                                           parameter, callback);
    const PassMemory memory = planPassMemory(src.size(), nodePoints.size(), workScale, cv::getNumThreads());
    iterationResultCallback.limitSeamGraphMemory(memory.seamGraphs);
    gcoptimization::Photomontage<Colour> optimiser(labelColours, labelValidity, nodeNeighbours, nodeLabels);
    optimiser.limitMemory(memory.labelGraph);
    // The callback only reads the labels and the driver's containers, so the
    // next iteration's expansions may run while it composes and delivers.
    optimiser.overlapCallbackWithNextIteration(true);
    optimiser.gradientDescent(false, std::ref(iterationResultCallback));
}

}  // namespace detail

// The driver. Reads isFirstPass, cancelRequested and userData of the record
// and hands it on; everything it produces leaves through callback. All working
// data is local and released in the reverse order of creation on every way
// out, normal, cancelled or by an exception.
template <typename T, unsigned int cn>
void shiftMapInpaint(const cv::Mat& src, const cv::Mat& mask, inpaintParameter* parameter,
                     InpaintProgressCallback callback, cv::Point_<int> reductionSize)
{
    CV_Assert(src.channels() == static_cast<int>(cn) && src.dims == 2 && !src.empty());
    CV_Assert(mask.type() == CV_8UC1 && mask.size() == src.size());
    if (parameter->isFirstPass != 0)
        detail::firstPass<T, cn>(src, parameter, callback, reductionSize);
    else
        detail::normalPass<T, cn>(src, mask, parameter, callback);
}

template <typename T, unsigned int cn>
void inpaint(const cv::Mat& src, const cv::Mat& mask, cv::Mat& dst, int algorithmType,
             inpaintParameter* parameter, InpaintProgressCallback callback)
{
    dst.create(src.size(), src.type());
    requireShiftMapAlgorithm(algorithmType);
    shiftMapInpaint<T, cn>(src, mask, parameter, callback,
                           cv::Point_<int>(kReductionLongSide, kReductionShortSide));
    dst.release();
}

}  // namespace retouch

#endif
