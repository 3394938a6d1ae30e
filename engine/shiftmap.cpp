// The parts of the shift-map driver that do not depend on the element type.
#include "shiftmap.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace retouch {
namespace detail {

float computeWorkScale(cv::Size sourceSize, cv::Point_<int> reductionSize)
{
    const int longer = std::max(sourceSize.width, sourceSize.height);
    const int shorter = std::min(sourceSize.width, sourceSize.height);
    const float byLonger = static_cast<float>(longer) / static_cast<float>(reductionSize.x);
    const float byShorter = static_cast<float>(shorter) / static_cast<float>(reductionSize.y);
    const float bySides = std::max(1.0f, std::min(byLonger, byShorter));

    // The sides alone leave a thin picture (a panorama, a strip) as large as
    // it comes: a 20000 x 480 strip would be analysed at full size. The work
    // image's area is therefore held to twice the area of the bounds as
    // well: every picture the side bounds bring within it (every photo up to
    // 8:3) keeps their factor exactly, and a thinner one is reduced just
    // enough to fit, so that a slightly wider picture never works at fewer
    // pixels than a narrower one.
    const long long areaBound = 2LL * reductionSize.x * reductionSize.y;
    auto workArea = [&](float scale) {
        const cv::Size work = computeWorkSize(sourceSize, scale);
        return static_cast<long long>(work.width) * static_cast<long long>(work.height);
    };
    if (workArea(bySides) <= areaBound)
        return bySides;
    // Never below one pixel on the short side: past a factor of `shorter`
    // the picture's short side would round away.
    const float shortest = static_cast<float>(shorter);
    const double sourceArea = static_cast<double>(sourceSize.width) * static_cast<double>(sourceSize.height);
    float scale = std::max(bySides, static_cast<float>(std::sqrt(sourceArea / static_cast<double>(areaBound))));
    // The rounding of the work size may overshoot the area by a few rows or
    // columns; a little more reduction brings it back.
    while (scale < shortest && workArea(scale) > areaBound)
        scale *= 1.0001f;
    return std::min(scale, std::max(bySides, shortest));
}

cv::Size computeWorkSize(cv::Size sourceSize, float workScale)
{
    const float width = static_cast<float>(sourceSize.width) / workScale;
    const float height = static_cast<float>(sourceSize.height) / workScale;
    return cv::Size(static_cast<int>(std::lrint(static_cast<double>(width))),
                    static_cast<int>(std::lrint(static_cast<double>(height))));
}

PassMemory planPassMemory(cv::Size sourceSize, std::size_t nodeCount, float workScale, int threads)
{
    using Callback = IterationResultCallback<unsigned char, 3>;
    using Optimiser = gcoptimization::Photomontage<LabelColour<3> >;
    const double pixels = static_cast<double>(sourceSize.width) * static_cast<double>(sourceSize.height);
    const double nodes = static_cast<double>(nodeCount);
    const double rest = pixels * kPassBytesPerSourcePixel + nodes * kPassBytesPerNode;
    const double room = std::max(0.0, static_cast<double>(kPassMemoryBudget) - rest);

    const double graphBytesPerNode = static_cast<double>(Optimiser::graphBytesPerNode);
    const double concurrent = static_cast<double>(std::max(1, threads));
    const double labelGraphNeed = std::min(concurrent, static_cast<double>(kLabelCount)) * nodes * graphBytesPerNode;
    // A seam pixel lies in the cell of a node: at most ceil(s)^2 per node.
    const double cellSide = std::ceil(static_cast<double>(workScale));
    const double seamPixels =
        std::min(static_cast<double>(Callback::kMaxRefinedSeamPixels), nodes * cellSide * cellSide);
    // Its graphs, its arrays, and its index map over at most the whole picture.
    const double seamNeed =
        std::min(concurrent, static_cast<double>(Callback::kSeamLabelCount)) * seamPixels * graphBytesPerNode +
        seamPixels * static_cast<double>(Callback::kSeamBytesPerPixel) +
        pixels * static_cast<double>(Callback::kSeamBytesPerRoiPixel);

    // First the label graph's graphs and its copies of flags and colours, as
    // long as that leaves the seam graphs their arrays and one graph; the
    // seam graphs get the rest, up to what they can use. Where even that
    // does not fit, both get a share of the room in proportion to their
    // graphs, and no copies.
    const double labelWithCopies =
        labelGraphNeed + nodes * kLabelCount * (sizeof(LabelColour<3>) + sizeof(unsigned char));
    const double seamLeast =
        seamNeed - (std::min(concurrent, static_cast<double>(Callback::kSeamLabelCount)) - 1.0) * seamPixels *
                       graphBytesPerNode;
    PassMemory memory;
    if (room >= labelWithCopies + seamLeast) {
        const double seamShare = std::min(seamNeed, room - labelWithCopies);
        memory.seamGraphs = static_cast<std::size_t>(seamShare);
        memory.labelGraph = static_cast<std::size_t>(room - seamShare);
        return memory;
    }
    double labelShare = room * labelGraphNeed / std::max(1.0, labelGraphNeed + seamNeed);
    // The label graph's optimiser holds whole graphs, as many as its share
    // has room for and one at the least: the share is rounded to the nearest
    // whole graph, the difference taken from or given to the seam graphs, so
    // that the number of expansions at once does not turn on a few MiB (a
    // 90 % rectangle at 24 MP on 8 threads: 3.01 graphs in proportion at 3:2,
    // 2.7 at 16:10).
    const double graphBytes = nodes * graphBytesPerNode;
    if (graphBytes > 0.0)
        labelShare = std::min(room, std::max(1.0, std::round(labelShare / graphBytes)) * graphBytes);
    memory.labelGraph = static_cast<std::size_t>(labelShare);
    memory.seamGraphs = static_cast<std::size_t>(room - labelShare);
    return memory;
}

void makeWorkingMasks(const cv::Mat& mask, cv::Mat& knownMask, cv::Mat& allowedMask)
{
    // One pass of the three thresholds: known above 128; protected from 129
    // to 220. Rows are independent.
    CV_Assert(mask.type() == CV_8UC1);
    knownMask.create(mask.size(), CV_8UC1);
    allowedMask.create(mask.size(), CV_8UC1);
    gcoptimization::parallelForHandedOff(cv::Range(0, mask.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const unsigned char* in = mask.ptr<unsigned char>(y);
            unsigned char* known = knownMask.ptr<unsigned char>(y);
            unsigned char* allowed = allowedMask.ptr<unsigned char>(y);
            for (int x = 0; x < mask.cols; ++x) {
                const unsigned char v = in[x];
                known[x] = v > 128 ? 255 : 0;
                allowed[x] = (v > 128 && v <= 220) ? 0 : 255;
            }
        }
    });
}

