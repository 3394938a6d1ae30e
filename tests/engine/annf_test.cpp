/*
 * Tests a k-d tree over 24-channel image features and the nearest-neighbour field computed from
 * it. The tree permutes the row-major point numbers in order and gives each point the half-open
 * range of its leaf in leafRanges; updateDist scans one such leaf for a better match. The field
 * visits the pixels and scans their own leaves and those suggested by the matches above and to the
 * left. Plain reference versions of both steps supply the expected results, which must agree
 * exactly, whatever the thread count. One cancel flag and one progress callback serve both the
 * build and the field.
 */
#include "annf.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <cfloat>
#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

using Tree = KDTree<float, 24>;

cv::Mat randomFeatures(int rows, int cols, unsigned seed, bool quantised = false) {
    cv::Mat m(rows, cols, CV_32FC(24));
    cv::RNG rng(seed);
    if (quantised) {
        // Few distinct values: many candidates at exactly the same distance.
        rng.fill(m, cv::RNG::UNIFORM, 0, 2);
        m.convertTo(m, CV_32F);
        cv::Mat q;
        // The comparison yields 0 or 255 and the scale turns that into 0 or 1. A squared distance
        // is then simply the number of channels that differ, a whole number from 0 to 24, which is
        // why ties are so frequent.
        cv::Mat(m.reshape(1) > 0.5f).convertTo(q, CV_32F, 1.0 / 255);
        m = q.reshape(24, rows);
    } else {
        rng.fill(m, cv::RNG::UNIFORM, -100.f, 100.f);
    }
    return m;
}

// The leaf scan written out plainly: every position of the point's leaf in
// order, admissibility by rows and columns, float sum over increasing k,
// replacement only on a strictly smaller distance.
void referenceUpdate(const Tree& tree, int point, int query, int& best, double& bestDistance) {
    // The range is half-open. A leaf that was never finished has the range (0, 0), so the loop
    // does not run and best stays as it was.
    const cv::Point_<int> range = tree.leafRanges[point];
    const int w = tree.width;
    const int h = tree.height;
    for (int i = range.x; i < range.y; ++i) {
        const int d = tree.order[i];
        const int dr = d / w, dc = d % w, qr = query / w, qc = query % w;
        // A candidate must be far enough away in rows or in columns; one of the two is enough.
        // Border pixels are ruled out as well, so a match can be moved one row down or one column
        // right and still lie inside the image.
        const bool admissible = (std::abs(dr - qr) >= tree.exclusionDistance ||
                                 std::abs(dc - qc) >= tree.exclusionDistance) &&
                                dc > 0 && dc < w - 1 && dr > 0 && dr < h - 1;
        if (!admissible)
            continue;
        // The sum stays in float and runs in channel order, because float addition depends on the
        // order and the tests compare distances for equality, without a tolerance.
        float distance = 0.f;
        for (int k = 0; k < 24; ++k) {
            const float diff = tree.points[query][k] - tree.points[d][k];
            distance += diff * diff;
        }
        if (bestDistance > distance) {
            bestDistance = distance;
            best = d;
        }
    }
}

// Builds the field in raster order, since each pixel needs the finished matches above it and to
// its left. The match above is moved down one row and the left one right by one column: with width
// 70, match 500 (row 7, column 10) suggests point 570 (row 8, column 10). Pixel 0 lies on the
// border and can't be a match, so 0 stands for "none".
std::vector<int> referenceField(const Tree& tree) {
    const int w = tree.width;
    std::vector<int> field(static_cast<size_t>(tree.height * w), 0);
    for (int i = 0; i < tree.height; ++i)
        for (int j = 0; j < w; ++j) {
            const int p = i * w + j;
            // best and bd carry over from one scan to the next. On equal distances the pixel's own
            // leaf therefore wins over the one from above, and that one over the one from the
            // left.
            int best = 0;
            double bd = DBL_MAX;
            referenceUpdate(tree, p, p, best, bd);
            if (i >= 1)
                referenceUpdate(tree, field[p - w] + w, p, best, bd);
            if (j >= 1)
                referenceUpdate(tree, field[p - 1] + 1, p, best, bd);
            field[p] = best;
        }
    return field;
}

