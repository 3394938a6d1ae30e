// The shift-map driver: reduction factor and work size, the marks at the work
// size, the label graph, the first-pass caches (written together, only by a
// completed analysis, independent of the thread count) and the outcome of
// every one of the 28 source types.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "dominant_transforms.hpp"
#include "inpainting.hpp"
#include "pass_fixtures.hpp"
#include "shiftmap.hpp"

using passtest::CacheSnapshot;
using passtest::Recorder;
namespace detail = retouch::detail;

namespace {

const cv::Point_<int> kBound(640, 480);

struct ReductionCase {
    cv::Size source;
    float scale;
    cv::Size work;
};

// Worked by hand: the factor is the smaller of longer / 640 and shorter / 480
// (never below 1), each side divided by it and rounded half to even.
TEST(Reduction, FactorAndWorkSizeTable)
{
    const ReductionCase cases[] = {
        {{1920, 1080}, 2.25f, {853, 480}},  {{1080, 1920}, 2.25f, {480, 853}},
        {{800, 600}, 1.25f, {640, 480}},    {{1024, 768}, 1.6f, {640, 480}},
        {{4000, 3000}, 6.25f, {640, 480}},  {{3000, 4000}, 6.25f, {480, 640}},
        {{1000, 1000}, 1.5625f, {640, 640}}, {{5184, 3456}, 7.2f, {720, 480}},
        {{1000, 500}, 1000.0f / 960.0f, {960, 480}}, {{640, 480}, 1.0f, {640, 480}},
        {{700, 400}, 1.0f, {700, 400}},     {{1280, 480}, 1.0f, {1280, 480}},
        {{2240, 1120}, 2.3333333f, {960, 480}}, {{1001, 750}, 1.5625f, {641, 480}},
        {{1280, 1001}, 2.0f, {640, 500}},   {{641, 481}, 641.0f / 640.0f, {640, 480}},
    };
    for (const ReductionCase& c : cases) {
        SCOPED_TRACE(cv::format("%dx%d", c.source.width, c.source.height));
        const float scale = detail::computeWorkScale(c.source, kBound);
        EXPECT_FLOAT_EQ(scale, c.scale);
        EXPECT_GE(scale, 1.0f);
        EXPECT_EQ(detail::computeWorkSize(c.source, scale), c.work);
    }
    // Single precision matters: 1000 / 500 gives exactly this float.
    EXPECT_EQ(detail::computeWorkScale(cv::Size(1000, 500), kBound), 1.0416666f);
}

// The side bounds alone, in single precision: max(1, min(longer / 640,
// shorter / 480)).
float bySides(cv::Size source)
{
    const float longer = static_cast<float>(std::max(source.width, source.height));
    const float shorter = static_cast<float>(std::min(source.width, source.height));
    return std::max(1.0f, std::min(longer / 640.0f, shorter / 480.0f));
}

// The work image's area is bounded too: a picture the side bounds bring to at
// most twice 640 x 480 pixels keeps exactly their factor; a thinner panorama
// is reduced just enough to fit within that area, and its short side never
// vanishes.
TEST(Reduction, AreaBoundForThinPictures)
{
    const long long bound = 2LL * 640 * 480;
    const cv::Size sources[] = {
        // Within the area under the side bounds: unchanged.
        {640, 480}, {1280, 480}, {480, 1280}, {4000, 3000}, {5184, 3456}, {1920, 1080}, {2240, 1120},
        {2520, 1080}, {6000, 2572}, {1000, 500}, {3000, 1125}, {4000, 1500},
        // Beyond it: panoramas, strips and thin pictures that the side
        // bounds leave large or do not reduce at all.
        {1281, 480}, {2000, 400}, {10000, 300}, {20000, 480}, {40000, 480}, {480, 20000}, {4320, 1440},
        {3000, 1000}, {100000, 20}, {20, 100000}, {12000, 3000}, {4020, 1500}};
    for (const cv::Size& source : sources) {
        SCOPED_TRACE(cv::format("%dx%d", source.width, source.height));
        const float sides = bySides(source);
        const cv::Size sidesWork = detail::computeWorkSize(source, sides);
        const float scale = detail::computeWorkScale(source, kBound);
        const cv::Size work = detail::computeWorkSize(source, scale);
        EXPECT_GE(work.width, 1);
        EXPECT_GE(work.height, 1);
        if (static_cast<long long>(sidesWork.area()) <= bound) {
            EXPECT_EQ(scale, sides) << "a picture within the area keeps its factor exactly";
            continue;
        }
        EXPECT_GT(scale, sides);
        EXPECT_LE(static_cast<long long>(work.area()), bound);
        EXPECT_GE(static_cast<double>(work.area()), 0.99 * static_cast<double>(bound)) << "reduced too far";
        const double byArea = std::sqrt(static_cast<double>(source.area()) / static_cast<double>(bound));
        EXPECT_NEAR(scale, byArea, 0.01 * byArea);
    }
    // A strip one or a few pixels wide keeps a short side of one pixel.
    for (const cv::Size& source : {cv::Size(1, 10000000), cv::Size(3, 700000), cv::Size(700000, 2)}) {
        SCOPED_TRACE(cv::format("%dx%d", source.width, source.height));
        const cv::Size work = detail::computeWorkSize(source, detail::computeWorkScale(source, kBound));
        const float scale = detail::computeWorkScale(source, kBound);
        EXPECT_EQ(std::min(work.width, work.height), 1);
        EXPECT_LE(scale, static_cast<float>(std::min(source.width, source.height)));
    }
}

// Widening a picture past 8:3 never costs it work pixels: across the widths
// where the area bound takes over from the side bounds (1280 x 480 and
// 4000 x 1500 are the last pictures the side bounds alone keep within it),
// the work area grows with the width up to the bound and then stays at it,
// give or take the rounding of one row or column.
TEST(Reduction, WorkAreaHasNoStepWhereTheAreaBoundTakesOver)
{
    const long long bound = 2LL * 640 * 480;
    struct Sweep {
        int firstWidth, lastWidth, height;
    };
    for (const Sweep& sweep : {Sweep{1270, 1300, 480}, Sweep{3980, 4040, 1500}, Sweep{1700, 1760, 640}}) {
        long long previous = 0;
        for (int width = sweep.firstWidth; width <= sweep.lastWidth; ++width) {
            const cv::Size source(width, sweep.height);
            SCOPED_TRACE(cv::format("%dx%d", width, sweep.height));
            const cv::Size work = detail::computeWorkSize(source, detail::computeWorkScale(source, kBound));
            const long long area = static_cast<long long>(work.area());
            EXPECT_LE(area, bound);
            if (previous != 0) {
                // At most a row or a column of the work image less.
                EXPECT_GE(area, previous - std::max(work.width, work.height)) << "a step down from " << previous;
            }
            const long long sidesArea = static_cast<long long>(detail::computeWorkSize(source, bySides(source)).area());
            EXPECT_GE(static_cast<double>(area), std::min(static_cast<double>(sidesArea), 0.995 * bound));
            previous = area;
        }
    }
}

// The first pass stores exactly that work size and factor (the two sizes whose
// rounding is closest: 640.64 rounds up, 500.5 to even).
TEST(Reduction, FirstPassCachesTheWorkImageAtTheWorkSize)
{
    const ReductionCase cases[] = {{{1001, 750}, 1.5625f, {641, 480}}, {{1280, 1001}, 2.0f, {640, 500}}};
    for (const ReductionCase& c : cases) {
        const cv::Mat rgba = passtest::noisePicture(c.source, 8);
        Recorder recorder;
        passtest::runEntry(rgba, passtest::keepMask(c.source), true, recorder);
        ASSERT_EQ(recorder.calls.back().code, kInpaintCodeFirstPassDone);
        const retouch::ImageTransformInfo& cache = retouch::onlyImageTransformInfo;
        EXPECT_EQ(cache.workImage.size(), c.work);
        EXPECT_EQ(cache.workImage.type(), CV_8UC3);
        EXPECT_EQ(cache.workImageFloat.size(), c.work);
        EXPECT_EQ(cache.workImageFloat.type(), CV_32FC3);
        EXPECT_EQ(cache.workScale, c.scale);
        EXPECT_EQ(onlyKDTreeImageInfo.size, c.work);
        EXPECT_EQ(onlyKDTreeImageInfo.matches.size(), static_cast<std::size_t>(c.work.area()));
    }
}

// The cell of work pixel x at scale s: lrint(x * s) and the next ceil(s)
// pixels; the last cell reaches to the image's end.
cv::Range cellOf(int x, int workLength, int fullLength, float s)
{
    const int begin = static_cast<int>(std::lrint(static_cast<float>(x) * s));
    int end = begin + static_cast<int>(std::ceil(s));
    if (x == workLength - 1)
        end = fullLength;
    return cv::Range(std::min(begin, fullLength), std::min(end, fullLength));
}

// What a normal pass's optimisers may take: all they can use where the
// picture and its graph leave room under the pass's budget; else the label
// graph's graphs and copies first, as long as the seam graphs keep their
// arrays and one graph; else shares in proportion to their graphs; never
// more than the budget.
TEST(PassMemory, OptimisersShareWhatThePictureAndItsGraphLeave)
{
    const double graphBytesPerNode =
        static_cast<double>(gcoptimization::Photomontage<cv::Vec3f>::graphBytesPerNode);
    const double seamLimit = static_cast<double>(size_t(1) << 19);
    const double budget = static_cast<double>(detail::kPassMemoryBudget);
    enum Expect { All, LabelGraphFirst, Proportional, Nothing };
    struct PassCase {
        cv::Size source;
        std::size_t nodes;
        float scale;
        int threads;
        Expect expect;
    };
    const PassCase cases[] = {
        {{640, 480}, 2000, 1.0f, 8, All},                // a stroke on a small picture
        {{4000, 3000}, 30000, 6.25f, 8, All},            // 10 % of a 12-MP photo: a seam graph at its limit
        {{3000, 2000}, 215000, 4.1666665f, 8, LabelGraphFirst}, // 60 % of a 6-MP photo
        {{4000, 3000}, 191000, 6.25f, 8, LabelGraphFirst}, // 60 % of a 12-MP photo
        {{4000, 3000}, 285000, 6.25f, 8, Proportional},  // 90 %
        {{6000, 4000}, 320000, 8.333f, 8, Proportional}, // 90 % of 24 MP
        {{6000, 4000}, 320000, 8.333f, 1, Proportional}, // the same on one thread
        {{6196, 3872}, 342432, 8.0667f, 8, Proportional}, // 90 % of 24 MP at 16:10: 2.7 graphs in proportion
        {{6000, 4000}, 360000, 8.333f, 15, Proportional}, // 3.4 graphs in proportion on 15 threads
        {{640, 480}, 300000, 1.0f, 1, All},              // one thread, a small picture
        {{20000, 20000}, 400000, 31.25f, 8, Nothing},    // more than the budget before any graph
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(cv::format("%dx%d, %zu nodes, %d threads", c.source.width, c.source.height, c.nodes, c.threads));
        const detail::PassMemory m = detail::planPassMemory(c.source, c.nodes, c.scale, c.threads);
        const double nodes = static_cast<double>(c.nodes);
        const double rest = static_cast<double>(c.source.area()) * detail::kPassBytesPerSourcePixel +
                            nodes * detail::kPassBytesPerNode;
        const double room = std::max(0.0, budget - rest);
        const double concurrent = c.threads;
        const double cell = std::ceil(static_cast<double>(c.scale));
        // The seam graphs: their five labels' graphs, their arrays, their
        // index map over at most the picture.
        using Callback = retouch::IterationResultCallback<unsigned char, 3>;
        const double seamPixels = std::min(seamLimit, nodes * cell * cell);
        const double seamArrays = seamPixels * static_cast<double>(Callback::kSeamBytesPerPixel) +
                                  static_cast<double>(c.source.area()) *
                                      static_cast<double>(Callback::kSeamBytesPerRoiPixel);
        const double seamGraph = seamPixels * graphBytesPerNode;
        const double seamNeed = std::min(concurrent, 5.0) * seamGraph + seamArrays;
        const double labelNeed = std::min(concurrent, 61.0) * nodes * graphBytesPerNode;
        const double labelCopies = nodes * 61 * (sizeof(cv::Vec3f) + 1);
        const double seam = static_cast<double>(m.seamGraphs), label = static_cast<double>(m.labelGraph);
        EXPECT_LE(seam + label, room + 1.0) << "beyond the budget";
        EXPECT_GE(seam + label, room - 2.0) << "room left unused";
        switch (c.expect) {
        case All:
            EXPECT_NEAR(seam, seamNeed, 1.0);
            EXPECT_GE(label, labelNeed + labelCopies);
            break;
        case LabelGraphFirst:
            EXPECT_NEAR(label, labelNeed + labelCopies, 2.0);
            EXPECT_LT(seam, seamNeed);
            EXPECT_GE(seam, seamArrays + seamGraph);
            break;
        case Proportional: {
            // The proportional share, rounded to the nearest whole graph.
            EXPECT_LT(label, labelNeed + labelCopies);
            const double graph = nodes * graphBytesPerNode;
            const double proportional = room * labelNeed / (labelNeed + seamNeed) / graph;
            const double whole = std::max(1.0, std::round(proportional));
            EXPECT_EQ(m.labelGraph, static_cast<std::size_t>(std::min(room, whole * graph)))
                << proportional << " graphs in proportion";
            break;
        }
        case Nothing:
            EXPECT_EQ(m.seamGraphs, 0u);
            EXPECT_EQ(m.labelGraph, 0u);
            break;
        }
    }
}

// A centred 90 % rectangle at 24 MP, on 8 threads, at 3:2 and 16:10: the
// label graph's optimiser runs three expansions at once on both.
TEST(PassMemory, LargeHolesAt24MegapixelsRunThreeLabelExpansionsAtOnceAtBothAspects)
{
    struct ShapeCase {
        cv::Size source;
        std::size_t nodes;  // the hole at the work size grown by four work pixels
    };
    const ShapeCase cases[] = {{{6000, 4000}, 321088}, {{6196, 3872}, 342432}};
    const double graphBytesPerNode =
        static_cast<double>(gcoptimization::Photomontage<cv::Vec3f>::graphBytesPerNode);
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(cv::format("%dx%d", c.source.width, c.source.height));
        const float scale = detail::computeWorkScale(
            c.source, cv::Point_<int>(retouch::kReductionLongSide, retouch::kReductionShortSide));
        const detail::PassMemory m = detail::planPassMemory(c.source, c.nodes, scale, 8);
        const double graph = static_cast<double>(c.nodes) * graphBytesPerNode;
        // As the optimiser counts its graphs: whole graphs in its share.
        const std::size_t graphs = m.labelGraph / static_cast<std::size_t>(graph);
        EXPECT_EQ(graphs, 3u) << m.labelGraph / graph << " graphs";
    }
}

