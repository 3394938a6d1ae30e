// What a fill may change: near the marked area the fill blends into the
// picture, over a band no wider than a twentieth of the picture's size
// (sqrt(width * height) / 20, and at least 10 pixels); every pixel further
// from all marked pixels comes back exactly as given, at every work scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "inpainting.hpp"
#include "pass_fixtures.hpp"

namespace {

double bandWidth(cv::Size size) { return std::max(10.0, std::sqrt(static_cast<double>(size.area())) / 20.0); }

// Two textures with a disc across their border (several moves), or a noise
// picture with a block at the left edge, a disc and a thin stroke near the
// bottom.
void scene(int kind, cv::Size size, cv::Mat& rgba, cv::Mat& mask)
{
    if (kind == 0) {
        passtest::severalMovesScene(size, rgba, mask);
        return;
    }
    rgba = passtest::noisePicture(size, 5);
    mask = passtest::keepMask(size);
    cv::rectangle(mask, cv::Rect(0, size.height / 3, size.width / 8, size.height / 10), cv::Scalar(0), cv::FILLED);
    cv::circle(mask, cv::Point(size.width * 2 / 3, size.height / 2), std::min(size.width, size.height) / 12,
               cv::Scalar(0), cv::FILLED);
    cv::line(mask, cv::Point(size.width / 5, size.height - 5), cv::Point(size.width / 2, size.height * 3 / 4),
             cv::Scalar(0), 3);
}

struct BandCase {
    cv::Size size;
    float workScale;
};

void PrintTo(const BandCase& c, std::ostream* os)
{
    *os << c.size.width << " x " << c.size.height << " at work scale " << c.workScale;
}

class UntouchedBeyondTheBand : public ::testing::TestWithParam<BandCase> {};

TEST_P(UntouchedBeyondTheBand, EveryDeliveryKeepsThePixelsFarFromTheMarks)
{
    const BandCase& c = GetParam();
    const double band = bandWidth(c.size);
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind);
        cv::Mat rgba, mask;
        scene(kind, c.size, rgba, mask);
        passtest::Recorder normal;
        passtest::analyseAndFill(rgba, mask, normal);
        ASSERT_FLOAT_EQ(retouch::onlyImageTransformInfo.workScale, c.workScale);
        ASSERT_GE(normal.deliveries(), 1);

        // Straight-line distance of every pixel from the nearest marked one.
        cv::Mat distance;
        cv::distanceTransform(mask > 128, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
        const cv::Mat beyond = distance > band;
        double widest = 0;
        for (const cv::Mat& image : normal.images()) {
            cv::Mat differs;
            cv::absdiff(image, rgba, differs);
            const cv::Mat changed = differs.reshape(1, differs.rows * differs.cols) != 0;
            cv::Mat changedPixels;
            cv::reduce(changed, changedPixels, 1, cv::REDUCE_MAX);
            changedPixels = changedPixels.reshape(1, c.size.height);
            EXPECT_EQ(cv::countNonZero(changedPixels & beyond), 0) << "a pixel beyond the band changed";
            double reach = 0;
            cv::minMaxLoc(distance, nullptr, &reach, nullptr, nullptr, changedPixels & (mask > 128));
            widest = std::max(widest, reach);
        }
        // The band is real: the fill does blend into unmarked pixels.
        EXPECT_GT(widest, 0.25 * band);
    }
}

INSTANTIATE_TEST_SUITE_P(WorkScales, UntouchedBeyondTheBand,
                         ::testing::Values(BandCase{{640, 480}, 1.0f}, BandCase{{1920, 1440}, 3.0f},
                                           BandCase{{3840, 2880}, 6.0f}),
                         [](const ::testing::TestParamInfo<BandCase>& info) {
                             return cv::format("scale%d", static_cast<int>(info.param.workScale));
                         });

}  // namespace
