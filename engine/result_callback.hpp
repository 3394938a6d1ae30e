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
//       src, mask, reducedKnownMask, workScale, parameter, callback);
//   gcoptimization::Photomontage<cv::Vec<float, cn> > optimiser(
//       labelColours, labelValidity, nodeNeighbours, nodeLabels);
//   optimiser.gradientDescent(false, iterationResultCallback);
//
// The callback only reads the driver's containers: it never changes
// labelColours, labelValidity, nodeNeighbours, nodePoints or nodeLabels (the
// seam graph at full resolution lives in containers of its own), so nothing
// has to be copied for it or put back after it. Everything passed in must
// outlive the callback; matrices are kept as headers. It is neither copied
// nor moved (the optimiser holds it by reference).
//
// One call, with s = workScale:
// - s = 1: every node takes the source pixel its label points to.
// - s > 1: a node stands for a cell of ceil(s) x ceil(s) pixels at
//   (lrint(x s), lrint(y s)); the cells of the last reduced column and row
//   reach to the picture's right and bottom edges. A node whose four
//   neighbours are nodes with its label and whose source cell is all known,
//   unprotected picture is copied cell by cell from its scaled source; the
//   pixels of every other cell become nodes of a seam graph whose five
//   labels are the scaled source pixel and its four neighbours, re-cut by a
//   second optimiser. A seam graph of more than kMaxRefinedSeamPixels pixels
//   (a hole over much of a large picture) is not cut: each of its pixels
//   takes its first usable candidate, in place in node order.
// - The composition is converted to 8-bit RGBA and the pixels near the five
//   most used labels are blended with the pixels those offsets point to,
//   through feathered masks.
// What always holds: a protected pixel is delivered exactly as given and
// never lends its value to another pixel; reads of source pixels past the
// edge take the nearest image pixel (a seam candidate outside the image is
// still unusable), so no pixel shows the zero vector; a seam pixel starts on
// its first usable candidate; a node left on a label it may not use keeps
// the source's own value.
//
// Only three-channel 8-bit or float Lab becomes a picture (float Lab through
// float RGB scaled to bytes); for every other source type the call raises a
// cv::Exception once the composition is done, having delivered nothing.
// cancelRequested is polled at entry, before every reduced node, between the
// seam optimiser's iterations and just before the delivery; a cancelled call
// delivers nothing and answers false.
//
// Every call rewrites only the region that the node cells and the
// feathering can reach; the rest of the picture is the source converted once
// per pass. A receiver on the calling thread that installs a DeliveryRegion
// note is told that region with every delivery; when it reads only there,
// the rest is converted only where fusion reads it. The delivered bytes
// belong to the callback and stay valid only until the progress callback
// returns.
#ifndef MORVANE_ENGINE_RESULT_CALLBACK_HPP
#define MORVANE_ENGINE_RESULT_CALLBACK_HPP

#include "KVEngineInterface.h"
#include "delivery_region.hpp"
#include "photomontage.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <utility>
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
void labToRgba8Buffered(const cv::Mat& lab, cv::Mat& rgba, cv::Mat& floatScratch);
}  // namespace detail

// The five candidates of a full-resolution seam pixel, as (dx, dy) from the
// scaled source position: itself, left, right, above, below.
inline const cv::Point_<int>* seamDisplacements() {
    static const cv::Point_<int> displacements[5] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    return displacements;
}

// Label usage: one record per label 0..labelCount-1 with the number of
// entries of `labels` that carry it, ordered by decreasing count and, between
// equal counts, by increasing label (so the most used labels do not depend on
// how a sort treats ties). Raises if a label lies outside 0..labelCount-1.
void rankLabels(const std::vector<int>& labels, size_t labelCount, std::vector<DATA_INFO>& labelStats);

// Odd side (and sigma) of the feathering blurs for a reduced image of this
// size: 2 * floor(sqrt(rows * cols) * 51 / 2048) + 1.
int featherSizeFor(cv::Size reducedSize);

template <typename T, unsigned cn>
class IterationResultCallback {
public:
    using Colour = cv::Vec<float, static_cast<int>(cn)>;
    using Pixel = cv::Vec<T, static_cast<int>(cn)>;

    static constexpr int kSeamLabelCount = 5;
    // The largest seam graph that is cut at full resolution. Its memory and
    // time grow with its pixels (about 0.6 kB and 1.5 us each), and a hole
    // that covers much of a large picture can give millions.
    static constexpr size_t kMaxRefinedSeamPixels = size_t(1) << 19;
    static constexpr int kTopLabelCount = 5;
    // What a cut seam graph holds beside its optimiser's max-flow graphs: per
    // seam pixel the colours and flags of its five labels, the optimiser's
    // moves, its point, label and links; per pixel of the composed region
    // the index map.
    static constexpr size_t kSeamBytesPerPixel = kSeamLabelCount * (sizeof(Colour) + 2) + 24;
    static constexpr size_t kSeamBytesPerRoiPixel = sizeof(int);
    // The tallest band of rows blended in parallel when shifted reads reach
    // below.
    static constexpr int kMaxCopiedBand = 64;