TEST(Marks, AtScaleOneTheThresholdsOfTheMask)
{
    const uchar values[] = {0, 1, 127, 128, 129, 130, 200, 219, 220, 221, 254, 255};
    cv::Mat mask(3, 12, CV_8UC1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 12; ++x)
            mask.at<uchar>(y, x) = values[(x + y) % 12];
    cv::Mat known, allowed, reducedKnown, reducedAllowed;
    detail::makeWorkingMasks(mask, known, allowed);
    detail::reduceMarks(mask, mask.size(), 1.0f, reducedKnown, reducedAllowed);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 12; ++x) {
            const int v = mask.at<uchar>(y, x);
            EXPECT_EQ(known.at<uchar>(y, x), v > 128 ? 255 : 0) << v;
            EXPECT_EQ(allowed.at<uchar>(y, x), (v >= 129 && v <= 220) ? 0 : 255) << v;
            EXPECT_EQ(reducedKnown.at<uchar>(y, x), known.at<uchar>(y, x));
            EXPECT_EQ(reducedAllowed.at<uchar>(y, x), allowed.at<uchar>(y, x));
        }
}

// One marked pixel anywhere marks exactly the work pixels whose cells hold
// it, and at least one: no mark can vanish in the reduction.
TEST(Marks, ASingleMarkedPixelMarksTheCellsThatHoldIt)
{
    const cv::Size sources[] = {{800, 600}, {1001, 750}, {1280, 960}, {1920, 1080}, {4000, 3000}, {1000, 1000}};
    for (const cv::Size& source : sources) {
        const float s = detail::computeWorkScale(source, kBound);
        const cv::Size work = detail::computeWorkSize(source, s);
        const cv::Point points[] = {{0, 0},
                                    {source.width - 1, source.height - 1},
                                    {source.width - 1, 0},
                                    {source.width / 2 + 1, source.height / 3},
                                    {source.width - 3, source.height - 2},
                                    {7, source.height - 1}};
        for (const cv::Point& p : points)
            for (uchar value : {uchar(0), uchar(200)}) {
                SCOPED_TRACE(cv::format("%dx%d at (%d,%d) value %d", source.width, source.height, p.x, p.y, value));
                cv::Mat mask = passtest::keepMask(source);
                mask.at<uchar>(p) = value;
                cv::Mat known, allowed;
                detail::reduceMarks(mask, work, s, known, allowed);
                const cv::Mat& marked = value == 0 ? known : allowed;
                const cv::Mat& other = value == 0 ? allowed : known;
                EXPECT_EQ(cv::countNonZero(other), work.area());
                int count = 0;
                for (int y = 0; y < work.height; ++y)
                    for (int x = 0; x < work.width; ++x) {
                        const cv::Range cols = cellOf(x, work.width, source.width, s);
                        const cv::Range rows = cellOf(y, work.height, source.height, s);
                        const bool holds = p.x >= cols.start && p.x < cols.end && p.y >= rows.start && p.y < rows.end;
                        if (marked.at<uchar>(y, x) == 0) {
                            ++count;
                            EXPECT_TRUE(holds) << "work pixel " << x << "," << y;
                        } else {
                            EXPECT_FALSE(holds) << "work pixel " << x << "," << y;
                        }
                    }
                EXPECT_GE(count, 1);
                EXPECT_LE(count, 4);
            }
    }
}

