#include "dominant_transforms.hpp"

#include "annf.hpp"
#include "whs.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

using Offsets = std::vector<cv::Point_<int> >;

// A hand-made field over a W x H work image: every pixel unmatched (0)
// until votes are added.
struct Field {
    int width;
    int height;
    KDTreeImageInfo info;
    cv::Mat known;
    cv::Mat allowed;
    int nextPixel = 0;

    Field(int w, int h) : width(w), height(h) {
        info.matches.assign(static_cast<size_t>(w * h), 0);
        info.size = cv::Size(w, h);
        known = cv::Mat(h, w, CV_8U, cv::Scalar(255));
        allowed = cv::Mat(h, w, CV_8U, cv::Scalar(255));
    }
    // Lets `count` pixels vote for (dx, dy): pixels taken in scan order among
    // those whose source lies inside the image and off its border, as every
    // match found by the search does.
    void vote(cv::Point offset, int count) {
        while (count > 0) {
            const int i = nextPixel / width;
            const int j = nextPixel % width;
            ASSERT_LT(i, height) << "field too small for the votes";
            const int mi = i + offset.y;
            const int mj = j + offset.x;
            if (mi > 0 && mi < height - 1 && mj > 0 && mj < width - 1 && info.matches[nextPixel] == 0) {
                info.matches[nextPixel] = mi * width + mj;
                --count;
            }
            ++nextPixel;
        }
    }
    Offsets offsets(int mode = DirectionModeAuto, float power = 0.f, float angle = 0.f) const {
        Offsets out(3, cv::Point(9, 9));
        dominantOffsetsFromField(info, known, allowed, mode, power, angle, 60, out);
        return out;
    }
};

Offsets padded(Offsets front) {
    front.resize(60, cv::Point(0, 0));
    return front;
}

struct ProgressLog {
    std::vector<int> codes;
    std::atomic<int>* cancel = nullptr;
    size_t cancelAt = 0;
    static void callback(int code, int width, int height, void* rgba, void* userData) {
        auto* self = static_cast<ProgressLog*>(userData);
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
        EXPECT_EQ(rgba, nullptr);
        self->codes.push_back(code);
        if (self->cancel && self->codes.size() == self->cancelAt)
            self->cancel->store(1);
    }
};

cv::Mat tiledImage(int rows, int cols, int channels, int period, unsigned seed) {
    cv::Mat tile(period, period, CV_32FC(channels));
    cv::RNG rng(seed);
    rng.fill(tile, cv::RNG::UNIFORM, 0.f, 255.f);
    cv::Mat image(rows, cols, CV_32FC(channels));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            std::memcpy(image.ptr<float>(r) + c * channels, tile.ptr<float>(r % period) + (c % period) * channels,
                        sizeof(float) * channels);
    return image;
}

cv::Mat noiseImage(int rows, int cols, int channels, unsigned seed) {
    cv::Mat image(rows, cols, CV_32FC(channels));
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0.f, 255.f);
    cv::GaussianBlur(image, image, cv::Size(5, 5), 0);
    return image;
}

int splitCount(int n) { return n <= 64 ? 0 : 1 + splitCount(n / 2 + 1) + splitCount(n - n / 2 - 1); }

void runFirstPass(const cv::Mat& image, inpaintParameter& param, ProgressLog* log) {
    param.isFirstPass = 1;
    param.userData = log;
    Offsets offsets(60, cv::Point(0, 0));
    dominantTransforms(image, offsets, 60, 8, cv::Mat(), cv::Mat(), log ? &ProgressLog::callback : nullptr, &param);
    EXPECT_EQ(offsets, padded({}));  // a first pass leaves the offsets alone
}

}  // namespace

TEST(DominantOffsets, RankByStrengthThenLaterPeakFirst) {
    Field f(60, 50);
    f.vote({20, 0}, 10);
    f.vote({-20, 0}, 10);
    f.vote({0, 18}, 5);
    f.vote({0, -18}, 15);
    f.vote({-25, -20}, 10);
    // Equal strengths: the peak found later in the row-major scan of the
    // histogram (larger dy, then larger dx) ranks first.
    EXPECT_EQ(f.offsets(), padded({{0, -18}, {20, 0}, {-20, 0}, {-25, -20}, {0, 18}}));
}