// Counts the splits a full build makes, using the tree's own rule: n points become n / 2 + 1 and
// the rest. With leaf size 64, 130 points split into 66 and 64, and the 66 into 34 and 32, so the
// count is 2. The leaf size must be at least 2, because 2 points would split into 2 and 0 for
// ever.
int splitCount(int n, int leafSize) {
    if (n <= leafSize)
        return 0;
    return 1 + splitCount(n / 2 + 1, leafSize) + splitCount(n - n / 2 - 1, leafSize);
}

// Collects the progress codes and can raise the cancel flag from inside a chosen report, which
// places the cancellation at an exact step. The vector has no lock, so this relies on reports
// arriving one at a time.
struct Recorder {
    std::vector<int> codes;
    std::atomic<int>* cancel = nullptr;
    size_t cancelAfter = 0;  // 0: never
    static void callback(int code, int width, int height, void* rgba, void* userData) {
        auto* self = static_cast<Recorder*>(userData);
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
        EXPECT_EQ(rgba, nullptr);
        self->codes.push_back(code);
        if (self->cancel && self->cancelAfter != 0 && self->codes.size() == self->cancelAfter)
            self->cancel->store(1);
    }
};

}  // namespace

TEST(KDTree, LeavesPartitionThePointsInHalves) {
    std::atomic<int> cancel{0};
    const cv::Mat f = randomFeatures(37, 53, 1);
    Tree tree(cancel, f, 64, 16, nullptr, nullptr);
    const int n = 37 * 53;
    ASSERT_EQ(tree.order.size(), static_cast<size_t>(n));
    EXPECT_EQ(std::set<int>(tree.order.begin(), tree.order.end()).size(), static_cast<size_t>(n));
    std::set<std::pair<int, int> > leaves;
    for (int p = 0; p < n; ++p) {
        const cv::Point_<int> r = tree.leafRanges[p];
        ASSERT_LT(r.x, r.y);
        // Only ranges of more than 64 points are split, and the smallest of these, 65, gives 33
        // and 32. No leaf can therefore hold fewer than 32 points.
        EXPECT_GE(r.y - r.x, 32);
        EXPECT_LE(r.y - r.x, 64);
        bool inside = false;
        for (int i = r.x; i < r.y; ++i)
            inside = inside || tree.order[i] == p;
        EXPECT_TRUE(inside) << p;
        leaves.insert({r.x, r.y});
    }
    int covered = 0;
    // The set is sorted by start position, so each leaf must begin where the last one ended. That
    // rules out gaps as well as overlaps.
    for (auto [first, end] : leaves) {
        EXPECT_EQ(first, covered);
        covered = end;
    }
    EXPECT_EQ(covered, n);
    for (int k = 0; k < 24; ++k)
        EXPECT_EQ(tree.points[100][k], f.ptr<float>()[100 * 24 + k]);
}

TEST(KDTree, SplitsAlongTheLowestDimensionOfGreatestSpread) {
    std::atomic<int> cancel{0};
    cv::Mat f = cv::Mat::zeros(1, 5, CV_32FC(24));
    float* d = f.ptr<float>();
    const float dim3[] = {0, 4, 1, 2, 3};
    const float dim5[] = {10, 10, 14, 11, 12};  // also a spread of 4
    const float dim7[] = {0, 1, 2, 3, 3.5f};
    for (int i = 0; i < 5; ++i) {
        d[i * 24 + 3] = dim3[i];
        d[i * 24 + 5] = dim5[i];
        d[i * 24 + 7] = dim7[i];
    }
    Tree tree(cancel, f, 64, 16, nullptr, nullptr);
    // Dimensions 3 and 5 both spread over 4 and dimension 7 over 3.5 only. The tie goes to the
    // lower number.
    EXPECT_EQ(tree.getMaxSpreadN(0, 5), 3);
    // Without point 1 dimension 3 spreads 3 only, dimension 5 still 4.
    std::vector<int> order = {0, 2, 3, 4};
    // getMaxSpreadN takes positions in order, not point numbers, so replacing order chooses which
    // points are measured. Dimension 7 still spreads over 3.5 here, less than the 4 of dimension
    // 5.
    tree.order = order;
    EXPECT_EQ(tree.getMaxSpreadN(0, 4), 5);
}