// A one-pixel line across a 12-megapixel mask stays a connected line of hole
// pixels at the work size; nearest-neighbour sampling would lose it.
TEST(Marks, ThinLineSurvivesTheReduction)
{
    const cv::Size source(4000, 3000);
    const float s = detail::computeWorkScale(source, kBound);
    const cv::Size work = detail::computeWorkSize(source, s);
    cv::Mat mask = passtest::keepMask(source);
    cv::line(mask, cv::Point(100, 1503), cv::Point(3900, 1497), cv::Scalar(0), 1);
    cv::Mat known, allowed;
    detail::reduceMarks(mask, work, s, known, allowed);
    const int first = static_cast<int>(100 / s) + 1;
    const int last = static_cast<int>(3900 / s) - 1;
    for (int x = first; x <= last; ++x) {
        int holes = 0;
        for (int y = 0; y < work.height; ++y)
            holes += known.at<uchar>(y, x) == 0 ? 1 : 0;
        EXPECT_GE(holes, 1) << "column " << x;
    }
    cv::Mat nearest;
    cv::resize(mask, nearest, work, 0, 0, cv::INTER_NEAREST);
    EXPECT_LT(work.area() - cv::countNonZero(nearest), (last - first) / 2) << "the reference loses most of it";
}

// A small hand-made graph: one hole pixel in a 20 x 16 work image, a
// protected pixel beside it, and offsets that reach inside, into the hole,
// onto the protected pixel and outside.
struct SmallGraph {
    cv::Size size{20, 16};
    cv::Mat known, allowed, shrunk, nodeMask, work;
    cv::Mat_<int> index;
    std::vector<cv::Point_<int> > nodes;
    std::vector<cv::Point_<int> > offsets;
    std::vector<std::vector<cv::Vec3f> > colours;
    std::vector<std::vector<unsigned char> > validity;
    std::vector<std::vector<int> > neighbours;
    std::vector<int> labels;
    const cv::Point hole{10, 8};
    const cv::Point guarded{12, 8};