TEST(DominantOffsets, KeepsSixtyStrongestAndPadsWithIdentity) {
    Field f(200, 200);
    // 70 well separated offsets with distinct strengths 1..70.
    Offsets expected;
    int strength = 70;
    for (int dy = -60; dy <= 60 && strength > 0; dy += 20)
        for (int dx = -90; dx <= 90 && strength > 0; dx += 15) {
            if (std::abs(dx) < 16 && std::abs(dy) < 16)
                continue;
            f.vote({dx, dy}, strength);
            expected.push_back({dx, dy});
            --strength;
        }
    ASSERT_EQ(strength, 0);
    expected.resize(60);
    const Offsets result = f.offsets();
    EXPECT_EQ(result, expected);

    Field few(60, 50);
    few.vote({17, 3}, 4);
    EXPECT_EQ(few.offsets(), padded({{17, 3}}));
}

TEST(DominantOffsets, FlatMaximumGivesOnePeakPerCell) {
    Field f(60, 50);
    f.vote({30, 5}, 8);
    f.vote({31, 5}, 8);
    EXPECT_EQ(f.offsets(), padded({{31, 5}, {30, 5}}));
}

// The histogram is smoothed with a Gaussian of sigma sqrt(2) before the
// peaks are ranked: a peak of 20 votes with four neighbours of 20 votes
// each scores 20 + 80 exp(-1/4) = 82.3 (in units of the kernel's centre),
// between lone peaks of 81 and 84 votes. A sigma 0.1 smaller ranks it below
// the 81, one 0.1 larger above the 84.
TEST(DominantOffsets, SmoothingDecidesTheRanking) {
    Field f(60, 50);
    f.vote({10, 0}, 81);
    f.vote({0, 10}, 20);
    for (const cv::Point ring : {cv::Point(-1, 10), cv::Point(1, 10), cv::Point(0, 9), cv::Point(0, 11)})
        f.vote(ring, 20);
    f.vote({-15, 5}, 84);
    // The neighbours lie within the peak's window: they are no peaks.
    EXPECT_EQ(f.offsets(), padded({{-15, 5}, {0, 10}, {10, 0}}));
}

// A peak must be the greatest value of its 9 x 9 neighbourhood: of two spikes
// four cells apart only the stronger is a peak, of two five apart both are.
TEST(DominantOffsets, PeaksAreMaximaOfTheirNineByNineNeighbourhood) {
    Field f(60, 50);
    f.vote({10, 0}, 20);
    f.vote({14, 0}, 18);
    f.vote({-10, 8}, 20);
    f.vote({-15, 8}, 18);
    EXPECT_EQ(f.offsets(), padded({{10, 0}, {-10, 8}, {-15, 8}}));
    // Diagonally the neighbourhood reaches four cells in both directions.
    Field g(60, 50);
    g.vote({10, 10}, 20);
    g.vote({14, 14}, 18);
    g.vote({-10, -10}, 20);
    g.vote({-15, -14}, 18);
    EXPECT_EQ(g.offsets(), padded({{10, 10}, {-10, -10}, {-15, -14}}));
}

TEST(DominantOffsets, UnmatchedMaskedAndProtectedPixelsDoNotVote) {
    Field none(40, 30);
    EXPECT_EQ(none.offsets(), padded({}));  // nobody matched: no offset towards the top-left pixel

    Field f(40, 30);
    f.vote({18, 0}, 6);
    const int split = f.nextPixel;
    f.vote({0, 17}, 30);
    const int end = f.nextPixel;
    EXPECT_EQ(f.offsets(), padded({{0, 17}, {18, 0}}));
    // Hide the (0, 17) voters: half of them in the hole, half protected.
    for (int p = split; p < end; ++p)
        ((p % 2) ? f.known : f.allowed).at<uchar>(p / 40, p % 40) = 0;
    EXPECT_EQ(f.offsets(), padded({{18, 0}}));
    // The match's own mask values play no part.
    Field g(40, 30);
    g.vote({20, 0}, 3);
    g.known.setTo(0);
    int voter = -1;
    for (int p = 0; p < g.nextPixel; ++p)
        if (g.info.matches[p] != 0)
            g.known.at<uchar>(p / 40, p % 40) = 255, voter = p;
    EXPECT_EQ(g.offsets(), padded({{20, 0}}));
    g.allowed.at<uchar>(voter / 40, voter % 40) = 128;  // any non-zero value lets a pixel vote
    EXPECT_EQ(g.offsets(), padded({{20, 0}}));
}