TEST(KDTree, SplitsAtTheMedianOfTheWidestDimension) {
    // 130 points that differ only in dimension 5 (a shuffled 0..129; small
    // noise elsewhere): the root split puts the 66 smallest values first,
    // and that part splits again into 34 and 32; the rest is one leaf of 64.
    std::atomic<int> cancel{0};
    cv::Mat f(10, 13, CV_32FC(24));
    cv::RNG rng(12);
    rng.fill(f, cv::RNG::UNIFORM, 0.f, 0.5f);
    std::vector<int> values(130);
    for (int i = 0; i < 130; ++i)
        values[i] = i;
    cv::randShuffle(values, 1.0, &rng);
    for (int p = 0; p < 130; ++p)
        f.ptr<float>()[p * 24 + 5] = static_cast<float>(values[p]);
    Tree tree(cancel, f, 64, 16, nullptr, nullptr);
    // Indexed by the value in dimension 5 rather than by point number, since the values decide
    // which side of a split a point falls on.
    std::vector<int> leafSizeOfValue(130);
    for (int p = 0; p < 130; ++p) {
        const cv::Point_<int> r = tree.leafRanges[p];
        leafSizeOfValue[values[p]] = r.y - r.x;
        EXPECT_EQ(r.x < 66, values[p] <= 65) << "value " << values[p];
    }
    // The 66 low values split again at their own median: values 0 to 33 form the leaf of 34, and
    // 34 to 65 the leaf of 32.
    for (int v = 0; v <= 65; ++v)
        EXPECT_EQ(leafSizeOfValue[v], v <= 33 ? 34 : 32) << v;
    for (int v = 66; v < 130; ++v)
        EXPECT_EQ(leafSizeOfValue[v], 64) << v;
}

TEST(KDTree, LeafScanEqualsBruteForceOverAdmissibleCandidates) {
    std::atomic<int> cancel{0};
    for (bool quantised : {false, true}) {
        const cv::Mat f = randomFeatures(45, 61, quantised ? 5 : 4, quantised);
        Tree tree(cancel, f, 64, 16, nullptr, nullptr);
        const int n = 45 * 61;
        cv::RNG rng(9);
        int improved = 0;
        for (int t = 0; t < 4000; ++t) {
            // The leaf comes from point and the distances are measured from query. The two are
            // drawn independently because propagation also scans leaves that belong to other
            // points.
            const int point = rng.uniform(0, n);
            const int query = rng.uniform(0, n);
            // Start either unset or from an earlier scan, as the field does.
            int best = 0, expectedBest = 0;
            double bd = DBL_MAX, expectedBd = DBL_MAX;
            if (t % 2) {
                const int other = rng.uniform(0, n);
                referenceUpdate(tree, other, query, expectedBest, expectedBd);
                best = expectedBest;
                bd = expectedBd;
            }
            // Remembered so the test can count real improvements. Without the minimum of 1000
            // below, it could pass on scans that hardly ever change anything.
            const int before = expectedBest;
            tree.updateDist(point, query, best, bd);
            referenceUpdate(tree, point, query, expectedBest, expectedBd);
            ASSERT_EQ(best, expectedBest) << "point " << point << " query " << query;
            ASSERT_EQ(bd, expectedBd);
            improved += expectedBest != before;
        }
        EXPECT_GT(improved, 1000);
    }
}