    SmallGraph()
    {
        known = cv::Mat(size, CV_8UC1, cv::Scalar(255));
        known.at<uchar>(hole) = 0;
        allowed = cv::Mat(size, CV_8UC1, cv::Scalar(255));
        allowed.at<uchar>(guarded) = 0;
        cv::erode(known, shrunk, cv::Mat(), cv::Point(-1, -1), 2, cv::BORDER_CONSTANT,
                  cv::morphologyDefaultBorderValue());
        cv::erode(shrunk, nodeMask, cv::Mat(), cv::Point(-1, -1), 2, cv::BORDER_CONSTANT,
                  cv::morphologyDefaultBorderValue());
        detail::collectNodes(nodeMask, index, nodes);
        work = cv::Mat(size, CV_32FC3);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                work.at<cv::Vec3f>(y, x) = cv::Vec3f(float(x), float(y), float(x * y));
        work.setTo(cv::Scalar::all(0), known == 0);
        offsets.assign(60, cv::Point_<int>(0, 0));
        offsets[0] = {3, 0};    // inside, known
        offsets[1] = {2, 0};    // from the hole pixel onto the protected pixel
        offsets[2] = {-30, 0};  // outside on the left
        offsets[3] = {0, 9};    // outside below for the lower nodes
        offsets[4] = {-1, -1};  // inside
        offsets.push_back({0, 0});
    }