    // nodeLabels: the labelling the optimiser accepts, read at every call.
    // labelValidity: per node the validity flags of the reduced graph.
    // nodePoints, nodeIndexMap: the reduced nodes (row-major) and their index
    //   at every reduced pixel (-1 where no node).
    // labelOffsets: the offset of every label (61, label 60 the identity).
    // src: the full-resolution Lab source (element type T, cn channels).
    // knownMask, allowedMask: full resolution, 0 hole / 0 protected, else 255.
    // reducedKnownMask: the reduced known mask (size of nodeIndexMap).
    // workScale: full-resolution pixels per reduced pixel (>= 1).
    // The two full-resolution masks are folded into one mask of the engine's
    // marks, made here.
    IterationResultCallback(const std::vector<int>& nodeLabels,
                            const std::vector<std::vector<unsigned char> >& labelValidity,
                            const std::vector<cv::Point_<int> >& nodePoints, const cv::Mat_<int>& nodeIndexMap,
                            const std::vector<cv::Point_<int> >& labelOffsets, const cv::Mat& src,
                            const cv::Mat& knownMask, const cv::Mat& allowedMask, const cv::Mat& reducedKnownMask,
                            float workScale, inpaintParameter* parameter, InpaintProgressCallback callback);
    // The same with the engine's mask itself (8-bit, one channel, source
    // size), kept as a header: up to 128 hole, 129..220 protected, above
    // 220 known. No full-resolution mask of its own is made.
    IterationResultCallback(const std::vector<int>& nodeLabels,
                            const std::vector<std::vector<unsigned char> >& labelValidity,
                            const std::vector<cv::Point_<int> >& nodePoints, const cv::Mat_<int>& nodeIndexMap,
                            const std::vector<cv::Point_<int> >& labelOffsets, const cv::Mat& src,
                            const cv::Mat& marks, const cv::Mat& reducedKnownMask, float workScale,
                            inpaintParameter* parameter, InpaintProgressCallback callback);

    IterationResultCallback(const IterationResultCallback&) = delete;
    IterationResultCallback& operator=(const IterationResultCallback&) = delete;

    // The largest seam graph that is cut (kMaxRefinedSeamPixels unless set).
    void limitRefinedSeamPixels(size_t pixels) { refinedSeamLimit_ = pixels; }

    // The memory a cut seam graph may take: its arrays (see
    // kSeamBytesPerPixel and kSeamBytesPerRoiPixel) and what is left of it
    // for its optimiser (see Photomontage::limitMemory), which holds one
    // max-flow graph at the least. Without it the optimiser gets its default.
    void limitSeamGraphMemory(size_t bytes) {
        seamGraphMemory_ = bytes;
        seamMemorySet_ = true;
    }

    // Composes and delivers the picture of the current nodeLabels. False
    // exactly when cancelRequested was found set (then nothing is delivered).
    bool operator()();

private:
    bool cancelled() const { return parameter_->cancelRequested.load(std::memory_order_relaxed) != 0; }

    void prepare();
    void composeAtScaleOne();
    bool composeScaled();
    bool refineSeams();
    void convertBaseOutsideRoi(const cv::Rect& wanted);
    void fuse();

    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < src_.cols && y < src_.rows; }
    static bool usableMark(uchar mark) { return mark > 220; }
    static bool protectedMark(uchar mark) { return mark > 128 && mark <= 220; }
    bool usable(int x, int y) const { return usableMark(marks_.ptr<uchar>(y)[x]); }
    bool isProtected(int x, int y) const { return protectedMark(marks_.ptr<uchar>(y)[x]); }
    int clampX(int x) const { return std::clamp(x, 0, src_.cols - 1); }
    int clampY(int y) const { return std::clamp(y, 0, src_.rows - 1); }
    // The composition at an image position: the canvas inside roi_, the
    // untouched source elsewhere.
    const Pixel& pixelAt(int x, int y) const {
        if (roi_.contains(cv::Point(x, y)))
            return canvas_.ptr<Pixel>(y - roi_.y)[x - roi_.x];
        return src_.ptr<Pixel>(y)[x];
    }
    Pixel& canvasAt(int x, int y) { return canvas_.ptr<Pixel>(y - roi_.y)[x - roi_.x]; }

    // Shared with the driver, only read.
    const std::vector<int>& nodeLabels_;
    const std::vector<std::vector<unsigned char> >& labelValidity_;
    const std::vector<cv::Point_<int> >& nodePoints_;
    const std::vector<cv::Point_<int> >& labelOffsets_;
    cv::Mat_<int> nodeIndexMap_;
    cv::Mat src_;
    cv::Mat marks_;              // the engine's marks at full resolution
    cv::Mat reducedKnownMask_;
    float workScale_;
    inpaintParameter* parameter_;
    InpaintProgressCallback callback_;

    // Fixed for the pass, made at the first call.
    bool prepared_ = false;
    size_t refinedSeamLimit_ = kMaxRefinedSeamPixels;
    size_t seamGraphMemory_ = 0;
    bool seamMemorySet_ = false;
    int cellSteps_ = 1;          // pixels per cell side: the d >= 0 with float(d) < workScale
    // The cells of the last reduced column and row reach to the picture's
    // edge, which the rounded work size can leave a few pixels beyond
    // cellSteps_ (2560 pixels at scale 3 make 853 cells of 3).
    int lastColumnSteps_ = 1;
    int lastRowSteps_ = 1;
    int featherSize_ = 1;
    cv::Rect roi_;               // every full-resolution pixel the composition may change
    cv::Rect reducedReach_;      // every reduced pixel where a feathered label mask may be non-zero
    cv::Rect nodeBox_;           // bounding box of the reduced nodes
    cv::Rect blurBox_;           // reducedReach_ and what its blur reads
    std::vector<int> reducedRowOf_, reducedColOf_;  // per roi_ row / column: its reduced row / column
    cv::Mat blurredKnownMask_;   // reduced size
    bool baseConverted_ = false;
    // With a receiver that reads only roi_: the converted source outside
    // roi_ is made tile by tile, where fusion reads it.
    static constexpr int kBaseTile = 64;
    bool lazyBase_ = false;
    int tileColumns_ = 0;
    std::vector<unsigned char> tilesConverted_;

    // Reused across calls.
    cv::Mat result_;             // full size, CV_8UC4: the delivered picture
    cv::Mat canvas_;             // roi_ of the composition, in the source's type
    cv::Mat bandCopy_;           // the rows of roi_ being blended, before fusion, for reads from below
    cv::Mat floatScratch_;
    cv::Mat topLabelMask_;       // reduced size, CV_8UC(5)
    cv::Mat blurredLabelMask_;   // blurBox_ size, CV_8UC(5)
    cv::Mat_<int> seamIndexMap_; // roi_ size
    bool seamIndexMapClean_ = false;
    std::vector<DATA_INFO> labelStats_;

    // The full-resolution seam graph, in containers of its own: colours and
    // flags label-major ([label * seam pixels + pixel]), links as ranges.
    std::vector<unsigned char> seamNode_;  // per reduced node: its cell is chosen pixel by pixel
    std::vector<cv::Point_<int> > seamPoints_;
    std::vector<int> seamLabels_;
    std::vector<Colour> seamColours_;
    std::vector<unsigned char> seamValidity_;
    std::vector<int> seamLinkStart_;
    std::vector<int> seamLinks_;
    size_t seamCount_ = 0;
};

