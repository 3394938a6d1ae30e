// The faster ways of the normal pass against the plain ones they replace:
// deliveries through the entry, which tells the engine that it reads only
// the changed part of each picture, against the dispatcher's full pictures.
#include "delivery_region.hpp"
#include "pass_fixtures.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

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

}  // namespace