    bool build(const inpaintParameter& p)
    {
        return detail::buildLabelGraph<3>(nodes, index, offsets, shrunk, known, allowed, work, &p, colours, validity,
                                          neighbours, labels);
    }

    int nodeAt(int x, int y) const { return index(y, x); }
};

TEST(LabelGraph, NodesAndZonesAroundOneHolePixel)
{
    SmallGraph g;
    inpaintParameter p;
    ASSERT_TRUE(g.build(p));
    // The hole grown by four pixels: a 9 x 9 block in row-major order.
    ASSERT_EQ(g.nodes.size(), 81u);
    EXPECT_EQ(g.nodes.front(), cv::Point_<int>(6, 4));
    EXPECT_EQ(g.nodes.back(), cv::Point_<int>(14, 12));
    for (std::size_t i = 1; i < g.nodes.size(); ++i)
        EXPECT_TRUE(g.nodes[i - 1].y < g.nodes[i].y || (g.nodes[i - 1].y == g.nodes[i].y && g.nodes[i - 1].x < g.nodes[i].x));
    ASSERT_EQ(g.colours.size(), 81u);
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        ASSERT_EQ(g.colours[i].size(), 61u);
        ASSERT_EQ(g.validity[i].size(), 61u);
        ASSERT_EQ(g.neighbours[i].size(), 2u);
        const cv::Point_<int> n = g.nodes[i];
        const bool inner = std::abs(n.x - g.hole.x) <= 2 && std::abs(n.y - g.hole.y) <= 2;
        int usable = 0, highest = -1;
        for (int k = 0; k < 61; ++k)
            if (g.validity[i][k] != 0) {
                ++usable;
                highest = k;
            }
        // The starting label is the highest usable one, else 0.
        EXPECT_EQ(g.labels[i], highest < 0 ? 0 : highest);
        if (!inner) {
            // The outer band only keeps its own pixel.
            EXPECT_EQ(usable, 1) << n;
            EXPECT_NE(g.validity[i][60], 0) << n;
        }
        // Links: below, then right; -1 at the block's edge.
        EXPECT_EQ(g.neighbours[i][0], n.y == 12 ? -1 : g.nodeAt(n.x, n.y + 1));
        EXPECT_EQ(g.neighbours[i][1], n.x == 14 ? -1 : g.nodeAt(n.x + 1, n.y));
    }
}