TEST(KDTree, NeverReturnsBorderOrNearbyPoints) {
    std::atomic<int> cancel{0};
    // Every feature equal: every admissible candidate ties at distance 0.
    const cv::Mat f = cv::Mat(40, 40 * 24, CV_32F, cv::Scalar(1)).reshape(24);
    // With equal features every dimension has spread 0, yet the build must still cut the points
    // into leaves, going by position alone.
    Tree tree(cancel, f, 64, 16, nullptr, nullptr);
    for (int query = 0; query < 1600; query += 7) {
        for (int point = 0; point < 1600; point += 13) {
            int best = -1;
            double bd = DBL_MAX;
            tree.updateDist(point, query, best, bd);
            // Some leaves hold no admissible candidate for this query. best then keeps its -1 and
            // there is no match to check.
            if (best < 0)
                continue;
            const int r = best / 40, c = best % 40;
            EXPECT_TRUE(r > 0 && r < 39 && c > 0 && c < 39);
            EXPECT_TRUE(std::abs(r - query / 40) >= 16 || std::abs(c - query % 40) >= 16);
            EXPECT_EQ(bd, 0.0);
        }
    }
    // A leaf whose candidates are all inadmissible leaves best alone.
    const cv::Mat small = cv::Mat(2, 40 * 24, CV_32F, cv::Scalar(1)).reshape(24);
    // An image two rows high consists of border rows only, so no candidate passes. The odd start
    // values 7 and 3.5 would show any write.
    Tree flat(cancel, small, 64, 16, nullptr, nullptr);
    int best = 7;
    double bd = 3.5;
    flat.updateDist(0, 0, best, bd);
    EXPECT_EQ(best, 7);
    EXPECT_EQ(bd, 3.5);
}

TEST(KDTree, ReportsBuildProgressFromZeroToTwelve) {
    std::atomic<int> cancel{0};
    {
        Recorder rec;
        Tree tree(cancel, randomFeatures(8, 8, 2), 64, 16, &Recorder::callback, &rec);
        EXPECT_TRUE(rec.codes.empty());  // 64 points: one leaf, no split
    }
    // Leaf size 2 makes many splits: the reports ramp up and then stop.
    Recorder rec;
    const cv::Mat f = randomFeatures(60, 100, 3);
    // Makes sure the build has more splits than the 3499 reports expected below, so that the
    // reports end because of their limit and not for lack of splits.
    ASSERT_GT(splitCount(6000, 2), 3499);
    Tree tree(cancel, f, 2, 16, &Recorder::callback, &rec);
    // One report per split while a counter climbs by 2 up to 5000 (percent
    // (counter + 1) * 0.0025, truncated), then by 1 at 12 % until it passes
    // 5999: 2501 + 998 reports.
    ASSERT_EQ(rec.codes.size(), 3499u);
    EXPECT_EQ(rec.codes.front(), 0);
    EXPECT_EQ(rec.codes[199], 0);   // counter 398: 0.9975 %
    EXPECT_EQ(rec.codes[200], 1);   // counter 400: 1.0025 %
    // 4799 * 0.0025 is 11.9975, cut to 11; the next report has 4801 * 0.0025 = 12.0025 and so
    // reaches 12.
    EXPECT_EQ(rec.codes[2399], 11); // counter 4798
    EXPECT_EQ(rec.codes[2400], 12); // counter 4800
    EXPECT_EQ(rec.codes.back(), 12);
    for (size_t i = 1; i < rec.codes.size(); ++i)
        ASSERT_LE(rec.codes[i - 1], rec.codes[i]);
    // Fewer splits than reports available: exactly one report per split.
    Recorder few;
    Tree smaller(cancel, randomFeatures(30, 40, 3), 64, 16, &Recorder::callback, &few);
    // 1200 points halve five times, down to leaves of about 37 to 39, which takes 1 + 2 + 4 + 8 +
    // 16 = 31 splits.
    EXPECT_EQ(few.codes.size(), static_cast<size_t>(splitCount(1200, 64)));
}