namespace {

// For every work index, the range of full-resolution indices its cell covers:
// the cell that the result composition copies (lrint(x * s) and ceil(s)
// pixels on), together with every pixel whose truncated quotient j / s names
// it, the last cell reaching to the image's end.
std::vector<cv::Range> cellRanges(int fullLength, int workLength, float workScale)
{
    int cellSide = 0;
    while (static_cast<float>(cellSide) < workScale)
        ++cellSide;
    std::vector<cv::Range> ranges(static_cast<std::size_t>(workLength));
    for (int x = 0; x < workLength; ++x) {
        const int begin = static_cast<int>(std::lrint(static_cast<float>(x) * workScale));
        ranges[x] = cv::Range(begin, begin + cellSide);
    }
    for (int j = 0; j < fullLength; ++j) {
        const int x = std::min(static_cast<int>(static_cast<float>(j) / workScale), workLength - 1);
        ranges[x].start = std::min(ranges[x].start, j);
        ranges[x].end = std::max(ranges[x].end, j + 1);
    }
    ranges[workLength - 1].end = fullLength;
    for (cv::Range& r : ranges) {
        r.start = std::clamp(r.start, 0, fullLength);
        r.end = std::clamp(r.end, r.start, fullLength);
    }
    return ranges;
}

constexpr unsigned char kHoleBit = 1;
constexpr unsigned char kProtectedBit = 2;

inline unsigned char markBits(unsigned char value)
{
    if (value <= 128)
        return kHoleBit;
    return value <= 220 ? kProtectedBit : 0;
}

}  // namespace

void reduceMarks(const cv::Mat& mask, cv::Size workSize, float workScale, cv::Mat& reducedKnownMask,
                 cv::Mat& reducedAllowedMask)
{
    CV_Assert(mask.type() == CV_8UC1 && workSize.width >= 1 && workSize.height >= 1);
    reducedKnownMask.create(workSize, CV_8UC1);
    reducedAllowedMask.create(workSize, CV_8UC1);
    const std::vector<cv::Range> columns = cellRanges(mask.cols, workSize.width, workScale);
    const std::vector<cv::Range> rows = cellRanges(mask.rows, workSize.height, workScale);

    // Separable: OR the marks over each cell's columns row by row, then over
    // each cell's rows.
    cv::Mat_<unsigned char> byColumns(mask.rows, workSize.width);
    gcoptimization::parallelForHandedOff(cv::Range(0, mask.rows), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            const unsigned char* in = mask.ptr<unsigned char>(i);
            unsigned char* out = byColumns.ptr<unsigned char>(i);
            for (int x = 0; x < workSize.width; ++x) {
                unsigned char bits = 0;
                for (int j = columns[x].start; j < columns[x].end; ++j)
                    bits |= markBits(in[j]);
                out[x] = bits;
            }
        }
    });
    gcoptimization::parallelForHandedOff(cv::Range(0, workSize.height), [&](const cv::Range& range) {
        std::vector<unsigned char> bits(static_cast<std::size_t>(workSize.width));
        for (int y = range.start; y < range.end; ++y) {
            std::fill(bits.begin(), bits.end(), 0);
            for (int i = rows[y].start; i < rows[y].end; ++i) {
                const unsigned char* in = byColumns.ptr<unsigned char>(i);
                for (int x = 0; x < workSize.width; ++x)
                    bits[x] |= in[x];
            }
            unsigned char* known = reducedKnownMask.ptr<unsigned char>(y);
            unsigned char* allowed = reducedAllowedMask.ptr<unsigned char>(y);
            for (int x = 0; x < workSize.width; ++x) {
                known[x] = (bits[x] & kHoleBit) ? 0 : 255;
                allowed[x] = (bits[x] & kProtectedBit) ? 0 : 255;
            }
        }
    });
}