TEST(LabelGraph, ValidityAndColoursPerLabel)
{
    SmallGraph g;
    inpaintParameter p;
    ASSERT_TRUE(g.build(p));
    const int holeNode = g.nodeAt(g.hole.x, g.hole.y);
    const std::vector<unsigned char>& v = g.validity[holeNode];
    const std::vector<cv::Vec3f>& c = g.colours[holeNode];
    EXPECT_EQ(v[60], 0) << "a hole pixel cannot keep itself";
    EXPECT_NE(v[0], 0);
    EXPECT_EQ(c[0], cv::Vec3f(13, 8, 104));
    EXPECT_EQ(v[1], 0) << "a protected pixel is never a source";
    EXPECT_EQ(c[1], cv::Vec3f(12, 8, 96)) << "the colour is still the source's";
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(c[2], cv::Vec3f(0, 0, 0)) << "outside the image";
    EXPECT_NE(v[4], 0);
    // The padded (0, 0) offsets below 60 point at the hole itself.
    EXPECT_EQ(v[5], 0);
    EXPECT_EQ(c[5], cv::Vec3f(0, 0, 0));
    EXPECT_EQ(g.labels[holeNode], 4);

    // The protected node may keep its own pixel and starts on the identity.
    const int guardedNode = g.nodeAt(g.guarded.x, g.guarded.y);
    EXPECT_NE(g.validity[guardedNode][60], 0);
    EXPECT_EQ(g.labels[guardedNode], 60);
    // No other node may copy it: from (9, 8) the offset (3, 0) lands on it.
    EXPECT_EQ(g.validity[g.nodeAt(9, 8)][0], 0);
    // A known inner node may keep itself and also take dominant offsets.
    const int inner = g.nodeAt(9, 7);
    EXPECT_NE(g.validity[inner][60], 0);
    EXPECT_NE(g.validity[inner][0], 0);
    EXPECT_NE(g.validity[inner][5], 0) << "a padded (0, 0) is usable where the identity is";
    // Below the block, (0, 9) leaves the image for the lowest inner rows.
    EXPECT_EQ(g.validity[g.nodeAt(10, 10)][3], 0);
    EXPECT_NE(g.validity[g.nodeAt(10, 6)][3], 0);
}

TEST(LabelGraph, CancelStopsTheBuild)
{
    SmallGraph g;
    inpaintParameter p;
    p.cancelRequested.store(1);
    EXPECT_FALSE(g.build(p));
}

// The first pass writes both caches only when its analysis completes: a
// cancel during the analysis leaves them as they were and sends no 150.
TEST(FirstPassCaches, CancelledAnalysisLeavesBothCachesAsTheyWere)
{
    const cv::Mat first = passtest::noisePicture(cv::Size(320, 240), 21);
    const cv::Mat second = passtest::noisePicture(cv::Size(300, 220), 22);
    Recorder probe;
    passtest::runEntry(second, passtest::keepMask(second.size()), true, probe);
    const int progressCalls = static_cast<int>(probe.calls.size()) - 1;
    ASSERT_GT(progressCalls, 20);
    Recorder setup;
    passtest::runEntry(first, passtest::keepMask(first.size()), true, setup);
    const CacheSnapshot before = CacheSnapshot::take();

    for (int at : {1, 5, progressCalls / 2, progressCalls - 1}) {
        SCOPED_TRACE(at);
        Recorder recorder;
        int seen = 0;
        recorder.hook = [&](const passtest::Call&) {
            if (++seen == at)
                recorder.parameter->cancelRequested.store(1);
        };
        passtest::runEntry(second, passtest::keepMask(second.size()), true, recorder);
        EXPECT_EQ(static_cast<int>(recorder.calls.size()), at);
        for (const passtest::Call& c : recorder.calls)
            EXPECT_NE(c.code, kInpaintCodeFirstPassDone);
        EXPECT_TRUE(CacheSnapshot::take() == before);
    }
}

// A cancel that arrives after the last progress report comes too late to stop
// the analysis: both caches then describe the new picture, and no 150 follows.
TEST(FirstPassCaches, CancelAfterTheAnalysisStoresBothAndReportsNothing)
{
    const cv::Mat first = passtest::noisePicture(cv::Size(200, 150), 31);
    Recorder setup;
    passtest::runEntry(first, passtest::keepMask(first.size()), true, setup);
    const cv::Mat second = passtest::noisePicture(cv::Size(210, 140), 32);
    Recorder probe;
    passtest::runEntry(second, passtest::keepMask(second.size()), true, probe);
    const int progressCalls = static_cast<int>(probe.calls.size()) - 1;
    const CacheSnapshot complete = CacheSnapshot::take();

    passtest::runEntry(first, passtest::keepMask(first.size()), true, setup);
    Recorder recorder;
    int seen = 0;
    recorder.hook = [&](const passtest::Call&) {
        if (++seen == progressCalls)
            recorder.parameter->cancelRequested.store(1);
    };
    passtest::runEntry(second, passtest::keepMask(second.size()), true, recorder);
    EXPECT_EQ(static_cast<int>(recorder.calls.size()), progressCalls);
    EXPECT_NE(recorder.calls.back().code, kInpaintCodeFirstPassDone);
    EXPECT_TRUE(CacheSnapshot::take() == complete);
}