TEST(KDTree, CancelStopsTheBuild) {
    std::atomic<int> cancel{1};
    Recorder rec;
    Tree tree(cancel, randomFeatures(30, 30, 1), 64, 16, &Recorder::callback, &rec);
    EXPECT_TRUE(rec.codes.empty());
    for (const auto& r : tree.leafRanges)
        EXPECT_EQ(r, cv::Point_<int>(0, 0));
    // Every range is still empty, so the scans below must leave best at its start value.
    int best = 5;
    double bd = DBL_MAX;
    for (int p = 0; p < 900; p += 11)
        tree.updateDist(p, 450, best, bd);
    EXPECT_EQ(best, 5);

    // Cancelled after the third split: nothing more is split or reported.
    std::atomic<int> later{0};
    Recorder partial;
    partial.cancel = &later;
    partial.cancelAfter = 3;
    Tree stopped(later, randomFeatures(50, 50, 1), 64, 16, &Recorder::callback, &partial);
    EXPECT_EQ(partial.codes.size(), 3u);
    size_t finished = 0;
    // A point counts as finished once its range is not empty. Three splits of 2500 points leave no
    // part smaller than 311, still far above the leaf size of 64.
    for (const auto& r : stopped.leafRanges)
        finished += r.y > r.x;
    EXPECT_LT(finished, 2500u);
}

TEST(KDTree, CancelStopsALargeBuildNearTheRoot) {
    // Cancelled at the second split of a tree big enough to be split level
    // by level: no further split or report, and the unfinished leaves scan
    // nothing.
    std::atomic<int> cancel{0};
    Recorder rec;
    rec.cancel = &cancel;
    rec.cancelAfter = 2;
    const cv::Mat f = randomFeatures(300, 300, 5);
    Tree tree(cancel, f, 64, 16, &Recorder::callback, &rec);
    EXPECT_EQ(rec.codes.size(), 2u);
    size_t finished = 0;
    for (const auto& r : tree.leafRanges)
        finished += r.y > r.x;
    EXPECT_EQ(finished, 0u);
    // The query 45150 is row 150, column 150, the middle of the picture, so neither the border nor
    // a small image explains the lack of a match.
    int best = 3;
    double bd = DBL_MAX;
    for (int p = 0; p < 90000; p += 101)
        tree.updateDist(p, 45150, best, bd);
    EXPECT_EQ(best, 3);
    std::vector<int> field;
    // The build's own flag is still raised and would stop the field too, hence a second one. The
    // field then runs to its end and reports success, with 0 for every pixel.
    std::atomic<int> go{0};
    ASSERT_TRUE(computeNearestNeighbourField(tree, field, go, nullptr, nullptr));
    EXPECT_EQ(field, std::vector<int>(90000, 0));
}

TEST(KDTree, RefusesUnsuitableInput) {
    std::atomic<int> cancel{0};
    const cv::Mat big = randomFeatures(20, 20, 1);
    // A 10-column cut-out of a 20-column matrix has gaps between its rows, so it is not continuous
    // in memory. The next two cases have the wrong number of channels, 12 and 3.
    EXPECT_THROW(Tree(cancel, big(cv::Rect(2, 2, 10, 10)), 64, 16, nullptr, nullptr), cv::Exception);
    EXPECT_THROW(Tree(cancel, cv::Mat::zeros(10, 10, CV_32FC(12)), 64, 16, nullptr, nullptr),
                 cv::Exception);
    EXPECT_THROW(Tree(cancel, cv::Mat(10, 10, CV_32FC3, cv::Scalar::all(0)), 64, 16, nullptr, nullptr),
                 cv::Exception);
    // With a leaf size below 2 the build could not end: a part of 2 points splits into 2 / 2 + 1 =
    // 2 and 0, and never gets smaller.
    for (int leaf : {1, 0, -5})
        EXPECT_THROW(Tree(cancel, big, leaf, 16, nullptr, nullptr), cv::Exception) << leaf;
    Tree smallest(cancel, big, 2, 16, nullptr, nullptr);  // terminates
    for (const auto& r : smallest.leafRanges)
        EXPECT_LE(r.y - r.x, 2);
    // The first check already proves that this input throws. Here the exception itself is
    // examined: it must be a failed assertion that names KDTree as its function.
    try {
        Tree(cancel, big(cv::Rect(2, 2, 10, 10)), 64, 16, nullptr, nullptr);
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.func, "KDTree");
        EXPECT_EQ(e.code, cv::Error::StsAssert);
    }
}

