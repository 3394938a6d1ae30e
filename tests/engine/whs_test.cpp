#include "whs.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// Walsh functions of length 8 in sequency order, built independently of the
// engine: the rows of the Sylvester Hadamard matrix, indexed by their number
// of sign changes.
std::array<std::array<int, 8>, 8> walshFunctions() {
    std::array<std::array<int, 8>, 8> sylvester{};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            sylvester[r][c] = (__builtin_popcount(static_cast<unsigned>(r & c)) % 2) ? -1 : 1;
    std::array<std::array<int, 8>, 8> bySequency{};
    for (int r = 0; r < 8; ++r) {
        int changes = 0;
        for (int c = 1; c < 8; ++c)
            changes += sylvester[r][c] != sylvester[r][c - 1];
        bySequency[changes] = sylvester[r];
    }
    return bySequency;
}

// The projection of the 8 x 8 patch of rows r-4..r+3, columns c-4..c+3 (zeros
// outside the image) onto kernel (x, y), summed in double.
double bruteForceProjection(const cv::Mat& s, int r, int c, cv::Point kernel) {
    static const auto w = walshFunctions();
    double sum = 0;
    for (int v = 0; v < 8; ++v) {
        const int rr = r - 4 + v;
        if (rr < 0 || rr >= s.rows)
            continue;
        for (int u = 0; u < 8; ++u) {
            const int cc = c - 4 + u;
            if (cc < 0 || cc >= s.cols)
                continue;
            sum += w[kernel.y][v] * w[kernel.x][u] * static_cast<double>(s.at<float>(rr, cc));
        }
    }
    return sum / 64.0;
}

// The kernel order written out by hand: shells of growing max(x, y), odd
// shells up then left, even shells right then down.
const std::vector<cv::Point> kExpectedOrder = {
    {0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {3, 3},
    {2, 3}, {1, 3}, {0, 3}, {0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {4, 3}, {4, 2}, {4, 1}, {4, 0}};

cv::Mat randomImage(int rows, int cols, unsigned seed, float lo = 0.f, float hi = 255.f) {
    cv::Mat m(rows, cols, CV_32FC1);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, lo, hi);
    return m;
}

// Largest deviation of channel `channel` of `features` from the brute-force
// projection of `plane` onto `kernel`.
double maxError(const cv::Mat& features, int channel, const cv::Mat& plane, cv::Point kernel) {
    double worst = 0;
    const int cn = features.channels();
    for (int r = 0; r < plane.rows; ++r) {
        const float* f = features.ptr<float>(r);
        for (int c = 0; c < plane.cols; ++c)
            worst = std::max(worst, std::abs(f[c * cn + channel] - bruteForceProjection(plane, r, c, kernel)));
    }
    return worst;
}

}  // namespace

TEST(WalshKernelOrder, WalksTheShellsAndStepsByOne) {
    EXPECT_EQ(walshKernelOrder(25), kExpectedOrder);
    EXPECT_EQ(walshKernelOrder(4), std::vector<cv::Point>(kExpectedOrder.begin(), kExpectedOrder.begin() + 4));
    EXPECT_TRUE(walshKernelOrder(0).empty());
    const auto order = walshKernelOrder(64);
    ASSERT_EQ(order.size(), 64u);
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_EQ(std::abs(order[i].x - order[i - 1].x) + std::abs(order[i].y - order[i - 1].y), 1) << i;
}

TEST(Rgb2Whs, EveryAcceptedCountMatchesBruteForceAtEveryPixel) {
    // Odd sizes so that no kernel period lines up with the image.
    const cv::Mat src = randomImage(23, 37, 7);
    for (int n = 1; n <= 25; ++n) {
        cv::Mat out;
        rgb2whs(src, out, n, 8);
        ASSERT_EQ(out.type(), CV_32FC(n));
        ASSERT_EQ(out.size(), src.size());
        for (int l = 0; l < n; ++l)
            EXPECT_LT(maxError(out, l, src, kExpectedOrder[l]), 1e-3) << "count " << n << " kernel " << l;
    }
}

TEST(Rgb2Whs, StaysAccurateAcrossAWorkImageWidth) {
    // The incremental scheme carries values along whole rows and columns; a
    // work image is up to 853 pixels wide. Large offsets make float drift show.
    cv::Mat src = randomImage(40, 853, 11, 0.f, 255.f);
    src += 1000.f;
    cv::Mat out;
    rgb2whs(src, out, 16, 8);
    for (int l = 0; l < 16; ++l)
        EXPECT_LT(maxError(out, l, src, kExpectedOrder[l]), 1e-3) << "kernel " << l;
}