// The engine's marks from the two full-resolution masks: protected wherever
// allowedMask says so (200), else known (255) or hole (0).
inline cv::Mat marksFromMasks(const cv::Mat& knownMask, const cv::Mat& allowedMask, cv::Size size)
{
    CV_Assert(knownMask.type() == CV_8UC1 && knownMask.size() == size);
    CV_Assert(allowedMask.type() == CV_8UC1 && allowedMask.size() == size);
    cv::Mat marks(size, CV_8UC1);
    for (int y = 0; y < size.height; ++y) {
        const uchar* known = knownMask.ptr<uchar>(y);
        const uchar* allowed = allowedMask.ptr<uchar>(y);
        uchar* mark = marks.ptr<uchar>(y);
        for (int x = 0; x < size.width; ++x)
            mark[x] = allowed[x] == 0 ? 200 : (known[x] != 0 ? 255 : 0);
    }
    return marks;
}

template <typename T, unsigned cn>
IterationResultCallback<T, cn>::IterationResultCallback(
    const std::vector<int>& nodeLabels, const std::vector<std::vector<unsigned char> >& labelValidity,
    const std::vector<cv::Point_<int> >& nodePoints, const cv::Mat_<int>& nodeIndexMap,
    const std::vector<cv::Point_<int> >& labelOffsets, const cv::Mat& src, const cv::Mat& knownMask,
    const cv::Mat& allowedMask, const cv::Mat& reducedKnownMask, float workScale, inpaintParameter* parameter,
    InpaintProgressCallback callback)
    : IterationResultCallback(nodeLabels, labelValidity, nodePoints, nodeIndexMap, labelOffsets, src,
                              marksFromMasks(knownMask, allowedMask, src.size()), reducedKnownMask, workScale,
                              parameter, callback) {}

template <typename T, unsigned cn>
IterationResultCallback<T, cn>::IterationResultCallback(
    const std::vector<int>& nodeLabels, const std::vector<std::vector<unsigned char> >& labelValidity,
    const std::vector<cv::Point_<int> >& nodePoints, const cv::Mat_<int>& nodeIndexMap,
    const std::vector<cv::Point_<int> >& labelOffsets, const cv::Mat& src, const cv::Mat& marks,
    const cv::Mat& reducedKnownMask, float workScale, inpaintParameter* parameter, InpaintProgressCallback callback)
    : nodeLabels_(nodeLabels),
      labelValidity_(labelValidity),
      nodePoints_(nodePoints),
      labelOffsets_(labelOffsets),
      nodeIndexMap_(nodeIndexMap),
      src_(src),
      marks_(marks),
      reducedKnownMask_(reducedKnownMask),
      workScale_(workScale),
      parameter_(parameter),
      callback_(callback) {
    CV_Assert(src.dims == 2 && !src.empty() && src.depth() == cv::DataType<T>::depth &&
              src.channels() == static_cast<int>(cn));
    CV_Assert(marks.type() == CV_8UC1 && marks.size() == src.size());
    CV_Assert(reducedKnownMask.type() == CV_8UC1 && reducedKnownMask.size() == nodeIndexMap.size());
    CV_Assert(workScale >= 1.0f && !labelOffsets.empty());
    CV_Assert(parameter != nullptr && callback != nullptr);
}

