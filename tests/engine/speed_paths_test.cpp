// The faster ways of the normal pass against the plain ones they replace:
// deliveries through the entry, which tells the engine that it reads only
// the changed part of each picture, against the dispatcher's full pictures;
// the optimiser over a caller's flat graph against the one over containers;
// and the optimiser with its callback beside the next iteration against the
// one that waits.
#include "delivery_region.hpp"
#include "pass_fixtures.hpp"
#include "photomontage.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using passtest::Recorder;

struct Case {
    const char* name;
    cv::Size size;
    cv::Rect hole;
    cv::Rect protect;
    int mode;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A periodic picture with unrelated noise in its right third, a hole and an
// optional protected block: several iterations, seams and fusion.
struct Picture {
    cv::Mat rgba, mask, lab, roundTrip;
};

Picture makePicture(const Case& c)
{
    Picture p;
    p.rgba = passtest::periodicTexture(c.size, 23);
    const cv::Rect right(c.size.width * 2 / 3, 0, c.size.width - c.size.width * 2 / 3, c.size.height);
    passtest::noisePicture(c.size, 5)(right).copyTo(p.rgba(right));
    p.mask = passtest::keepMask(c.size);
    p.mask(c.protect & cv::Rect(cv::Point(), c.size)).setTo(200);
    p.mask(c.hole & cv::Rect(cv::Point(), c.size)).setTo(0);
    p.rgba(c.hole & cv::Rect(cv::Point(), c.size)).setTo(cv::Scalar(0, 255, 0, 255));
    cv::Mat rgb;
    cv::cvtColor(p.rgba, rgb, cv::COLOR_RGBA2RGB);
    cv::cvtColor(rgb, p.lab, cv::COLOR_RGB2Lab);
    cv::cvtColor(p.lab, p.roundTrip, cv::COLOR_Lab2RGB);
    return p;
}

void runDispatcher(const cv::Mat& lab, const cv::Mat& mask, bool firstPass, int mode, Recorder& recorder)
{
    inpaintParameter parameter;
    recorder.attach(parameter);
    parameter.isFirstPass = firstPass ? 1 : 0;
    parameter.filterMode = mode;
    parameter.directionPower = 0.5f;
    parameter.skewAngle = 30.0f;
    cv::Mat dst;
    retouch::inpaint(lab, mask, dst, 0, &parameter, &Recorder::callback);
    recorder.parameter = nullptr;
}

const Case kCases[] = {
    {"scale1", {200, 150}, {118, 60, 30, 24}, {90, 50, 16, 40}, DirectionModeAuto},
    {"scale1_5640625BottomRightEdge", {1001, 750}, {930, 690, 71, 60}, {860, 650, 40, 100}, DirectionModeHorizontal},
    {"scale2", {1280, 960}, {800, 420, 110, 90}, {700, 400, 60, 140}, DirectionModeVertical},
    {"scale2_5TopEdgeSkew", {1600, 1200}, {1000, 0, 130, 100}, {}, DirectionModeSkew},
};

class FastDelivery : public ::testing::TestWithParam<Case> {};

// The entry reads only the part of each picture that the engine says may
// differ from the converted source, and the engine then leaves the rest
// unwritten. Every delivery must still be the dispatcher's full picture with
// its untouched pixels (equal to the Lab round trip) given back as the
// input's own R, G, B.
TEST_P(FastDelivery, EntryDeliversTheDispatchersPicturesWithUntouchedPixelsRestored)
{
    const Case& c = GetParam();
    const Picture p = makePicture(c);
    Recorder first;
    runDispatcher(p.lab, p.mask, true, c.mode, first);
    Recorder direct;
    runDispatcher(p.lab, p.mask, false, c.mode, direct);
    Recorder viaEntry;
    passtest::runEntry(p.rgba, p.mask, false, viaEntry, c.mode, 0.5f, 30.0f);
    const std::vector<cv::Mat> expected = direct.images(), got = viaEntry.images();
    ASSERT_GE(expected.size(), 2u) << "the case must take several iterations";
    ASSERT_EQ(got.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        cv::Mat restored = expected[k].clone();
        for (int y = 0; y < restored.rows; ++y)
            for (int x = 0; x < restored.cols; ++x) {
                cv::Vec4b& px = restored.at<cv::Vec4b>(y, x);
                const cv::Vec3b t = p.roundTrip.at<cv::Vec3b>(y, x);
                if (px[0] == t[0] && px[1] == t[1] && px[2] == t[2]) {
                    const cv::Vec4b given = p.rgba.at<cv::Vec4b>(y, x);
                    px = cv::Vec4b(given[0], given[1], given[2], 255);
                }
            }
        EXPECT_TRUE(passtest::sameBytes(got[k], restored)) << c.name << " delivery " << k;
    }
}

// What the entry relies on: with a receiver that reads only the changed
// rectangle, the engine delivers there exactly the bytes of a full picture,
// and outside it the full picture is the converted source (Lab to RGB, alpha
// 255), so the receiver knows those pixels without reading them.
TEST_P(FastDelivery, ChangedRectangleHoldsEverythingThatDiffersFromTheConvertedSource)
{
    const Case& c = GetParam();
    const Picture p = makePicture(c);
    cv::Mat converted;
    cv::cvtColor(p.lab, converted, cv::COLOR_Lab2RGB, 4);
    Recorder first;
    runDispatcher(p.lab, p.mask, true, c.mode, first);
    Recorder full;
    runDispatcher(p.lab, p.mask, false, c.mode, full);

    retouch::DeliveryRegion note;
    note.readsChangedOnly = true;
    std::vector<cv::Rect> changed;
    Recorder partial;
    partial.keepImages = true;
    partial.hook = [&](const passtest::Call& call) {
        if (!call.hasImage)
            return;
        // The note names the buffer being delivered, only while it is.
        EXPECT_NE(note.picture, nullptr);
        changed.push_back(note.picture != nullptr ? note.changed : cv::Rect());
    };
    retouch::deliveryRegionOfThisThread() = &note;
    runDispatcher(p.lab, p.mask, false, c.mode, partial);
    retouch::deliveryRegionOfThisThread() = nullptr;
    EXPECT_EQ(note.picture, nullptr);

    const std::vector<cv::Mat> expected = full.images(), got = partial.images();
    ASSERT_GE(expected.size(), 2u);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        const cv::Rect r = changed[k];
        ASSERT_FALSE(r.empty());
        ASSERT_EQ(r & cv::Rect(cv::Point(), c.size), r);
        EXPECT_TRUE(passtest::sameBytes(got[k](r), expected[k](r))) << c.name << " delivery " << k;
        cv::Mat outside = cv::Mat::ones(c.size, CV_8UC1);
        outside(r).setTo(0);
        cv::Mat differs;
        cv::compare(expected[k].reshape(1, c.size.height), converted.reshape(1, c.size.height), differs,
                    cv::CMP_NE);
        differs = differs.reshape(4, c.size.height);
        std::vector<cv::Mat> planes;
        cv::split(differs, planes);
        cv::Mat any = planes[0] | planes[1] | planes[2] | planes[3];
        EXPECT_EQ(cv::countNonZero(any & outside), 0) << c.name << " delivery " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FastDelivery, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- optimiser

using Colour = cv::Vec<float, 3>;
using Optimiser = gcoptimization::Photomontage<Colour>;

struct RandomGraph {
    std::vector<std::vector<Colour> > colours;
    std::vector<std::vector<unsigned char> > validity;
    std::vector<std::vector<int> > links;
    std::vector<int> labels;
    // The same graph in flat arrays: label-major colours and flags, links as ranges.
    std::vector<Colour> flatColours;
    std::vector<unsigned char> flatValidity;
    std::vector<int> linkStart, flatLinks;
};

// A w x h grid, links below and to the right, L labels with random colours
// (some labels exact copies of others) and random validity; every node
// starts on a label it may use where it has one.
RandomGraph randomGraph(int w, int h, int labelCount, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> colour(0.0f, 255.0f);
    RandomGraph g;
    const int n = w * h;
    g.colours.assign(n, std::vector<Colour>(labelCount));
    g.validity.assign(n, std::vector<unsigned char>(labelCount, 0));
    g.links.assign(n, {});
    g.labels.assign(n, 0);
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < labelCount; ++k) {
            const bool copy = k >= 2 && k % 4 == 3;
            g.colours[i][k] = copy ? g.colours[i][k - 1] : Colour(colour(rng), colour(rng), colour(rng));
            g.validity[i][k] = copy ? g.validity[i][k - 1] : (rng() % 3 != 0 ? 255 : 0);
            if (g.validity[i][k])
                g.labels[i] = k;
        }
        const int x = i % w, y = i / w;
        g.links[i] = {y + 1 < h ? i + w : -1, x + 1 < w ? i + 1 : -1};
    }
    g.flatColours.resize(static_cast<size_t>(n) * labelCount);
    g.flatValidity.resize(static_cast<size_t>(n) * labelCount);
    for (int k = 0; k < labelCount; ++k)
        for (int i = 0; i < n; ++i) {
            g.flatColours[static_cast<size_t>(k) * n + i] = g.colours[i][k];
            g.flatValidity[static_cast<size_t>(k) * n + i] = g.validity[i][k];
        }
    for (int i = 0; i < n; ++i) {
        g.linkStart.push_back(static_cast<int>(g.flatLinks.size()));
        for (int j : g.links[i])
            if (j != -1)
                g.flatLinks.push_back(j);
    }
    g.linkStart.push_back(static_cast<int>(g.flatLinks.size()));
    return g;
}

