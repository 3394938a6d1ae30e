#include "result_callback.hpp"

#include <algorithm>
#include <cmath>

namespace retouch {

bool ValueCompare(DATA_INFO a, DATA_INFO b) { return a.count > b.count; }

void imageFuseOverlay(const cv::Mat& overlay, const cv::Mat& mask, cv::Mat& destination) {
    CV_Assert(overlay.depth() == CV_8U && overlay.dims == 2);
    CV_Assert(destination.type() == overlay.type() && destination.size() == overlay.size());
    CV_Assert(mask.type() == CV_8UC1 && mask.size() == overlay.size());

    const int q = std::min(overlay.rows, overlay.cols) / 300;
    const int kernel = std::clamp(2 * q + 1, 3, 25);
    cv::Mat blurred;
    cv::GaussianBlur(mask, blurred, cv::Size(kernel, kernel), kernel, 0, cv::BORDER_DEFAULT);

    const int channels = overlay.channels();
    const int rowBytes = overlay.cols * channels;
    for (int r = 0; r < overlay.rows; ++r) {
        const uchar* m = blurred.ptr<uchar>(r);
        const uchar* over = overlay.ptr<uchar>(r);
        uchar* dst = destination.ptr<uchar>(r);
        for (int b = 0; b < rowBytes; ++b) {
            const int weight = m[b / channels];
            if (weight >= 128) {
                dst[b] = over[b];
            } else if (b % 4 == 3) {
                dst[b] = 255;
            } else {
                const float o = static_cast<float>(2.0 * weight / 255.0);
                dst[b] = static_cast<uchar>(static_cast<float>(dst[b]) * (1.0f - o) + static_cast<float>(over[b]) * o);
            }
        }
    }
}

void requireLabToRgbType(int type) {
    const int depth = CV_MAT_DEPTH(type);
    const int channels = CV_MAT_CN(type);
    // The colour conversion accepts these depths for any conversion, and Lab
    // only as three channels of 8-bit unsigned or float; checking here keeps
    // the outcome of every source type the same whatever OpenCV would do.
    // The refusals carry the conversion's own name and texts.
    if (depth != CV_8U && depth != CV_16U && depth != CV_32F)
        cv::error(cv::Error::StsAssert, "depth == CV_8U || depth == CV_16U || depth == CV_32F", "cvtColor", __FILE__,
                  __LINE__);
    if (channels != 3 || (depth != CV_8U && depth != CV_32F))
        cv::error(cv::Error::StsAssert, "scn == 3 && (dcn == 3 || dcn == 4) && (depth == CV_8U || depth == CV_32F)",
                  "cvtColor", __FILE__, __LINE__);
}

namespace detail {

void labToRgba8Buffered(const cv::Mat& lab, cv::Mat& rgba, cv::Mat& floatScratch) {
    requireLabToRgbType(lab.type());
    if (lab.depth() == CV_8U) {
        cv::cvtColor(lab, rgba, cv::COLOR_Lab2RGB, 4);
    } else {
        // Float RGB lies in 0..1 (alpha 1); scale it to bytes with rounding
        // and saturation.
        cv::cvtColor(lab, floatScratch, cv::COLOR_Lab2RGB, 4);
        floatScratch.convertTo(rgba, CV_8U, 255.0);
    }
}

}  // namespace detail

void labToRgba8(const cv::Mat& lab, cv::Mat& rgba) {
    cv::Mat scratch;
    detail::labToRgba8Buffered(lab, rgba, scratch);
}

void deliverRgba(const cv::Mat& rgba, InpaintProgressCallback callback, void* userData) {
    CV_Assert(rgba.type() == CV_8UC4 && rgba.isContinuous());
    callback(kInpaintCodeResult, rgba.cols, rgba.rows, rgba.data, userData);
}

}  // namespace retouch

namespace retouch {

int featherSizeFor(cv::Size reducedSize) {
    const int area = reducedSize.width * reducedSize.height;
    const int side = static_cast<int>(std::sqrt(static_cast<double>(area)));
    return 2 * (side * 51 / 2048) + 1;
}

}  // namespace retouch

namespace retouch {

void rankLabels(const std::vector<int>& labels, size_t labelCount, std::vector<DATA_INFO>& labelStats) {
    labelStats.resize(labelCount);
    for (size_t k = 0; k < labelCount; ++k)
        labelStats[k] = DATA_INFO{static_cast<int>(k), 0};
    for (const int label : labels) {
        CV_Assert(label >= 0 && static_cast<size_t>(label) < labelCount);
        ++labelStats[label].count;
    }
    // A stable sort keeps equal counts in label order.
    std::stable_sort(labelStats.begin(), labelStats.end(), ValueCompare);
}

}  // namespace retouch