template <typename T, unsigned cn>
void IterationResultCallback<T, cn>::prepare() {
    CV_Assert(!nodePoints_.empty() && nodeLabels_.size() == nodePoints_.size() &&
              labelValidity_.size() == nodePoints_.size());
    const float s = workScale_;
    const cv::Size reducedSize = nodeIndexMap_.size();
    if (s == 1.0f)
        CV_Assert(reducedSize == src_.size());
    cellSteps_ = 0;
    while (static_cast<float>(cellSteps_) < s)
        ++cellSteps_;
    lastColumnSteps_ = std::max(cellSteps_, src_.cols - static_cast<int>(std::lrint(
                                                             static_cast<float>(reducedSize.width - 1) * s)));
    lastRowSteps_ = std::max(cellSteps_, src_.rows - static_cast<int>(std::lrint(
                                                         static_cast<float>(reducedSize.height - 1) * s)));
    featherSize_ = featherSizeFor(reducedSize);

    // The neighbour look-ups index nodeLabels through the map.
    const int nodeCount = static_cast<int>(nodePoints_.size());
    for (int y = 0; y < reducedSize.height; ++y) {
        const int* indices = nodeIndexMap_.ptr<int>(y);
        for (int x = 0; x < reducedSize.width; ++x)
            CV_Assert(indices[x] >= -1 && indices[x] < nodeCount);
    }
    int nx0 = INT_MAX, ny0 = INT_MAX, nx1 = INT_MIN, ny1 = INT_MIN;
    for (const cv::Point_<int>& p : nodePoints_) {
        CV_Assert(p.x >= 0 && p.y >= 0 && p.x < reducedSize.width && p.y < reducedSize.height);
        nx0 = std::min(nx0, p.x);
        nx1 = std::max(nx1, p.x);
        ny0 = std::min(ny0, p.y);
        ny1 = std::max(ny1, p.y);
    }
    // A Gaussian of side f spreads a node's mask over f / 2 reduced pixels;
    // reflection at the border brings nothing from further away.
    const int reach = featherSize_ / 2;
    const int rx0 = std::max(0, nx0 - reach), rx1 = std::min(reducedSize.width - 1, nx1 + reach);
    const int ry0 = std::max(0, ny0 - reach), ry1 = std::min(reducedSize.height - 1, ny1 + reach);
    reducedReach_ = cv::Rect(rx0, ry0, rx1 - rx0 + 1, ry1 - ry0 + 1);
    nodeBox_ = cv::Rect(nx0, ny0, nx1 - nx0 + 1, ny1 - ny0 + 1);
    // The blur reads up to f / 2 beyond the reach; past that the mask is 0.
    const int bx0 = std::max(0, rx0 - reach), bx1 = std::min(reducedSize.width - 1, rx1 + reach);
    const int by0 = std::max(0, ry0 - reach), by1 = std::min(reducedSize.height - 1, ry1 + reach);
    blurBox_ = cv::Rect(bx0, by0, bx1 - bx0 + 1, by1 - by0 + 1);

    // Full-resolution extent: the cells of the nodes and every pixel whose
    // reduced pixel lies in the reach.
    auto reducedIndex = [s](int i, int limit) {
        return std::min(static_cast<int>(static_cast<float>(i) / s), limit - 1);
    };
    auto extent = [&](int fullLength, int reducedLength, int n0, int n1, int r0, int r1, int lastSteps) {
        int lo = static_cast<int>(std::lrint(static_cast<float>(n0) * s));
        int hi = static_cast<int>(std::lrint(static_cast<float>(n1) * s)) +
                 (n1 == reducedLength - 1 ? lastSteps : cellSteps_) - 1;
        for (int i = 0; i < fullLength; ++i) {
            const int r = reducedIndex(i, reducedLength);
            if (r >= r0 && r <= r1) {
                lo = std::min(lo, i);
                hi = std::max(hi, i);
            }
        }
        lo = std::max(lo, 0);
        hi = std::min(hi, fullLength - 1);
        return std::make_pair(lo, hi);
    };
    const auto cols = extent(src_.cols, reducedSize.width, nx0, nx1, rx0, rx1, lastColumnSteps_);
    const auto rows = extent(src_.rows, reducedSize.height, ny0, ny1, ry0, ry1, lastRowSteps_);
    roi_ = cv::Rect(cols.first, rows.first, cols.second - cols.first + 1, rows.second - rows.first + 1);
    reducedColOf_.resize(roi_.width);
    for (int i = 0; i < roi_.width; ++i)
        reducedColOf_[i] = reducedIndex(roi_.x + i, reducedSize.width);
    reducedRowOf_.resize(roi_.height);
    for (int j = 0; j < roi_.height; ++j)
        reducedRowOf_[j] = reducedIndex(roi_.y + j, reducedSize.height);

    cv::GaussianBlur(reducedKnownMask_, blurredKnownMask_, cv::Size(featherSize_, featherSize_), featherSize_, 0,
                     cv::BORDER_DEFAULT);
    topLabelMask_ = cv::Mat::zeros(reducedSize, CV_8UC(kTopLabelCount));
    seamIndexMap_.release();
    seamIndexMapClean_ = false;
    prepared_ = true;
}