// Caches and offsets are byte-identical whatever the number of threads.
TEST(FirstPassCaches, IndependentOfTheThreadCount)
{
    const cv::Size size(1280, 960);
    const cv::Mat rgba = passtest::periodicTexture(size, 32, 5);
    cv::Mat mask = passtest::keepMask(size);
    cv::circle(mask, cv::Point(600, 500), 60, cv::Scalar(0), cv::FILLED);
    cv::rectangle(mask, cv::Rect(100, 100, 80, 60), cv::Scalar(200), cv::FILLED);
    const int defaultThreads = cv::getNumThreads();

    CacheSnapshot snapshots[2];
    std::vector<cv::Point_<int> > offsets[2];
    for (int run = 0; run < 2; ++run) {
        cv::setNumThreads(run == 0 ? 1 : defaultThreads);
        Recorder recorder;
        passtest::runEntry(rgba, passtest::keepMask(size), true, recorder);
        ASSERT_EQ(recorder.calls.back().code, kInpaintCodeFirstPassDone);
        snapshots[run] = CacheSnapshot::take();
        const float s = retouch::onlyImageTransformInfo.workScale;
        cv::Mat known, allowed;
        detail::reduceMarks(mask, detail::computeWorkSize(size, s), s, known, allowed);
        inpaintParameter p;
        offsets[run].assign(60, cv::Point_<int>(0, 0));
        dominantTransforms(cv::Mat(), offsets[run], 60, 8, known, allowed, &Recorder::callback, &p);
    }
    cv::setNumThreads(defaultThreads);
    EXPECT_TRUE(snapshots[0] == snapshots[1]);
    EXPECT_EQ(offsets[0], offsets[1]);
}

// ---- The 28 source types -------------------------------------------------

// How a refused pass fails: the code, the text and the function named.
struct Refusal {
    int code = 0;
    std::string text;
    std::string func;
};

struct TypeOutcome {
    int type;
    bool firstPassCompletes;
    bool delivers;  // normal passes deliver (hole-free once, with a hole per iteration)
    Refusal firstPassRefusal;   // when the first pass does not complete
    Refusal normalPassRefusal;  // when normal passes do not deliver
};

void PrintTo(const TypeOutcome& o, std::ostream* os)
{
    *os << "type " << o.type << (o.firstPassCompletes ? ", first pass completes" : ", first pass refused")
        << (o.delivers ? ", delivers" : ", delivers nothing");
}

const char* const kDepthCheck = "depth == CV_8U || depth == CV_16U || depth == CV_32F";
const char* const kLabToRgbCheck = "scn == 3 && (dcn == 3 || dcn == 4) && (depth == CV_8U || depth == CV_32F)";

std::vector<TypeOutcome> typeTable()
{
    std::vector<TypeOutcome> table;
    for (int cn = 1; cn <= 4; ++cn)
        for (int depth = CV_8U; depth <= CV_64F; ++depth) {
            const int type = CV_MAKETYPE(depth, cn);
            const bool reducible = depth != CV_8S && depth != CV_32S;
            const bool labToRgb = cn == 3 && (depth == CV_8U || depth == CV_32F);
            TypeOutcome t{type, reducible, labToRgb, {}, {}};
            // The work image of the test's source is not reduced: the area
            // reduction's whole-factor refusal.
            if (!reducible) {
                t.firstPassRefusal = {cv::Error::StsAssert, "func != 0", "resize"};
                // Its normal pass then meets the caches another type left.
                t.normalPassRefusal = {cv::Error::StsError,
                                       "The first-pass analysis was made from another image: run a first pass first",
                                       "shiftMapInpaint"};
            } else if (!labToRgb) {
                const bool depthAccepted = depth == CV_8U || depth == CV_16U || depth == CV_32F;
                t.normalPassRefusal = {cv::Error::StsAssert, depthAccepted ? kLabToRgbCheck : kDepthCheck, "cvtColor"};
            }
            table.push_back(t);
        }
    return table;
}

// Runs a pass that must be refused and checks how.
void expectRefusal(const Refusal& expected, const std::function<void()>& pass)
{
    try {
        pass();
        ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, expected.code);
        EXPECT_EQ(e.err, expected.text);
        EXPECT_EQ(e.func, expected.func);
    }
}

// A source of the given type with Lab-like content: 8-bit Lab for the 8-bit
// three-channel type, float Lab on its own scale for float three channels,
// the 8-bit Lab values converted for the rest.
cv::Mat sourceOfType(const cv::Mat& rgba, int type)
{
    cv::Mat rgb;
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    const int depth = CV_MAT_DEPTH(type), cn = CV_MAT_CN(type);
    if (type == CV_32FC3) {
        cv::Mat rgbFloat, lab;
        rgb.convertTo(rgbFloat, CV_32F, 1.0 / 255.0);
        cv::cvtColor(rgbFloat, lab, cv::COLOR_RGB2Lab);
        return lab;
    }
    cv::Mat lab;
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
    std::vector<cv::Mat> planes;
    cv::split(lab, planes);
    std::vector<cv::Mat> chosen;
    for (int c = 0; c < cn; ++c)
        chosen.push_back(planes[c % 3]);
    cv::Mat merged, out;
    cv::merge(chosen, merged);
    merged.convertTo(out, depth);
    return out;
}

class SourceTypes : public ::testing::TestWithParam<TypeOutcome> {};