void checkAreaReducible(const cv::Mat& src, cv::Size workSize)
{
    const int depth = src.depth();
    if (depth != CV_8S && depth != CV_32S)
        return;
    // The texts of the library's own refusal: whole-number factors take its
    // fast path, other factors the general one.
    const double scaleX = static_cast<double>(src.cols) / workSize.width;
    const double scaleY = static_cast<double>(src.rows) / workSize.height;
    const bool wholeFactors = std::fabs(scaleX - cv::saturate_cast<int>(scaleX)) < DBL_EPSILON &&
                              std::fabs(scaleY - cv::saturate_cast<int>(scaleY)) < DBL_EPSILON;
    cv::error(cv::Error::StsAssert, wholeFactors ? "func != 0" : "func != 0 && cn <= 4", "resize", __FILE__,
              __LINE__);
}

void deliverConvertedSource(const cv::Mat& src, inpaintParameter* parameter, InpaintProgressCallback callback)
{
    requireLabToRgbType(src.type());
    cv::Mat rgba;
    retouch::labToRgba8(src, rgba);
    deliverRgba(rgba, callback, parameter->userData);
}

void checkCachesFit(const cv::Mat& src, cv::Size workSize, int workChannels)
{
    const ImageTransformInfo& cache = onlyImageTransformInfo;
    if (cache.workImage.empty() || cache.workImageFloat.empty() || !(cache.workScale >= 1.0f))
        cv::error(cv::Error::StsError, "No first-pass analysis to fill from: run a first pass on this image first",
                  "shiftMapInpaint", __FILE__, __LINE__);
    const bool imageFits = cache.sourceSize == src.size() && cache.sourceType == src.type() &&
                           cache.workSize == workSize && cache.workImage.size() == workSize &&
                           cache.workImageFloat.size() == workSize &&
                           cache.workImageFloat.type() == CV_MAKETYPE(CV_32F, workChannels);
    const bool fieldFits = onlyKDTreeImageInfo.size == workSize &&
                           onlyKDTreeImageInfo.matches.size() == static_cast<std::size_t>(workSize.area());
    if (!imageFits || !fieldFits)
        cv::error(cv::Error::StsError, "The first-pass analysis was made from another image: run a first pass first",
                  "shiftMapInpaint", __FILE__, __LINE__);
}

void requireFillMaterial(const cv::Mat& reducedKnownMask, const cv::Mat& reducedAllowedMask)
{
    CV_Assert(reducedKnownMask.type() == CV_8UC1 && reducedAllowedMask.type() == CV_8UC1 &&
              reducedKnownMask.size() == reducedAllowedMask.size());
    bool anyKnown = false;
    for (int y = 0; y < reducedKnownMask.rows; ++y) {
        const unsigned char* known = reducedKnownMask.ptr<unsigned char>(y);
        const unsigned char* allowed = reducedAllowedMask.ptr<unsigned char>(y);
        for (int x = 0; x < reducedKnownMask.cols; ++x) {
            if (known[x] == 0)
                continue;
            if (allowed[x] != 0)
                return;
            anyKnown = true;
        }
    }
    cv::error(cv::Error::StsBadArg, anyKnown ? kEverythingProtectedText : kEverythingMarkedText, "shiftMapInpaint",
              __FILE__, __LINE__);
}

void requireUsableHoleLabel(const std::vector<cv::Point_<int> >& nodePoints, const cv::Mat& reducedKnownMask,
                            const std::vector<std::vector<unsigned char> >& labelValidity)
{
    CV_Assert(labelValidity.size() == nodePoints.size());
    for (std::size_t i = 0; i < nodePoints.size(); ++i) {
        if (reducedKnownMask.at<unsigned char>(nodePoints[i].y, nodePoints[i].x) != 0)
            continue;
        for (const unsigned char valid : labelValidity[i])
            if (valid != 0)
                return;
    }
    cv::error(cv::Error::StsBadArg, kNoUsableSourceText, "shiftMapInpaint", __FILE__, __LINE__);
}

void collectNodes(const cv::Mat& nodeMask, cv::Mat_<int>& nodeIndexMap, std::vector<cv::Point_<int> >& nodePoints)
{
    nodeIndexMap.create(nodeMask.rows, nodeMask.cols);
    nodeIndexMap.setTo(-1);
    nodePoints.clear();
    for (int y = 0; y < nodeMask.rows; ++y) {
        const unsigned char* m = nodeMask.ptr<unsigned char>(y);
        int* index = nodeIndexMap.ptr<int>(y);
        for (int x = 0; x < nodeMask.cols; ++x) {
            if (m[x] == 0) {
                index[x] = static_cast<int>(nodePoints.size());
                nodePoints.emplace_back(x, y);
            }
        }
    }
}

}  // namespace detail
}  // namespace retouch