TEST(Rgb2Whs, ConstantImageHasOnlyTheMeanInside) {
    const cv::Mat src(30, 30, CV_32FC1, cv::Scalar(5.0));
    cv::Mat out;
    rgb2whs(src, out, 9, 8);
    for (int r = 4; r <= 26; ++r)
        for (int c = 4; c <= 26; ++c) {
            const float* f = out.ptr<float>(r) + c * 9;
            EXPECT_NEAR(f[0], 5.0, 1e-5);
            for (int l = 1; l < 9; ++l)
                EXPECT_NEAR(f[l], 0.0, 1e-5);
        }
    // At a corner the window sees zeros: only a quarter of it is inside.
    EXPECT_NEAR(out.ptr<float>(0)[0], 5.0 * 16 / 64, 1e-5);
}

TEST(Rgb2Whs, OutputMayBeTheSource) {
    cv::Mat m = randomImage(12, 14, 3);
    const cv::Mat copy = m.clone();
    cv::Mat expected;
    rgb2whs(copy, expected, 4, 8);
    rgb2whs(m, m, 4, 8);
    ASSERT_EQ(m.type(), CV_32FC(4));
    EXPECT_EQ(cv::norm(m, expected, cv::NORM_INF), 0.0);
}

TEST(Rgb2Whs, RefusesBadCountsAndTypes) {
    const cv::Mat f = randomImage(10, 10, 1);
    cv::Mat out;
    for (int n : {0, -1, 26, 64, 65})
        EXPECT_THROW(rgb2whs(f, out, n, 8), cv::Exception) << n;
    EXPECT_THROW(rgb2whs(f, out, 17, 4), cv::Exception);
    for (int psize : {6, 0, -8, 1 << 20})
        EXPECT_THROW(rgb2whs(f, out, 4, psize), cv::Exception) << psize;
    EXPECT_THROW(rgb2whs(cv::Mat(10, 10, CV_8UC1, cv::Scalar(1)), out, 4, 8), cv::Exception);
    EXPECT_THROW(rgb2whs(cv::Mat(10, 10, CV_32FC3, cv::Scalar(1)), out, 4, 8), cv::Exception);
    EXPECT_THROW(rgb2whs(cv::Mat(10, 10, CV_64FC1, cv::Scalar(1)), out, 4, 8), cv::Exception);
    try {
        rgb2whs(f, out, 65, 8);
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_EQ(e.func, "rgb2whs");
    }
}

TEST(WalshHadamardFeatures, ChannelCountsAndLayoutMatchBruteForce) {
    struct Case {
        int channels;
        std::vector<int> counts;
    };
    const std::vector<Case> cases = {{1, {12}}, {2, {12, 12}}, {3, {16, 4, 4}}, {4, {10, 2, 2, 10}}};
    for (const Case& tc : cases) {
        std::vector<cv::Mat> planes;
        for (int c = 0; c < tc.channels; ++c)
            planes.push_back(randomImage(19, 26, 100 + c, -50.f, 200.f));
        cv::Mat image;
        cv::merge(planes, image);
        cv::Mat features;
        computeWalshHadamardFeatures(image, features);
        int total = 0;
        for (int n : tc.counts)
            total += n;
        ASSERT_EQ(features.type(), CV_32FC(total)) << tc.channels;
        ASSERT_EQ(features.size(), image.size());
        EXPECT_TRUE(features.isContinuous());
        int channel = 0;
        for (int c = 0; c < tc.channels; ++c)
            for (int l = 0; l < tc.counts[c]; ++l, ++channel)
                EXPECT_LT(maxError(features, channel, planes[c], kExpectedOrder[l]), 1e-3)
                    << tc.channels << " channels, source " << c << " kernel " << l;
    }
}

TEST(WalshHadamardFeatures, RefusesOtherImages) {
    cv::Mat features;
    EXPECT_THROW(computeWalshHadamardFeatures(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(1)), features), cv::Exception);
    EXPECT_THROW(computeWalshHadamardFeatures(cv::Mat::zeros(8, 8, CV_32FC(5)), features),
                 cv::Exception);
    EXPECT_THROW(walshProjectionCounts(0), cv::Exception);
}

// The features spread their channels over the library's parallel loop; the
// bytes must not depend on the number of threads.
TEST(WalshHadamardFeatures, IndependentOfTheThreadCount) {
    const int threads = cv::getNumThreads();
    std::vector<cv::Mat> planes;
    for (int c = 0; c < 3; ++c)
        planes.push_back(randomImage(120, 160, 300 + c, 0.f, 255.f));
    cv::Mat image;
    cv::merge(planes, image);
    cv::Mat one, many;
    cv::setNumThreads(1);
    computeWalshHadamardFeatures(image, one);
    cv::setNumThreads(std::max(threads, 2));
    computeWalshHadamardFeatures(image, many);
    cv::setNumThreads(threads);
    ASSERT_EQ(one.type(), many.type());
    ASSERT_EQ(one.size(), many.size());
    EXPECT_EQ(cv::norm(one.reshape(1), many.reshape(1), cv::NORM_INF), 0.0);
}