TEST(DominantOffsets, DirectionFilters) {
    Field f(80, 60);
    f.vote({30, 0}, 9);    // horizontal
    f.vote({0, 25}, 8);    // vertical
    f.vote({30, 6}, 7);    // mostly horizontal: across / along = 0.2
    f.vote({20, 19}, 6);   // diagonal
    f.vote({-6, -30}, 5);  // mostly vertical
    f.vote({30, 20}, 4);   // across / along = 0.67 horizontally

    EXPECT_EQ(f.offsets(DirectionModeHorizontal, 0.5f), padded({{30, 0}, {30, 6}}));
    // Power 0: tolerance 1, anything more along than across (19 < 20 passes).
    EXPECT_EQ(f.offsets(DirectionModeHorizontal, 0.0f), padded({{30, 0}, {30, 6}, {20, 19}, {30, 20}}));
    EXPECT_EQ(f.offsets(DirectionModeVertical, 0.5f), padded({{0, 25}, {-6, -30}}));
    EXPECT_EQ(f.offsets(DirectionModeSkew, 0.9f, 45.f), padded({{20, 19}}));
    // Skew at 0 and 90 degrees is exactly the horizontal and vertical test.
    for (float power : {0.f, 0.3f, 0.5f, 0.8f, 0.95f}) {
        EXPECT_EQ(f.offsets(DirectionModeSkew, power, 0.f), f.offsets(DirectionModeHorizontal, power)) << power;
        EXPECT_EQ(f.offsets(DirectionModeSkew, power, 90.f), f.offsets(DirectionModeVertical, power)) << power;
    }
    const Offsets all = padded({{30, 0}, {0, 25}, {30, 6}, {20, 19}, {-6, -30}, {30, 20}});
    for (int mode : {static_cast<int>(DirectionModeAuto), 4, -1, 100})
        EXPECT_EQ(f.offsets(mode, 0.9f), all) << mode;
    // A negative power widens the tolerance beyond 1.
    EXPECT_EQ(f.offsets(DirectionModeHorizontal, -0.5f), padded({{30, 0}, {30, 6}, {20, 19}, {30, 20}}));
}

TEST(DominantOffsets, NoDirectionalVoteFallsBackToAllVotes) {
    Field f(80, 60);
    f.vote({30, 0}, 9);
    f.vote({-25, 2}, 4);
    const Offsets all = f.offsets();
    ASSERT_EQ(all, padded({{30, 0}, {-25, 2}}));
    // Nothing is vertical: rather than only the identity, use every vote.
    EXPECT_EQ(f.offsets(DirectionModeVertical, 0.99f), all);
    EXPECT_EQ(f.offsets(DirectionModeSkew, 1.0f, 30.f), all);
    // Power 1 leaves only (almost) exact directions: (30, 0) still passes.
    EXPECT_EQ(f.offsets(DirectionModeHorizontal, 1.0f), padded({{30, 0}}));
}

TEST(DominantOffsets, SkewJudgement) {
    EXPECT_TRUE(judgeIsInSkewRegion(10.f, 0.f, 0.5f, 0.f));
    EXPECT_FALSE(judgeIsInSkewRegion(0.f, 10.f, 0.5f, 0.f));
    EXPECT_TRUE(judgeIsInSkewRegion(0.f, 10.f, 0.5f, 90.f));
    EXPECT_TRUE(judgeIsInSkewRegion(-10.f, -10.f, 0.5f, 45.f));
    EXPECT_FALSE(judgeIsInSkewRegion(10.f, -10.f, 0.5f, 45.f));
    // Power 1 or more: tolerance 1e-4.
    EXPECT_TRUE(judgeIsInSkewRegion(10.f, 0.0005f, 1.f, 0.f));
    EXPECT_FALSE(judgeIsInSkewRegion(10.f, 0.002f, 2.f, 0.f));
    // dx = 0 never passes a horizontal test, (0, 0) always passes.
    EXPECT_FALSE(judgeIsInSkewRegion(0.f, 1.f, 0.f, 0.f));
    EXPECT_TRUE(judgeIsInSkewRegion(0.f, 0.f, 1.f, 37.f));
}