template <typename T, unsigned cn>
bool IterationResultCallback<T, cn>::operator()() {
    if (cancelled())
        return false;
    if (!prepared_)
        prepare();
    CV_Assert(nodeLabels_.size() == nodePoints_.size());

    // The canvas only ever holds copies of source pixels, so it keeps the
    // source's type; outside roi_ the composition is the source itself.
    src_(roi_).copyTo(canvas_);
    if (workScale_ == 1.0f) {
        composeAtScaleOne();
    } else if (!composeScaled()) {
        return false;
    }

    // Only three-channel 8-bit or float Lab becomes a picture; every other
    // source type ends here.
    requireLabToRgbType(src_.type());
    if (!baseConverted_) {
        // Outside roi_ the picture is the converted source. A receiver that
        // reads only roi_ needs none of it; fusion then converts just the
        // parts its shifted reads reach (fuse()). 8-bit Lab converts each
        // pixel on its own, so a part converts to the same bytes as the
        // whole picture.
        DeliveryRegion* note = deliveryRegionOfThisThread();
        lazyBase_ = note != nullptr && note->readsChangedOnly && src_.depth() == CV_8U;
        result_.create(src_.size(), CV_8UC4);
        if (lazyBase_) {
            tileColumns_ = (src_.cols + kBaseTile - 1) / kBaseTile;
            tilesConverted_.assign(static_cast<size_t>(tileColumns_) * ((src_.rows + kBaseTile - 1) / kBaseTile), 0);
        } else {
            // Float Lab passes through a float RGBA copy; a band at a time
            // keeps that copy small.
            const int band = src_.depth() == CV_8U ? src_.rows : 256;
            for (int y = 0; y < src_.rows; y += band) {
                const cv::Range rows(y, std::min(src_.rows, y + band));
                cv::Mat resultRows = result_.rowRange(rows);
                detail::labToRgba8Buffered(src_.rowRange(rows), resultRows, floatScratch_);
            }
            floatScratch_.release();
        }
        baseConverted_ = true;
    }
    cv::Mat resultRoi = result_(roi_);
    detail::labToRgba8Buffered(canvas_, resultRoi, floatScratch_);
    fuse();

    if (cancelled())
        return false;
    // The receiver learns which buffer is delivered and what it changed, for
    // the time of the call only.
    DeliveryRegion* note = deliveryRegionOfThisThread();
    struct NoteScope {
        DeliveryRegion* note;
        ~NoteScope() {
            if (note)
                note->picture = nullptr;
        }
    } scope{note};
    if (note) {
        note->picture = result_.data;
        note->changed = roi_;
    }
    deliverRgba(result_, callback_, parameter_->userData);
    return true;
}

template <typename T, unsigned cn>
void IterationResultCallback<T, cn>::composeAtScaleOne() {
    // The reduced image is the full-resolution image: every node takes the
    // source pixel its accepted label points to. A protected pixel, and a
    // node left on a label it may not use, keep the source's own value.
    for (size_t j = 0; j < nodePoints_.size(); ++j) {
        const cv::Point_<int> p = nodePoints_[j];
        const int label = nodeLabels_[j];
        CV_Assert(label >= 0 && static_cast<size_t>(label) < labelOffsets_.size() &&
                  static_cast<size_t>(label) < labelValidity_[j].size());
        if (isProtected(p.x, p.y) || labelValidity_[j][label] == 0)
            continue;
        const cv::Point_<int> q = p + labelOffsets_[label];
        canvasAt(p.x, p.y) = src_.ptr<Pixel>(clampY(q.y))[clampX(q.x)];
    }
}