TEST(NearestNeighbourField, EqualsThePlainPropagationScan) {
    std::atomic<int> cancel{0};
    for (bool quantised : {false, true}) {
        const cv::Mat f = randomFeatures(48, 70, 21, quantised);
        Tree tree(cancel, f, 64, 16, nullptr, nullptr);
        std::vector<int> field;
        Recorder rec;
        ASSERT_TRUE(computeNearestNeighbourField(tree, field, cancel, &Recorder::callback, &rec));
        EXPECT_EQ(field, referenceField(tree));
        for (int p = 0; p < 48 * 70; ++p) {
            const int m = field[p];
            ASSERT_NE(m, 0);  // this image is large enough for a match everywhere
            const int r = m / 70, c = m % 70;
            EXPECT_TRUE(r > 0 && r < 47 && c > 0 && c < 69);
            EXPECT_TRUE(std::abs(r - p / 70) >= 16 || std::abs(c - p % 70) >= 16);
        }
        // One report per row: 12 for the first, rising, below 100.
        ASSERT_EQ(rec.codes.size(), 48u);
        EXPECT_EQ(rec.codes.front(), 12);
        // The field carries on where the build stopped: row 0 gives 12.5, cut to 12, and row 47
        // gives 98.177, cut to 98. The value 100 is left unused here.
        EXPECT_EQ(rec.codes.back(), static_cast<int>((47.0 * 0.875 / 48 + 0.125) * 100));
        for (size_t i = 1; i < rec.codes.size(); ++i)
            EXPECT_LE(rec.codes[i - 1], rec.codes[i]);
        EXPECT_LT(rec.codes.back(), 100);
    }
}

TEST(NearestNeighbourField, WideImagesMatchThePlainScanWhateverTheThreads) {
    // Wide rows are cut into stripes whose left chains start from a guess;
    // the finished field must still be the plain left-to-right result.
    const int threads = cv::getNumThreads();
    std::atomic<int> cancel{0};
    // Quantised features make ties common, so a stripe that scanned its leaves in another order
    // would soon settle on a different match.
    const cv::Mat f = randomFeatures(40, 300, 31, true);
    std::vector<int> first;
    for (int n : {1, threads}) {
        cv::setNumThreads(n);
        Tree tree(cancel, f, 64, 16, nullptr, nullptr);
        std::vector<int> field;
        ASSERT_TRUE(computeNearestNeighbourField(tree, field, cancel, nullptr, nullptr));
        EXPECT_EQ(field, referenceField(tree)) << n << " threads";
        if (first.empty())
            first = field;
        EXPECT_EQ(field, first);
    }
    // The thread count is global to OpenCV, so it is put back for the tests that follow.
    cv::setNumThreads(threads);
}