TEST_P(SourceTypes, FirstPassAndNormalPassOutcomes)
{
    const TypeOutcome& t = GetParam();
    const cv::Size size(96, 72);
    const cv::Mat rgba = passtest::noisePicture(size, 41);
    const cv::Mat src = sourceOfType(rgba, t.type);
    ASSERT_EQ(src.type(), t.type);

    // Leave caches of another type behind first, so that a failed first pass
    // cannot be mistaken for one that stored.
    {
        Recorder other;
        cv::Mat lab = sourceOfType(rgba, t.type == CV_8UC3 ? CV_32FC3 : CV_8UC3);
        passtest::runDispatcher(lab, passtest::keepMask(size), true, other);
    }
    const CacheSnapshot before = CacheSnapshot::take();

    Recorder first;
    if (t.firstPassCompletes) {
        ASSERT_NO_THROW(passtest::runDispatcher(src, passtest::keepMask(size), true, first));
        ASSERT_FALSE(first.calls.empty());
        EXPECT_EQ(first.calls.back().code, kInpaintCodeFirstPassDone);
        EXPECT_EQ(retouch::onlyImageTransformInfo.sourceType, t.type);
        EXPECT_EQ(retouch::onlyImageTransformInfo.workImageFloat.type(), CV_MAKETYPE(CV_32F, CV_MAT_CN(t.type)));
    } else {
        expectRefusal(t.firstPassRefusal,
                      [&] { passtest::runDispatcher(src, passtest::keepMask(size), true, first); });
        EXPECT_TRUE(first.calls.empty());
        EXPECT_TRUE(CacheSnapshot::take() == before);
    }
    const CacheSnapshot afterFirst = CacheSnapshot::take();

    cv::Mat hole = passtest::keepMask(size);
    cv::circle(hole, cv::Point(50, 30), 7, cv::Scalar(0), cv::FILLED);
    for (bool withHole : {false, true}) {
        SCOPED_TRACE(withHole ? "with a hole" : "without a hole");
        Recorder normal;
        const cv::Mat& mask = withHole ? hole : passtest::keepMask(size);
        if (t.delivers) {
            ASSERT_NO_THROW(passtest::runDispatcher(src, mask, false, normal));
            if (withHole) {
                EXPECT_GE(normal.deliveries(), 1);
            } else {
                EXPECT_EQ(normal.deliveries(), 1);
            }
            EXPECT_EQ(normal.deliveries(), static_cast<int>(normal.calls.size()));
            for (const passtest::Call& c : normal.calls) {
                EXPECT_EQ(c.code, kInpaintCodeResult);
                EXPECT_EQ(c.width, size.width);
                EXPECT_EQ(c.height, size.height);
                std::vector<cv::Mat> planes;
                cv::split(c.rgba, planes);
                EXPECT_EQ(cv::countNonZero(planes[3] != 255), 0);
            }
            if (!withHole) {
                // Both Lab forms come back as the picture they were made from
                // (the float one without the 8-bit rounding).
                cv::Mat diff;
                cv::absdiff(normal.calls[0].rgba, rgba, diff);
                double worst = 0;
                cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
                EXPECT_LE(worst, t.type == CV_32FC3 ? 1.0 : 8.0);
            }
        } else {
            expectRefusal(t.normalPassRefusal, [&] { passtest::runDispatcher(src, mask, false, normal); });
            EXPECT_EQ(normal.deliveries(), 0);
            EXPECT_TRUE(normal.calls.empty());
        }
        EXPECT_TRUE(CacheSnapshot::take() == afterFirst) << "a normal pass only reads the caches";
    }
}

INSTANTIATE_TEST_SUITE_P(AllTwentyEight, SourceTypes, ::testing::ValuesIn(typeTable()),
                         [](const ::testing::TestParamInfo<TypeOutcome>& info) {
                             return cv::format("type%d", info.param.type);
                         });

// The signed 8-bit and 32-bit types fail their first pass at every size,
// reduced or not, before any report.
TEST(SourceTypesAtSize, SignedTypesFailTheFirstPassAtEverySize)
{
    const CacheSnapshot before = CacheSnapshot::take();
    for (int depth : {CV_8S, CV_32S})
        for (int cn : {1, 3})
            for (const cv::Size& size : {cv::Size(100, 50), cv::Size(640, 480), cv::Size(1280, 960),
                                         cv::Size(1001, 750)}) {
                SCOPED_TRACE(cv::format("depth %d cn %d %dx%d", depth, cn, size.width, size.height));
                cv::Mat src(size, CV_MAKETYPE(depth, cn), cv::Scalar::all(5));
                Recorder recorder;
                // Whole reduction factors (1 and 2 here) take the library's
                // fast path and its text; 1.5625 the general one.
                const bool whole = size != cv::Size(1001, 750);
                expectRefusal({cv::Error::StsAssert, whole ? "func != 0" : "func != 0 && cn <= 4", "resize"},
                              [&] { passtest::runDispatcher(src, passtest::keepMask(size), true, recorder); });
                EXPECT_TRUE(recorder.calls.empty());
                EXPECT_TRUE(CacheSnapshot::take() == before);
            }
}

}  // namespace