template <typename T, unsigned cn>
bool IterationResultCallback<T, cn>::composeScaled() {
    const float s = workScale_;
    const int reducedCols = nodeIndexMap_.cols, reducedRows = nodeIndexMap_.rows;
    const cv::Point_<int>* displacements = seamDisplacements();

    seamCount_ = 0;
    seamPoints_.clear();

    auto neighbourIndex = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= reducedCols || y >= reducedRows)
            return -1;
        return nodeIndexMap_(y, x);
    };
    auto cellOrigin = [s](int v) { return static_cast<int>(std::lrint(static_cast<float>(v) * s)); };
    auto cellWidth = [&](int x) { return x == reducedCols - 1 ? lastColumnSteps_ : cellSteps_; };
    auto cellHeight = [&](int y) { return y == reducedRows - 1 ? lastRowSteps_ : cellSteps_; };

    // First the seam nodes and the number of seam pixels, so that the seam
    // graph's label-major arrays are laid out before they are filled.
    const size_t nodeCount = nodePoints_.size();
    seamNode_.resize(nodeCount);
    size_t seamPixels = 0;
    for (size_t j = 0; j < nodeCount; ++j) {
        if (cancelled())
            return false;
        const cv::Point_<int> p = nodePoints_[j];
        const int label = nodeLabels_[j];
        CV_Assert(label >= 0 && static_cast<size_t>(label) < labelOffsets_.size());
        const cv::Point_<int> offset = labelOffsets_[label];
        const int x0 = cellOrigin(p.x), y0 = cellOrigin(p.y);
        const int sx0 = cellOrigin(p.x + offset.x), sy0 = cellOrigin(p.y + offset.y);
        const int width = cellWidth(p.x), height = cellHeight(p.y);

        // A seam node borders the end of the graph or another label. So does
        // a node whose source cell, read clamped into the image, touches the
        // hole or a protected pixel: its pixels are chosen one by one.
        bool seam = false;
        const int neighbours[4] = {neighbourIndex(p.x, p.y + 1), neighbourIndex(p.x + 1, p.y),
                                   neighbourIndex(p.x, p.y - 1), neighbourIndex(p.x - 1, p.y)};
        for (int e : neighbours) {
            if (e < 0 || nodeLabels_[e] != label) {
                seam = true;
                break;
            }
        }
        for (int dy = 0; dy < height && !seam; ++dy) {
            const int sy = clampY(sy0 + dy);
            for (int dx = 0; dx < width; ++dx) {
                if (!usable(clampX(sx0 + dx), sy)) {
                    seam = true;
                    break;
                }
            }
        }
        seamNode_[j] = seam ? 1 : 0;
        if (!seam)
            continue;
        for (int dy = 0; dy < height; ++dy) {
            const int ty = y0 + dy;
            for (int dx = 0; dx < width; ++dx) {
                const int tx = x0 + dx;
                if (inside(tx, ty) && !isProtected(tx, ty))
                    ++seamPixels;
            }
        }
    }

    // A seam graph beyond the limit is not cut: every seam pixel takes its
    // first usable candidate at once, which is where the cut would start.
    const bool refine = seamPixels <= refinedSeamLimit_;
    if (refine) {
        if (seamIndexMap_.empty()) {
            seamIndexMap_.create(roi_.size());
            seamIndexMapClean_ = false;
        }
        if (!seamIndexMapClean_)
            seamIndexMap_.setTo(-1);
        seamIndexMapClean_ = false;
        seamColours_.resize(seamPixels * kSeamLabelCount);
        seamValidity_.resize(seamPixels * kSeamLabelCount);
        seamPoints_.reserve(seamPixels);
    }

    // Then the cells in node order: the canvas is read and written in place,
    // so a source or candidate pixel has the value the earlier cells left.
    for (size_t j = 0; j < nodeCount; ++j) {
        if (cancelled())
            return false;
        const cv::Point_<int> p = nodePoints_[j];
        const cv::Point_<int> offset = labelOffsets_[nodeLabels_[j]];
        const int x0 = cellOrigin(p.x), y0 = cellOrigin(p.y);
        const int sx0 = cellOrigin(p.x + offset.x), sy0 = cellOrigin(p.y + offset.y);
        const int width = cellWidth(p.x), height = cellHeight(p.y);

        if (!seamNode_[j]) {
            for (int dy = 0; dy < height; ++dy) {
                const int ty = y0 + dy;
                const int sy = clampY(sy0 + dy);
                for (int dx = 0; dx < width; ++dx) {
                    const int tx = x0 + dx;
                    if (!inside(tx, ty) || isProtected(tx, ty))
                        continue;
                    canvasAt(tx, ty) = pixelAt(clampX(sx0 + dx), sy);
                }
            }
            continue;
        }

        for (int dy = 0; dy < height; ++dy) {
            const int ty = y0 + dy;
            for (int dx = 0; dx < width; ++dx) {
                const int tx = x0 + dx;
                if (!inside(tx, ty) || isProtected(tx, ty))
                    continue;
                const int sx = sx0 + dx, sy = sy0 + dy;
                if (!refine) {
                    // A pixel none of whose candidates may be used keeps what
                    // the canvas holds.
                    for (int k = 0; k < kSeamLabelCount; ++k) {
                        const int cx = sx + displacements[k].x, cy = sy + displacements[k].y;
                        if (inside(cx, cy) && usable(cx, cy)) {
                            canvasAt(tx, ty) = pixelAt(cx, cy);
                            break;
                        }
                    }
                    continue;
                }
                const size_t index = seamCount_++;
                seamPoints_.emplace_back(tx, ty);
                seamIndexMap_(ty - roi_.y, tx - roi_.x) = static_cast<int>(index);
                for (int k = 0; k < kSeamLabelCount; ++k) {
                    const int cx = sx + displacements[k].x, cy = sy + displacements[k].y;
                    const Pixel& value = pixelAt(clampX(cx), clampY(cy));
                    Colour& colour = seamColours_[static_cast<size_t>(k) * seamPixels + index];
                    for (int c = 0; c < static_cast<int>(cn); ++c)
                        colour[c] = static_cast<float>(value[c]);
                    seamValidity_[static_cast<size_t>(k) * seamPixels + index] =
                        (inside(cx, cy) && usable(cx, cy)) ? 255 : 0;
                }
            }
        }
    }
    if (!refine)
        return true;
    CV_Assert(seamCount_ == seamPixels);
    return refineSeams();
}