TEST(DominantOffsets, RefusesMissingCacheAndMismatchedMasks) {
    Field f(40, 30);
    f.vote({20, 0}, 3);
    Offsets out;
    KDTreeImageInfo empty;
    EXPECT_THROW(dominantOffsetsFromField(empty, f.known, f.allowed, 0, 0.f, 0.f, 60, out), cv::Exception);
    const cv::Mat wrongSize(31, 40, CV_8U, cv::Scalar(255));
    EXPECT_THROW(dominantOffsetsFromField(f.info, wrongSize, f.allowed, 0, 0.f, 0.f, 60, out), cv::Exception);
    EXPECT_THROW(dominantOffsetsFromField(f.info, f.known, cv::Mat(), 0, 0.f, 0.f, 60, out), cv::Exception);
    cv::Mat wide;
    f.known.convertTo(wide, CV_16U);
    EXPECT_THROW(dominantOffsetsFromField(f.info, wide, f.allowed, 0, 0.f, 0.f, 60, out), cv::Exception);
    KDTreeImageInfo shortField = f.info;
    shortField.matches.pop_back();
    EXPECT_THROW(dominantOffsetsFromField(shortField, f.known, f.allowed, 0, 0.f, 0.f, 60, out), cv::Exception);
}

TEST(DominantTransformsFirstPass, CachesTheFieldOfTheFeaturesAndReportsRisingProgress) {
    inpaintParameter param;
    ProgressLog log;
    const cv::Mat image = tiledImage(90, 120, 3, 20, 3);
    runFirstPass(image, param, &log);
    ASSERT_EQ(onlyKDTreeImageInfo.matches.size(), 90u * 120u);
    EXPECT_EQ(onlyKDTreeImageInfo.size, cv::Size(120, 90));
    // The cached field is that of a tree over the image's 24 features.
    cv::Mat expectedFeatures;
    computeWalshHadamardFeatures(image, expectedFeatures);
    ASSERT_EQ(expectedFeatures.type(), CV_32FC(24));
    {
        std::atomic<int> cancel{0};
        KDTree<float, 24> tree(cancel, expectedFeatures, 64, 16, nullptr, nullptr);
        std::vector<int> field;
        ASSERT_TRUE(computeNearestNeighbourField(tree, field, cancel, nullptr, nullptr));
        EXPECT_EQ(onlyKDTreeImageInfo.matches, field);
    }
    ASSERT_FALSE(log.codes.empty());
    EXPECT_EQ(log.codes.front(), 0);
    EXPECT_LE(log.codes.back(), 99);
    for (size_t i = 1; i < log.codes.size(); ++i)
        ASSERT_LE(log.codes[i - 1], log.codes[i]);
    // One report per split of the tree (at most 12), then one per row of the
    // search (from 12 on).
    ASSERT_EQ(log.codes.size(), static_cast<size_t>(splitCount(90 * 120) + 90));
    EXPECT_EQ(log.codes[log.codes.size() - 90], 12);

    // The picture repeats every 20 pixels: the strongest offsets are repeats.
    param.isFirstPass = 0;
    const cv::Mat known(90, 120, CV_8U, cv::Scalar(255));
    Offsets offsets(60, cv::Point(0, 0));
    dominantTransforms(cv::Mat(), offsets, 60, 8, known, known, &ProgressLog::callback, &param);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(offsets[k].x % 20, 0) << offsets[k];
        EXPECT_EQ(offsets[k].y % 20, 0) << offsets[k];
        EXPECT_NE(offsets[k], cv::Point(0, 0));
    }
}

TEST(DominantTransformsFirstPass, OneChannelFeaturesArePaddedForTheTree) {
    inpaintParameter param;
    const cv::Mat image = noiseImage(50, 64, 1, 8);
    runFirstPass(image, param, nullptr);
    EXPECT_EQ(onlyKDTreeImageInfo.size, cv::Size(64, 50));
    // The same field as a tree over the 12 features with 12 zeros appended.
    cv::Mat features;
    computeWalshHadamardFeatures(image, features);
    ASSERT_EQ(features.type(), CV_32FC(12));
    cv::Mat padded = cv::Mat::zeros(50, 64, CV_32FC(24));
    for (int p = 0; p < 50 * 64; ++p)
        std::memcpy(padded.ptr<float>() + p * 24, features.ptr<float>() + p * 12, 12 * sizeof(float));
    std::atomic<int> cancel{0};
    KDTree<float, 24> tree(cancel, padded, 64, 16, nullptr, nullptr);
    std::vector<int> field;
    ASSERT_TRUE(computeNearestNeighbourField(tree, field, cancel, nullptr, nullptr));
    EXPECT_EQ(onlyKDTreeImageInfo.matches, field);
}