Optimiser::FlatGraph flatView(const RandomGraph& g)
{
    Optimiser::FlatGraph f;
    f.colours = g.flatColours.data();
    f.validity = g.flatValidity.data();
    f.linkStart = g.linkStart.data();
    f.links = g.flatLinks.data();
    f.nodeCount = static_cast<int>(g.labels.size());
    f.labelCount = static_cast<int>(g.colours[0].size());
    return f;
}

// The labelling after every accepted move, and the final one.
struct Trace {
    std::vector<std::vector<int> > steps;
    std::vector<float> costs;
};

enum class Way { Containers, Flat, Overlapped };

Trace descend(const RandomGraph& g, Way way, int stopAfter = -1)
{
    std::vector<int> labels = g.labels;
    Trace trace;
    auto run = [&](Optimiser& optimiser) {
        auto callback = [&]() {
            trace.steps.push_back(labels);
            trace.costs.push_back(optimiser.bestCost());
            return stopAfter < 0 || static_cast<int>(trace.steps.size()) < stopAfter;
        };
        // The overlap needs a second thread, even on a one-core machine.
        const int threads = cv::getNumThreads();
        if (way == Way::Overlapped) {
            optimiser.overlapCallbackWithNextIteration(true);
            cv::setNumThreads(std::max(threads, 4));
        }
        optimiser.gradientDescent(false, callback);
        cv::setNumThreads(threads);
    };
    if (way == Way::Flat) {
        Optimiser optimiser(flatView(g), labels);
        run(optimiser);
    } else {
        Optimiser optimiser(g.colours, g.validity, g.links, labels);
        run(optimiser);
    }
    trace.steps.push_back(labels);
    return trace;
}

