// Cancel points of a normal pass that no callback precedes: the one after the
// node scan and those after every label of the label graph. An observer of
// the pass's stages sets the cancel flag at exactly that moment.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "pass_fixtures.hpp"
#include "shiftmap.hpp"

using passtest::Recorder;
namespace detail = retouch::detail;

namespace {

// Sets the cancel flag when the given stage is reached for the n-th time and
// counts how often each stage is reached.
struct CancelAtStage {
    detail::PassStage stage;
    int at = 1;
    inpaintParameter* parameter = nullptr;
    int reached = 0;
    int reachedAfterCancel = 0;

    static void hook(detail::PassStage stage, void* context)
    {
        CancelAtStage& self = *static_cast<CancelAtStage*>(context);
        if (stage != self.stage)
            return;
        if (self.parameter->cancelRequested.load() != 0)
            ++self.reachedAfterCancel;
        if (++self.reached == self.at)
            self.parameter->cancelRequested.store(1);
    }
};

class ObserveStages {
public:
    explicit ObserveStages(CancelAtStage& c)
    {
        detail::passStageObserverOfThisThread().hook = &CancelAtStage::hook;
        detail::passStageObserverOfThisThread().context = &c;
    }
    ~ObserveStages() { detail::passStageObserverOfThisThread() = detail::PassStageObserver(); }
};

// The label graph of one hole pixel in a 30 x 24 work image (81 nodes of 61
// labels), with offsets that reach usable sources.
struct Graph {
    cv::Mat known, allowed, shrunk, nodeMask, work;
    cv::Mat_<int> index;
    std::vector<cv::Point_<int> > nodes;
    std::vector<cv::Point_<int> > offsets;
    std::vector<std::vector<cv::Vec3f> > colours;
    std::vector<std::vector<unsigned char> > validity;
    std::vector<std::vector<int> > neighbours;
    std::vector<int> labels;

    Graph()
    {
        const cv::Size size(30, 24);
        known = cv::Mat(size, CV_8UC1, cv::Scalar(255));
        known.at<uchar>(12, 15) = 0;
        allowed = cv::Mat(size, CV_8UC1, cv::Scalar(255));
        cv::erode(known, shrunk, cv::Mat(), cv::Point(-1, -1), 2, cv::BORDER_CONSTANT,
                  cv::morphologyDefaultBorderValue());
        cv::erode(shrunk, nodeMask, cv::Mat(), cv::Point(-1, -1), 2, cv::BORDER_CONSTANT,
                  cv::morphologyDefaultBorderValue());
        detail::collectNodes(nodeMask, index, nodes);
        work = cv::Mat(size, CV_32FC3, cv::Scalar::all(7));
        offsets.assign(60, cv::Point_<int>(0, 0));
        for (int k = 0; k < 60; ++k)
            offsets[k] = cv::Point_<int>(6 + k % 8, (k / 8) - 3);
        offsets.push_back({0, 0});
    }

    bool build(const inpaintParameter& p)
    {
        return detail::buildLabelGraph<3>(nodes, index, offsets, shrunk, known, allowed, work, &p, colours, validity,
                                          neighbours, labels);
    }
};

// "After every label but the last": a cancel that arrives while a node's
// labels are added stops the build before the next label, not at the next
// node. After the last label of a node the next node's check stops it.
TEST(CancelPoints, EveryLabelOfTheLabelGraph)
{
    const int labels = 61;
    for (int at : {1, 2, 30, 60, labels, labels + 1, 40 * labels + 7, 81 * labels - 1}) {
        SCOPED_TRACE(at);
        Graph g;
        ASSERT_EQ(g.nodes.size(), 81u);
        inpaintParameter p;
        CancelAtStage cancel{detail::PassStage::LabelAdded, at, &p};
        bool built = true;
        {
            ObserveStages observe(cancel);
            built = g.build(p);
        }
        EXPECT_FALSE(built);
        EXPECT_EQ(cancel.reached, at) << "labels added after the cancel";
        EXPECT_EQ(cancel.reachedAfterCancel, 0);
    }
    // Without a cancel every label of every node is added.
    Graph g;
    inpaintParameter p;
    CancelAtStage never{detail::PassStage::LabelAdded, 0, &p};
    {
        ObserveStages observe(never);
        EXPECT_TRUE(g.build(p));
    }
    EXPECT_EQ(never.reached, 81 * labels);
}

// A cancel that arrives during the node scan ends the pass before the
// empty-hole output, before the test for material to fill from and before
// the graph: nothing is delivered, nothing is raised.
TEST(CancelPoints, AfterTheNodeScan)
{
    const cv::Size size(160, 120);
    const cv::Mat rgba = passtest::periodicTexture(size, 16, 4);
    Recorder first;
    passtest::runEntry(rgba, passtest::keepMask(size), true, first);
    ASSERT_EQ(first.calls.back().code, kInpaintCodeFirstPassDone);

    cv::Mat hole = passtest::keepMask(size);
    cv::circle(hole, cv::Point(80, 60), 10, cv::Scalar(0), cv::FILLED);
    const cv::Mat masks[] = {passtest::keepMask(size), cv::Mat(size, CV_8UC1, cv::Scalar(0)), hole};
    for (const cv::Mat& mask : masks) {
        SCOPED_TRACE(cv::countNonZero(mask));
        // Without the cancel each of these delivers or is refused.
        Recorder plain;
        bool refused = false;
        try {
            passtest::runEntry(rgba, mask, false, plain);
        } catch (const cv::Exception& e) {
            refused = passtest::isNoFillRefusal(e);
        }
        EXPECT_TRUE(refused || plain.deliveries() >= 1);

        Recorder recorder;
        inpaintParameter p;
        recorder.attach(p);
        CancelAtStage cancel{detail::PassStage::NodesCollected, 1, &p};
        {
            ObserveStages observe(cancel);
            EXPECT_NO_THROW(inpaintWithShiftMapAlgorithm(const_cast<uchar*>(rgba.data), 4, size.height, size.width,
                                                         const_cast<uchar*>(mask.data), nullptr, &p,
                                                         &Recorder::callback));
        }
        EXPECT_EQ(cancel.reached, 1);
        EXPECT_TRUE(recorder.calls.empty());
    }
}

}  // namespace