template <typename T, unsigned cn>
bool IterationResultCallback<T, cn>::refineSeams() {
    const size_t n = seamCount_;
    seamLabels_.resize(n);
    seamLinkStart_.resize(n + 1);
    seamLinks_.clear();
    seamLinks_.reserve(2 * n);
    auto seamAt = [&](int x, int y) {
        if (!roi_.contains(cv::Point(x, y)))
            return -1;
        return seamIndexMap_(y - roi_.y, x - roi_.x);
    };
    for (size_t j = 0; j < n; ++j) {
        const cv::Point_<int> p = seamPoints_[j];
        // The pixel below, then the one to the right, where they are seam
        // pixels: every pair once.
        seamLinkStart_[j] = static_cast<int>(seamLinks_.size());
        const int below = seamAt(p.x, p.y + 1), right = seamAt(p.x + 1, p.y);
        if (below != -1)
            seamLinks_.push_back(below);
        if (right != -1)
            seamLinks_.push_back(right);
        // Start on the first candidate that may be used, so that a pixel no
        // cheaper label draws away never keeps an unusable one.
        int start = 0;
        for (int k = 0; k < kSeamLabelCount; ++k) {
            if (seamValidity_[static_cast<size_t>(k) * n + j] != 0) {
                start = k;
                break;
            }
        }
        seamLabels_[j] = start;
    }
    seamLinkStart_[n] = static_cast<int>(seamLinks_.size());

    if (cancelled())
        return false;
    if (n > 0) {
        // The optimiser reads the flat arrays directly.
        typename gcoptimization::Photomontage<Colour>::FlatGraph graph;
        graph.colours = seamColours_.data();
        graph.validity = seamValidity_.data();
        graph.linkStart = seamLinkStart_.data();
        graph.links = seamLinks_.data();
        graph.nodeCount = static_cast<int>(n);
        graph.labelCount = kSeamLabelCount;
        gcoptimization::Photomontage<Colour> optimiser(graph, seamLabels_);
        if (seamMemorySet_) {
            const size_t arrays = n * kSeamBytesPerPixel + seamIndexMap_.total() * kSeamBytesPerRoiPixel;
            optimiser.limitMemory(seamGraphMemory_ > arrays ? seamGraphMemory_ - arrays : 0);
        }
        auto stillWanted = [this]() { return !cancelled(); };
        optimiser.gradientDescent(false, stillWanted);
    }
    if (cancelled())
        return false;

    for (size_t j = 0; j < n; ++j) {
        const cv::Point_<int> p = seamPoints_[j];
        seamIndexMap_(p.y - roi_.y, p.x - roi_.x) = -1;
        // A pixel none of whose candidates may be used keeps what the canvas
        // holds: it never takes a protected or hole pixel's value.
        const size_t chosen = static_cast<size_t>(seamLabels_[j]) * n + j;
        if (seamValidity_[chosen] == 0)
            continue;
        const Colour& colour = seamColours_[chosen];
        Pixel& target = canvasAt(p.x, p.y);
        for (int c = 0; c < static_cast<int>(cn); ++c)
            target[c] = cv::saturate_cast<T>(colour[c]);
    }
    seamIndexMapClean_ = true;
    return true;
}

template <typename T, unsigned cn>
void IterationResultCallback<T, cn>::convertBaseOutsideRoi(const cv::Rect& wanted) {
    const cv::Rect area = wanted & cv::Rect(0, 0, src_.cols, src_.rows);
    if (area.empty())
        return;
    const int tx0 = area.x / kBaseTile, tx1 = (area.x + area.width - 1) / kBaseTile;
    const int ty0 = area.y / kBaseTile, ty1 = (area.y + area.height - 1) / kBaseTile;
    std::vector<cv::Rect> parts;
    for (int ty = ty0; ty <= ty1; ++ty) {
        for (int tx = tx0; tx <= tx1; ++tx) {
            unsigned char& done = tilesConverted_[static_cast<size_t>(ty) * tileColumns_ + tx];
            if (done)
                continue;
            done = 1;
            const cv::Rect tile = cv::Rect(tx * kBaseTile, ty * kBaseTile, kBaseTile, kBaseTile) &
                                  cv::Rect(0, 0, src_.cols, src_.rows);
            const cv::Rect inner = tile & roi_;
            if (inner.empty()) {
                parts.push_back(tile);
                continue;
            }
            // The tile less roi_: the strips above, below, left and right.
            const int tileBottom = tile.y + tile.height, innerBottom = inner.y + inner.height;
            const int tileRight = tile.x + tile.width, innerRight = inner.x + inner.width;
            if (inner.y > tile.y)
                parts.emplace_back(tile.x, tile.y, tile.width, inner.y - tile.y);
            if (innerBottom < tileBottom)
                parts.emplace_back(tile.x, innerBottom, tile.width, tileBottom - innerBottom);
            if (inner.x > tile.x)
                parts.emplace_back(tile.x, inner.y, inner.x - tile.x, inner.height);
            if (innerRight < tileRight)
                parts.emplace_back(innerRight, inner.y, tileRight - innerRight, inner.height);
        }
    }
    gcoptimization::parallelForHandedOff(cv::Range(0, static_cast<int>(parts.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            cv::Mat out = result_(parts[i]);
            cv::cvtColor(src_(parts[i]), out, cv::COLOR_Lab2RGB, 4);
        }
    });
}

