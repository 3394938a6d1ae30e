// A thin panorama is analysed and filled at a bounded work size: its work
// image holds at most twice 640 x 480 pixels (as much as an 8:3 photo's), and
// what the first pass keeps for the strokes that follow is that work image,
// its float copy and one match per work pixel, nothing more.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "dominant_transforms.hpp"
#include "inpainting.hpp"
#include "pass_fixtures.hpp"

namespace {

constexpr long long kWorkAreaBound = 2LL * 640 * 480;

std::size_t matBytes(const cv::Mat& m) { return m.empty() ? 0 : m.total() * m.elemSize(); }

// Keeps only the last delivery (a 20000 x 480 picture is 38 MB).
struct LastDelivery {
    int deliveries = 0;
    int otherCalls = 0;
    cv::Mat last;
    static void callback(int code, int width, int height, void* rgba, void* userData)
    {
        LastDelivery& self = *static_cast<LastDelivery*>(userData);
        if (rgba == nullptr || code != kInpaintCodeResult) {
            ++self.otherCalls;
            return;
        }
        ++self.deliveries;
        self.last = cv::Mat(height, width, CV_8UC4, rgba).clone();
    }
};

TEST(Panorama, AnalysedAndFilledAtABoundedWorkSize)
{
    const cv::Size size(20000, 480);
    const cv::Mat rgba = passtest::periodicTexture(size, 48, 17);
    {
        passtest::Recorder first;
        first.keepImages = false;
        passtest::runEntry(rgba, passtest::keepMask(size), true, first);
        ASSERT_EQ(first.calls.back().code, kInpaintCodeFirstPassDone);
    }
    const retouch::ImageTransformInfo& cache = retouch::onlyImageTransformInfo;
    const cv::Size work = cache.workImage.size();
    EXPECT_LE(static_cast<long long>(work.area()), kWorkAreaBound);
    EXPECT_GE(static_cast<double>(work.area()), 0.99 * static_cast<double>(kWorkAreaBound));
    // sqrt(20000 * 480 / 614400) = 3.95, the least that fits.
    EXPECT_GT(cache.workScale, 3.95f);
    EXPECT_LT(cache.workScale, 3.96f);
    EXPECT_EQ(cache.workImage.type(), CV_8UC3);
    EXPECT_EQ(cache.workImageFloat.size(), work);
    EXPECT_EQ(cache.workImageFloat.type(), CV_32FC3);
    EXPECT_EQ(onlyKDTreeImageInfo.size, work);
    EXPECT_EQ(onlyKDTreeImageInfo.matches.size(), static_cast<std::size_t>(work.area()));
    // 3 + 12 + 4 bytes a work pixel: no patch features are kept.
    const std::size_t kept = matBytes(cache.workImage) + matBytes(cache.workImageFloat) +
                             onlyKDTreeImageInfo.matches.size() * sizeof(int);
    EXPECT_EQ(kept, static_cast<std::size_t>(work.area()) * 19u);

    // A stroke across the strip is filled at full resolution.
    cv::Mat mask = passtest::keepMask(size);
    cv::rectangle(mask, cv::Rect(9000, 150, 120, 200), cv::Scalar(0), cv::FILLED);
    cv::Mat marked = rgba.clone();
    marked.setTo(cv::Scalar(0, 0, 255, 255), mask == 0);
    LastDelivery result;
    inpaintParameter p;
    p.userData = &result;
    inpaintWithShiftMapAlgorithm(marked.data, 4, size.height, size.width, mask.data, nullptr, &p,
                                 &LastDelivery::callback);
    EXPECT_EQ(result.otherCalls, 0);
    ASSERT_GE(result.deliveries, 1);
    ASSERT_EQ(result.last.size(), size);
    // The blue paint is gone from the hole; far from it nothing changed.
    std::vector<cv::Mat> c;
    cv::split(result.last, c);
    const cv::Mat blue = (c[0] < 40) & (c[1] < 40) & (c[2] > 215);
    EXPECT_EQ(cv::countNonZero(blue & (mask == 0)), 0);
    const cv::Rect far(0, 0, 8000, 480);
    EXPECT_TRUE(passtest::sameBytes(result.last(far), marked(far)));
}

}  // namespace