TEST(DominantTransformsFirstPass, EveryChannelCountIsAccepted) {
    for (int cn = 1; cn <= 4; ++cn) {
        inpaintParameter param;
        runFirstPass(noiseImage(40, 45, cn, 30 + cn), param, nullptr);
        EXPECT_EQ(onlyKDTreeImageInfo.size, cv::Size(45, 40));
        EXPECT_EQ(onlyKDTreeImageInfo.matches.size(), 40u * 45u);
    }
    inpaintParameter param;
    EXPECT_THROW(runFirstPass(cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(1)), param, nullptr), cv::Exception);
    EXPECT_THROW(runFirstPass(cv::Mat::zeros(20, 20, CV_32FC(5)), param, nullptr), cv::Exception);
}

TEST(DominantTransforms, TinyWorkImagesGiveOnlyTheIdentity) {
    // Too small for any match: both passes run and every offset is (0, 0).
    for (cv::Size size : {cv::Size(1, 1), cv::Size(3, 2), cv::Size(17, 17), cv::Size(40, 1)}) {
        inpaintParameter param;
        runFirstPass(noiseImage(size.height, size.width, 3, 4), param, nullptr);
        ASSERT_EQ(onlyKDTreeImageInfo.matches, std::vector<int>(size.area(), 0)) << size;
        param.isFirstPass = 0;
        const cv::Mat known(size, CV_8U, cv::Scalar(255));
        Offsets offsets(60, cv::Point(5, 5));
        dominantTransforms(cv::Mat(), offsets, 60, 8, known, known, nullptr, &param);
        EXPECT_EQ(offsets, padded({})) << size;
    }
}

TEST(DominantTransformsFirstPass, CancelLeavesTheCacheAsItWas) {
    inpaintParameter param;
    runFirstPass(noiseImage(40, 50, 3, 1), param, nullptr);
    const std::vector<int> matches = onlyKDTreeImageInfo.matches;
    const cv::Size size = onlyKDTreeImageInfo.size;
    const cv::Mat other = noiseImage(60, 70, 3, 2);

    // Already set; set during the tree build; right after it; during the search.
    const size_t treeReports = static_cast<size_t>(splitCount(60 * 70));
    for (size_t cancelAt : {size_t(0), size_t(2), treeReports, treeReports + 5}) {
        inpaintParameter cancelled;
        ProgressLog log;
        log.cancel = &cancelled.cancelRequested;
        log.cancelAt = cancelAt;
        if (cancelAt == 0)
            cancelled.cancelRequested = 1;
        runFirstPass(other, cancelled, &log);
        EXPECT_EQ(log.codes.size(), cancelAt) << "no report after the cancel";
        EXPECT_EQ(onlyKDTreeImageInfo.matches, matches);
        EXPECT_EQ(onlyKDTreeImageInfo.size, size);
    }
}

TEST(DominantTransforms, ResultsDoNotDependOnTheThreadCount) {
    const int threads = cv::getNumThreads();
    const cv::Mat image = noiseImage(120, 160, 3, 77);
    cv::Mat known(120, 160, CV_8U, cv::Scalar(255));
    known(cv::Rect(60, 40, 30, 30)).setTo(0);
    auto run = [&](int n, std::vector<int>& matches, Offsets& offsets) {
        cv::setNumThreads(n);
        inpaintParameter param;
        runFirstPass(image, param, nullptr);
        matches = onlyKDTreeImageInfo.matches;
        param.isFirstPass = 0;
        param.filterMode = DirectionModeSkew;
        param.directionPower = 0.3f;
        param.skewAngle = 20.f;
        offsets.assign(60, cv::Point(0, 0));
        dominantTransforms(cv::Mat(), offsets, 60, 8, known, known, nullptr, &param);
    };
    std::vector<int> m1, m2;
    Offsets o1, o2;
    run(1, m1, o1);
    run(threads, m2, o2);
    cv::setNumThreads(threads);
    EXPECT_EQ(m1, m2);
    EXPECT_EQ(o1, o2);
    EXPECT_NE(o1[0], cv::Point(0, 0));
}