TEST(KDTree, LargeTreesAreTheSameWhateverTheThreads) {
    // More points than one range splits on its own: the top of the tree is
    // split with work spread over threads.
    const int threads = cv::getNumThreads();
    std::atomic<int> cancel{0};
    const cv::Mat f = randomFeatures(280, 260, 41);
    const int n = 280 * 260;
    std::vector<int> firstOrder;
    std::vector<cv::Point_<int> > firstRanges;
    for (int t : {1, threads}) {
        cv::setNumThreads(t);
        Tree tree(cancel, f, 64, 16, nullptr, nullptr);
        // The first pass, on one thread, sets the result that the second pass must repeat, both in
        // the order of points and in the leaf ranges.
        if (firstOrder.empty()) {
            firstOrder = tree.order;
            firstRanges = tree.leafRanges;
        }
        EXPECT_EQ(tree.order, firstOrder) << t << " threads";
        EXPECT_EQ(tree.leafRanges, firstRanges) << t << " threads";
        EXPECT_EQ(std::set<int>(tree.order.begin(), tree.order.end()).size(), static_cast<size_t>(n));
        for (int p = 0; p < n; p += 97) {
            const cv::Point_<int> r = tree.leafRanges[p];
            EXPECT_GE(r.y - r.x, 32);
            EXPECT_LE(r.y - r.x, 64);
        }
        // Seeded anew in each pass, so both thread counts are tested on the same pairs.
        cv::RNG rng(3);
        for (int k = 0; k < 300; ++k) {
            const int point = rng.uniform(0, n), query = rng.uniform(0, n);
            int best = 0, expected = 0;
            double bd = DBL_MAX, expectedBd = DBL_MAX;
            tree.updateDist(point, query, best, bd);
            referenceUpdate(tree, point, query, expected, expectedBd);
            ASSERT_EQ(best, expected);
            ASSERT_EQ(bd, expectedBd);
        }
    }
    cv::setNumThreads(threads);
    // Leaves are median splits: along the split dimension a leaf's points
    // are bounded by its neighbours'. Check the root split, the first
    // 140 * 260 / 2 + 1 points against the rest, in some dimension.
    Tree tree(cancel, f, 64, 16, nullptr, nullptr);
    const int mid = n / 2;
    bool separated = false;
    // The tree does not say which dimension it split, so all are tried until one separates the
    // halves. Equal values may fall on both sides of the median, hence the <= in the comparison.
    for (int k = 0; k < 24 && !separated; ++k) {
        float lowMax = -FLT_MAX, highMin = FLT_MAX;
        for (int i = 0; i <= mid; ++i)
            lowMax = std::max(lowMax, tree.points[tree.order[i]][k]);
        for (int i = mid + 1; i < n; ++i)
            highMin = std::min(highMin, tree.points[tree.order[i]][k]);
        separated = lowMax <= highMin;
    }
    EXPECT_TRUE(separated);
}

TEST(NearestNeighbourField, SmallImagesHaveNoMatches) {
    std::atomic<int> cancel{0};
    // In a 17 by 17 image the inner pixels run from 1 to 15, at most 15 away from any query, which
    // is less than the 16 required. At 18, query row 0 could already match row 16. The sizes with
    // a side of 1 or 2 have no inner pixels at all.
    for (cv::Size size : {cv::Size(17, 17), cv::Size(1, 1), cv::Size(40, 2), cv::Size(2, 40)}) {
        Tree tree(cancel, randomFeatures(size.height, size.width, 2), 64, 16, nullptr, nullptr);
        std::vector<int> field;
        ASSERT_TRUE(computeNearestNeighbourField(tree, field, cancel, nullptr, nullptr));
        EXPECT_EQ(field, std::vector<int>(size.area(), 0)) << size;
    }
}

TEST(NearestNeighbourField, CancelLeavesTheFieldAlone) {
    std::atomic<int> cancel{0};
    Tree tree(cancel, randomFeatures(30, 30, 2), 64, 16, nullptr, nullptr);
    // A recognisable old value: the caller's vector may be replaced only when the computation
    // succeeds. The flag goes up at the fifth report, long before the 30 rows are done.
    std::vector<int> field = {42};
    Recorder rec;
    rec.cancel = &cancel;
    rec.cancelAfter = 5;
    EXPECT_FALSE(computeNearestNeighbourField(tree, field, cancel, &Recorder::callback, &rec));
    EXPECT_EQ(field, std::vector<int>{42});
    EXPECT_EQ(rec.codes.size(), 5u);
}
