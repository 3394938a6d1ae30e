#include "dominant_transforms.hpp"

#include "annf.hpp"
#include "whs.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

KDTreeImageInfo onlyKDTreeImageInfo;

namespace {

constexpr int kTreeDimensions = 24;
constexpr int kLeafSize = 64;
// Candidates closer than this in both rows and columns are not matches:
// a patch must not be explained by itself or its overlapping neighbours.
constexpr int kExclusionDistance = 16;

// The direction test of one offset. a and b are the column and row
// components (their sign does not matter), c and s the direction's cosine
// and sine, z the tolerance. All in float, as the rounding decides edge cases.
bool passesDirection(float a, float b, float c, float s, float z) {
    const float along = std::fabs(b * s + a * c);
    const float across = std::fabs(b * c - a * s);
    const float q = static_cast<float>(std::max(static_cast<double>(along), 1e-6));
    return z > across / q;
}

float directionTolerance(float power) {
    double z = 1.0 - static_cast<double>(power);
    if (!(z > 1e-4))
        z = 1e-4;
    return static_cast<float>(z);
}

// Skew uses 3.14 rather than pi, so that 0 and 90 degrees give exactly the
// horizontal and vertical tests.
void skewDirection(float angle, float& c, float& s) {
    const float theta = static_cast<float>(static_cast<double>(angle / 180.0f) * 3.14);
    c = std::cos(theta);
    s = std::sin(theta);
}

cv::Mat padFeaturesForTree(const cv::Mat& features) {
    if (features.channels() == kTreeDimensions)
        return features;
    // Zero coordinates add nothing to any distance.
    cv::Mat padded = cv::Mat::zeros(features.rows, features.cols, CV_32FC(kTreeDimensions));
    const int cn = features.channels();
    for (int r = 0; r < features.rows; ++r) {
        const float* in = features.ptr<float>(r);
        float* out = padded.ptr<float>(r);
        for (int c = 0; c < features.cols; ++c)
            std::copy(in + static_cast<size_t>(c) * cn, in + static_cast<size_t>(c + 1) * cn,
                      out + static_cast<size_t>(c) * kTreeDimensions);
    }
    return padded;
}

}  // namespace

bool judgeIsInSkewRegion(float dx, float dy, float power, float angle) {
    float c = 0.0f;
    float s = 0.0f;
    skewDirection(angle, c, s);
    return passesDirection(dx, dy, c, s, directionTolerance(power));
}

bool buildNearestNeighbourCache(const cv::Mat& image, int psize, InpaintProgressCallback callback,
                                inpaintParameter* param, KDTreeImageInfo& out) {
    CV_Assert(param != nullptr);
    if (image.empty())
        cv::error(cv::Error::StsBadSize, "The work image is empty", "dominantTransforms", __FILE__, __LINE__);
    std::atomic<int>& cancel = param->cancelRequested;

    cv::Mat features;
    computeWalshHadamardFeatures(image, features, psize);
    if (cancel.load(std::memory_order_relaxed) != 0)
        return false;

    const cv::Size size = features.size();
    std::vector<int> matches;
    {
        // The tree reads the features in place; nothing else needs them.
        const cv::Mat treeInput = padFeaturesForTree(features);
        features.release();
        KDTree<float, kTreeDimensions> tree(cancel, treeInput, kLeafSize, kExclusionDistance, callback,
                                            param->userData);
        if (cancel.load(std::memory_order_relaxed) != 0)
            return false;
        if (!computeNearestNeighbourField(tree, matches, cancel, callback, param->userData))
            return false;
    }
    out.matches = std::move(matches);
    out.size = size;
    return true;
}