template <typename T, unsigned cn>
void IterationResultCallback<T, cn>::fuse() {
    const float s = workScale_;
    const size_t labelCount = labelOffsets_.size();

    rankLabels(nodeLabels_, labelCount, labelStats_);
    const int topCount = static_cast<int>(std::min<size_t>(kTopLabelCount, labelCount));

    int shiftX[kTopLabelCount] = {}, shiftY[kTopLabelCount] = {};
    for (int k = 0; k < topCount; ++k) {
        const cv::Point_<int> offset = labelOffsets_[labelStats_[k].label];
        shiftY[k] = static_cast<int>(static_cast<float>(offset.y) * s);
        shiftX[k] = static_cast<int>(s * static_cast<float>(offset.x));
    }
    if (lazyBase_) {
        for (int k = 0; k < topCount; ++k)
            convertBaseOutsideRoi(roi_ + cv::Point(shiftX[k], shiftY[k]));
    }

    // One mask channel per top label, set at the nodes that carry it and
    // feathered at the reduced size.
    cv::Mat nodeBox = topLabelMask_(nodeBox_);
    nodeBox.setTo(0.0);
    for (size_t j = 0; j < nodePoints_.size(); ++j) {
        const cv::Point_<int> p = nodePoints_[j];
        uchar* channels = topLabelMask_.ptr<uchar>(p.y) + static_cast<size_t>(p.x) * kTopLabelCount;
        for (int k = 0; k < topCount; ++k)
            channels[k] = (labelStats_[k].count > 0 && nodeLabels_[j] == labelStats_[k].label) ? 255 : 0;
    }
    // Blurred on its own, the box around the reach gives the reach the bytes
    // of a blur of the whole mask: beyond the reach by f / 2 the mask is 0,
    // and at the image border the box reflects as the whole mask does. (A
    // view that reads across its edges takes another path in OpenCV, whose
    // rounding differs.)
    cv::GaussianBlur(topLabelMask_(blurBox_), blurredLabelMask_, cv::Size(featherSize_, featherSize_),
                     featherSize_, 0, cv::BORDER_DEFAULT | cv::BORDER_ISOLATED);

    // The blend is in place and row-major: a shifted pixel above (or to the
    // left in the same row) is read blended, one below (or to the right)
    // unblended. Rows are blended in parallel within bands no taller than
    // the smallest upward shift, so every row read from above is finished
    // before its band starts; a row below the band is not blended yet, and
    // one inside it is read from a copy of the band taken before its blend;
    // a row reads itself in place, left to right.
    const int rows = result_.rows, cols = result_.cols;
    int band = roi_.height;
    bool readsBelow = false;
    for (int k = 0; k < topCount; ++k) {
        if (labelStats_[k].count == 0)
            continue;
        if (shiftY[k] < 0)
            band = std::min(band, -shiftY[k]);
        readsBelow = readsBelow || shiftY[k] > 0;
    }
    band = std::max(band, 1);
    // The copy of a band is all the extra memory reads from below need.
    if (readsBelow)
        band = std::min(band, kMaxCopiedBand);
    int bandFirst = 0, bandLast = 0;  // the band being blended in parallel (empty: row by row)

    auto blendRow = [&](int jr) {
        const int j = roi_.y + jr;
        const int cy = reducedRowOf_[jr];
        if (cy < reducedReach_.y || cy >= reducedReach_.y + reducedReach_.height)
            return;
        const uchar* labelRow = blurredLabelMask_.ptr<uchar>(cy - blurBox_.y);
        const uchar* knownRow = blurredKnownMask_.ptr<uchar>(cy);
        const uchar* markRow = marks_.ptr<uchar>(j);
        uchar* out = result_.ptr<uchar>(j);
        for (int ir = 0; ir < roi_.width; ++ir) {
            const int i = roi_.x + ir;
            const int cx = reducedColOf_[ir];
            if (cx < reducedReach_.x || cx >= reducedReach_.x + reducedReach_.width)
                continue;
            const uchar* weights = labelRow + static_cast<size_t>(cx - blurBox_.x) * kTopLabelCount;
            int total = 0;
            for (int k = 0; k < kTopLabelCount; ++k)
                total += weights[k];
            // Protected pixels keep their value and lend none to others.
            if (total == 0 || protectedMark(markRow[i]))
                continue;
            const uchar* shifted[kTopLabelCount];
            int shiftedWeight[kTopLabelCount];
            int used = 0;
            for (int k = 0; k < topCount; ++k) {
                if (weights[k] == 0)
                    continue;
                const int sj = j + shiftY[k], si = i + shiftX[k];
                if (sj < 0 || sj >= rows || si < 0 || si >= cols || protectedMark(marks_.ptr<uchar>(sj)[si]))
                    continue;
                if (shiftY[k] > 0 && sj - roi_.y < bandLast && roi_.contains(cv::Point(si, sj)))
                    shifted[used] = bandCopy_.ptr<uchar>(sj - roi_.y - bandFirst) + static_cast<size_t>(si - roi_.x) * 4;
                else
                    shifted[used] = result_.ptr<uchar>(sj) + static_cast<size_t>(si) * 4;
                shiftedWeight[used] = weights[k];
                ++used;
            }
            const int m = knownRow[cx];
            const int ownWeight = std::max(2 * m - 256, 0);
            uchar* pixel = out + static_cast<size_t>(i) * 4;
            for (int c = 0; c < 3; ++c) {
                int acc = pixel[c] * ownWeight;
                int weight = ownWeight;
                for (int u = 0; u < used; ++u) {
                    acc += shifted[u][c] * shiftedWeight[u];
                    weight += shiftedWeight[u];
                }
                if (weight != 0)
                    pixel[c] = static_cast<uchar>(acc / weight);
            }
        }
    };
    // Bands of a few rows are not worth a parallel loop each: row by row
    // then, which reads the same values.
    if (band < 8) {
        for (int jr = 0; jr < roi_.height; ++jr)
            blendRow(jr);
        return;
    }
    for (int first = 0; first < roi_.height; first += band) {
        const int last = std::min(roi_.height, first + band);
        if (readsBelow) {
            result_(cv::Rect(roi_.x, roi_.y + first, roi_.width, last - first)).copyTo(bandCopy_);
            bandFirst = first;
            bandLast = last;
        }
        gcoptimization::parallelForHandedOff(cv::Range(first, last), [&](const cv::Range& range) {
            for (int jr = range.start; jr < range.end; ++jr)
                blendRow(jr);
        });
    }
}

}  // namespace retouch

#endif