// Same moves in the same order, whether the graph comes in containers or in
// flat arrays, and whether the callback runs beside the next iteration.
TEST(FastOptimiser, FlatGraphsAndOverlappedCallbacksGiveTheSameDescent)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        const int labelCount = seed % 2 ? 5 : 13;
        const RandomGraph g = randomGraph(9 + static_cast<int>(seed % 5), 7 + static_cast<int>(seed % 3), labelCount,
                                          seed);
        const Trace plain = descend(g, Way::Containers);
        ASSERT_GE(plain.steps.size(), 2u) << "seed " << seed;
        for (Way way : {Way::Flat, Way::Overlapped}) {
            const Trace other = descend(g, way);
            EXPECT_EQ(other.steps, plain.steps) << "seed " << seed;
            EXPECT_EQ(other.costs, plain.costs) << "seed " << seed;
        }
    }
}

// A callback that answers false ends the overlapped descent there: the
// expansions that ran beside it are dropped, the labels stay as accepted.
TEST(FastOptimiser, OverlappedCallbackThatAnswersFalseStopsAtOnce)
{
    const RandomGraph g = randomGraph(14, 10, 9, 99);
    const Trace plain = descend(g, Way::Containers);
    ASSERT_GE(plain.steps.size(), 3u);
    const Trace stopped = descend(g, Way::Overlapped, 1);
    ASSERT_EQ(stopped.steps.size(), 2u);
    EXPECT_EQ(stopped.steps[0], plain.steps[0]);
    EXPECT_EQ(stopped.steps[1], plain.steps[0]);
}

// The flat constructor checks what it is given.
TEST(FastOptimiser, FlatGraphWithALinkOutsideTheGraphIsRefused)
{
    RandomGraph g = randomGraph(4, 3, 5, 3);
    g.flatLinks[0] = static_cast<int>(g.labels.size());
    std::vector<int> labels = g.labels;
    EXPECT_THROW(Optimiser(flatView(g), labels), cv::Exception);
    g.flatLinks[0] = 0;  // node 0 linked to itself
    EXPECT_THROW(Optimiser(flatView(g), labels), cv::Exception);
}

}  // namespace