void dominantOffsetsFromField(const KDTreeImageInfo& info, const cv::Mat& knownMask, const cv::Mat& allowedMask,
                              int filterMode, float directionPower, float skewAngle, int nTransforms,
                              std::vector<cv::Point_<int> >& offsets) {
    const int height = info.size.height;
    const int width = info.size.width;
    if (height < 1 || width < 1 || info.matches.size() != static_cast<size_t>(height) * static_cast<size_t>(width))
        cv::error(cv::Error::StsError, "No nearest-neighbour field: a completed first pass is needed",
                  "dominantTransforms", __FILE__, __LINE__);
    for (const cv::Mat* mask : {&knownMask, &allowedMask}) {
        if (mask->type() != CV_8UC1 || mask->rows != height || mask->cols != width)
            cv::error(cv::Error::StsUnmatchedSizes,
                      cv::format("The masks must be 8-bit one-channel %dx%d matrices, as the cached analysis", width,
                                 height),
                      "dominantTransforms", __FILE__, __LINE__);
    }
    CV_Assert(nTransforms >= 0);

    bool filtered = true;
    float c = 1.0f;
    float s = 0.0f;
    switch (filterMode) {
    case DirectionModeHorizontal:
        break;
    case DirectionModeVertical:
        c = 0.0007962743f;
        s = 0.9999997f;
        break;
    case DirectionModeSkew:
        skewDirection(skewAngle, c, s);
        break;
    default:
        filtered = false;
        break;
    }
    const float z = directionTolerance(directionPower);

    cv::Mat_<double> histogram(2 * height - 1, 2 * width - 1, 0.0);
    const int n = height * width;
    // Returns the number of votes cast.
    auto vote = [&](bool useFilter) {
        long votes = 0;
        for (int i = 0; i < height; ++i) {
            const uchar* known = knownMask.ptr<uchar>(i);
            const uchar* allowed = allowedMask.ptr<uchar>(i);
            const int* row = info.matches.data() + static_cast<size_t>(i) * width;
            for (int j = 0; j < width; ++j) {
                const int m = row[j];
                // 0 is the top-left pixel, which is never a match: no candidate
                // qualified for this pixel, so it has nothing to vote for.
                if (known[j] == 0 || allowed[j] == 0 || m <= 0 || m >= n)
                    continue;
                const int mi = m / width;
                const int mj = m % width;
                if (useFilter &&
                    !passesDirection(static_cast<float>(j - mj), static_cast<float>(i - mi), c, s, z))
                    continue;
                histogram(height - 1 + mi - i, width - 1 + mj - j) += 1.0;
                ++votes;
            }
        }
        return votes;
    };
    // Where no vote agrees with the direction, the fill falls back to the
    // unconstrained offsets rather than to the identity alone.
    if (vote(filtered) == 0 && filtered)
        vote(false);

    cv::GaussianBlur(histogram, histogram, cv::Size(0, 0), std::sqrt(2.0), 0, cv::BORDER_CONSTANT);
    cv::Mat_<double> dilated;
    cv::dilate(histogram, dilated, cv::Mat::ones(9, 9, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
               cv::morphologyDefaultBorderValue());

    std::vector<std::pair<double, int> > peaks;
    std::vector<cv::Point_<int> > peakOffsets;
    for (int r = 0; r < histogram.rows; ++r) {
        const double* value = histogram[r];
        const double* maximum = dilated[r];
        for (int col = 0; col < histogram.cols; ++col) {
            if (value[col] != 0 && value[col] == maximum[col]) {
                peaks.emplace_back(value[col], static_cast<int>(peaks.size()));
                peakOffsets.emplace_back(col - (width - 1), r - (height - 1));
            }
        }
    }
    const size_t k = std::min(peaks.size(), static_cast<size_t>(nTransforms));
    // Greater value first; among equal values the later peak of the scan.
    std::partial_sort(peaks.begin(), peaks.begin() + static_cast<std::ptrdiff_t>(k), peaks.end(),
                      [](const std::pair<double, int>& a, const std::pair<double, int>& b) {
                          return a.first > b.first || (a.first == b.first && a.second > b.second);
                      });
    offsets.assign(static_cast<size_t>(nTransforms), cv::Point_<int>(0, 0));
    for (size_t i = 0; i < k; ++i)
        offsets[i] = peakOffsets[static_cast<size_t>(peaks[i].second)];
}

void dominantTransforms(const cv::Mat& image, std::vector<cv::Point_<int> >& offsets, int nTransforms, int psize,
                        const cv::Mat& knownMask, const cv::Mat& allowedMask, InpaintProgressCallback callback,
                        inpaintParameter* param) {
    CV_Assert(param != nullptr);
    if (param->isFirstPass != 0) {
        KDTreeImageInfo info;
        if (buildNearestNeighbourCache(image, psize, callback, param, info))
            onlyKDTreeImageInfo = std::move(info);
        return;
    }
    dominantOffsetsFromField(onlyKDTreeImageInfo, knownMask, allowedMask, param->filterMode, param->directionPower,
                             param->skewAngle, nTransforms, offsets);
}
