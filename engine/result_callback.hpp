// The per-iteration result of a shift-map pass: after every move that the
// optimiser of the reduced node graph accepts, iterationResultCallback turns
// the labelling into a full-resolution RGBA picture and hands it to the
// application's progress callback with code 1.
//
// How the driver uses it (once per normal pass, after the node graph is
// complete and before the optimiser is built):
//
//   retouch::IterationResultCallback<T, cn> iterationResultCallback(
//       nodeLabels, labelValidity, nodePoints, nodeIndexMap, labelOffsets,
//       src, knownMask, allowedMask, reducedKnownMask, workScale,
//       parameter, callback);
//   gcoptimization::Photomontage<cv::Vec<float, cn> > optimiser(
//       labelColours, labelValidity, nodeNeighbours, nodeLabels);
//   optimiser.gradientDescent(false, std::ref(iterationResultCallback));
//
// The callback only reads the driver's containers: it never changes
// labelColours, labelValidity, nodeNeighbours, nodePoints or nodeLabels (the
// seam graph at full resolution lives in containers of its own), so nothing
// has to be copied for it or put back after it. Everything passed in must
// outlive the callback; matrices are kept as headers. It is neither copied
// nor moved (hand it to the optimiser by std::ref).
#ifndef MORVANE_ENGINE_RESULT_CALLBACK_HPP
#define MORVANE_ENGINE_RESULT_CALLBACK_HPP

#include "KVEngineInterface.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace retouch {

// How many reduced nodes carry a label.
struct DATA_INFO {
    int label;
    int count;
};

// Orders label statistics by decreasing count.
bool ValueCompare(DATA_INFO a, DATA_INFO b);

// Overlays `overlay` on `destination` (both 8-bit, four bytes per pixel, the
// fourth alpha) through `mask` (8-bit, one channel, same size), feathered
// with a Gaussian whose side grows with the picture. Writes destination in
// place.
void imageFuseOverlay(const cv::Mat& overlay, const cv::Mat& mask, cv::Mat& destination);

// Raises a cv::Exception unless a Lab picture of this matrix type can be
// turned into RGB: only three-channel 8-bit unsigned and 32-bit float Lab is
// accepted. Other depths fail the depth check first, other channel counts of
// accepted depths the Lab-to-RGB check.
void requireLabToRgbType(int type);

// lab (CV_8UC3 or CV_32FC3 Lab) -> rgba (CV_8UC4, alpha 255, continuous).
// 8-bit Lab is converted as OpenCV defines it; float Lab gives float RGB in
// 0..1, which is scaled by 255 and saturated to 8 bits. rgba is (re)allocated
// only when its size or type differs. Raises as requireLabToRgbType.
void labToRgba8(const cv::Mat& lab, cv::Mat& rgba);

// Hands a continuous CV_8UC4 picture to callback as (1, cols, rows, bytes,
// userData). The bytes stay owned by `rgba`.
void deliverRgba(const cv::Mat& rgba, InpaintProgressCallback callback, void* userData);

namespace detail {
// labToRgba8 with a caller-kept buffer for the float intermediate.
void labToRgba8(const cv::Mat& lab, cv::Mat& rgba, cv::Mat& floatScratch);
}  // namespace detail

template <typename T, unsigned cn>
class IterationResultCallback {
public:
    using Colour = cv::Vec<float, static_cast<int>(cn)>;

    // nodeLabels: the labelling the optimiser accepts, read at every call.
    // labelValidity: per node the 61 validity flags of the reduced graph.
    // nodePoints, nodeIndexMap: the reduced nodes (row-major) and their index
    //   at every reduced pixel (-1 where no node).
    // labelOffsets: the 61 offsets, label 60 the identity (0, 0).
    // src: the full-resolution Lab source (element type T, cn channels).
    // knownMask, allowedMask: full resolution, 0 hole / 0 protected, else 255.
    // reducedKnownMask: the reduced known mask (size of nodeIndexMap).
    // workScale: full-resolution pixels per reduced pixel (>= 1).
    IterationResultCallback(const std::vector<int>& nodeLabels,
                            const std::vector<std::vector<unsigned char> >& labelValidity,
                            const std::vector<cv::Point_<int> >& nodePoints, const cv::Mat_<int>& nodeIndexMap,
                            const std::vector<cv::Point_<int> >& labelOffsets, const cv::Mat& src,
                            const cv::Mat& knownMask, const cv::Mat& allowedMask, const cv::Mat& reducedKnownMask,
                            float workScale, inpaintParameter* parameter, InpaintProgressCallback callback);

    IterationResultCallback(const IterationResultCallback&) = delete;
    IterationResultCallback& operator=(const IterationResultCallback&) = delete;

    // Composes and delivers the picture of the current nodeLabels. False
    // exactly when cancelRequested was found set (then nothing is delivered).
    bool operator()();

private:
    bool cancelled() const { return parameter_->cancelRequested.load(std::memory_order_relaxed) != 0; }

    const std::vector<int>& nodeLabels_;
    const std::vector<std::vector<unsigned char> >& labelValidity_;
    const std::vector<cv::Point_<int> >& nodePoints_;
    cv::Mat_<int> nodeIndexMap_;
    const std::vector<cv::Point_<int> >& labelOffsets_;
    cv::Mat src_;
    cv::Mat knownMask_;
    cv::Mat allowedMask_;
    cv::Mat reducedKnownMask_;
    float workScale_;
    inpaintParameter* parameter_;
    InpaintProgressCallback callback_;
};

template <typename T, unsigned cn>
IterationResultCallback<T, cn>::IterationResultCallback(
    const std::vector<int>& nodeLabels, const std::vector<std::vector<unsigned char> >& labelValidity,
    const std::vector<cv::Point_<int> >& nodePoints, const cv::Mat_<int>& nodeIndexMap,
    const std::vector<cv::Point_<int> >& labelOffsets, const cv::Mat& src, const cv::Mat& knownMask,
    const cv::Mat& allowedMask, const cv::Mat& reducedKnownMask, float workScale, inpaintParameter* parameter,
    InpaintProgressCallback callback)
    : nodeLabels_(nodeLabels),
      labelValidity_(labelValidity),
      nodePoints_(nodePoints),
      nodeIndexMap_(nodeIndexMap),
      labelOffsets_(labelOffsets),
      src_(src),
      knownMask_(knownMask),
      allowedMask_(allowedMask),
      reducedKnownMask_(reducedKnownMask),
      workScale_(workScale),
      parameter_(parameter),
      callback_(callback) {}

template <typename T, unsigned cn>
bool IterationResultCallback<T, cn>::operator()() {
    // Work in progress: composition follows.
    return !cancelled();
}

}  // namespace retouch

#endif
