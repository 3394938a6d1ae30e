// Marks that leave nothing to fill from: the normal pass says why, through
// the entry and the dispatcher alike, before anything is delivered; the
// first-pass caches stay as they were and the next pass fills.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "pass_fixtures.hpp"

using passtest::CacheSnapshot;
using passtest::Recorder;

namespace {

struct NoFillCase {
    const char* name;
    const char* reason;
    std::function<cv::Mat(cv::Size)> mask;
    bool guardedPicture = false;  // the picture of guardedHole() instead of the plain texture
};

void PrintTo(const NoFillCase& c, std::ostream* os)
{
    *os << c.name;
}

const cv::Size kSize(640, 480);

// A 2000 x 1500 picture (work scale 3.125), periodic with period 50, with a
// plain disc of radius 625 in its centre, protected, and a disc of radius 38
// inside it marked: every offset the texture around suggests lands from the
// hole on the protected disc or in the hole itself.
const cv::Size kGuardedSize(2000, 1500);

cv::Mat guardedPicture(cv::Size size)
{
    cv::Mat rgba = passtest::periodicTexture(size, 50, 9);
    const cv::Point centre(size.width / 2, size.height / 2);
    cv::circle(rgba, centre, 625, cv::Scalar(passtest::kGuardColour), cv::FILLED);
    cv::circle(rgba, centre, 38, cv::Scalar(30, 200, 40, 255), cv::FILLED);
    return rgba;
}

cv::Mat guardedHole(cv::Size size)
{
    cv::Mat mask = passtest::keepMask(size);
    const cv::Point centre(size.width / 2, size.height / 2);
    cv::circle(mask, centre, 625, cv::Scalar(200), cv::FILLED);
    cv::circle(mask, centre, 38, cv::Scalar(0), cv::FILLED);
    return mask;
}

const NoFillCase kCases[] = {
    {"EveryPixelMarked", passtest::kEverythingMarked,
     [](cv::Size size) { return cv::Mat(size, CV_8UC1, cv::Scalar(0)); }},
    // 128 is still a hole value.
    {"EveryPixelMarkedAtTheThreshold", passtest::kEverythingMarked,
     [](cv::Size size) { return cv::Mat(size, CV_8UC1, cv::Scalar(128)); }},
    {"EverythingElseProtected", passtest::kEverythingProtected,
     [](cv::Size size) {
         cv::Mat mask(size, CV_8UC1, cv::Scalar(200));
         cv::rectangle(mask, cv::Rect(100, 80, 60, 40), cv::Scalar(0), cv::FILLED);
         return mask;
     }},
    // 129 and 220 protect as 200 does.
    {"EverythingElseProtectedAtTheThresholds", passtest::kEverythingProtected,
     [](cv::Size size) {
         cv::Mat mask(size, CV_8UC1, cv::Scalar(129));
         mask.rowRange(0, size.height / 2).setTo(220);
         cv::circle(mask, cv::Point(320, 240), 30, cv::Scalar(0), cv::FILLED);
         return mask;
     }},
    {"NoUsableSource", passtest::kNoUsableSource, guardedHole, true},
};

class NoFill : public ::testing::TestWithParam<NoFillCase> {};

void expectReason(const char* reason, const std::function<void()>& pass)
{
    try {
        pass();
        ADD_FAILURE() << "the pass was not refused";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsBadArg);
        EXPECT_EQ(e.err, reason);
        EXPECT_EQ(e.func, "shiftMapInpaint");
    }
}

TEST_P(NoFill, SaysWhyBeforeDeliveringAndTheNextPassFills)
{
    const NoFillCase& c = GetParam();
    const cv::Size size = c.guardedPicture ? kGuardedSize : kSize;
    const cv::Mat rgba = c.guardedPicture ? guardedPicture(size) : passtest::periodicTexture(size, 16, 9);
    const cv::Mat mask = c.mask(size);
    cv::Mat fillable = passtest::keepMask(size);
    cv::circle(fillable, cv::Point(200, 300), 20, cv::Scalar(0), cv::FILLED);

    // Through the entry.
    Recorder first;
    passtest::runEntry(rgba, passtest::keepMask(size), true, first);
    ASSERT_EQ(first.calls.back().code, kInpaintCodeFirstPassDone);
    const CacheSnapshot caches = CacheSnapshot::take();
    Recorder refused;
    expectReason(c.reason, [&] { passtest::runEntry(rgba, mask, false, refused); });
    EXPECT_TRUE(refused.calls.empty());
    EXPECT_TRUE(CacheSnapshot::take() == caches);
    Recorder next;
    ASSERT_NO_THROW(passtest::runEntry(rgba, fillable, false, next));
    EXPECT_GE(next.deliveries(), 1);

    // Through the dispatcher, on the Lab picture the entry makes.
    cv::Mat lab;
    cv::cvtColor(rgba, lab, cv::COLOR_RGBA2RGB);
    cv::cvtColor(lab, lab, cv::COLOR_RGB2Lab);
    Recorder firstLab;
    passtest::runDispatcher(lab, passtest::keepMask(size), true, firstLab);
    ASSERT_EQ(firstLab.calls.back().code, kInpaintCodeFirstPassDone);
    Recorder refusedLab;
    expectReason(c.reason, [&] { passtest::runDispatcher(lab, mask, false, refusedLab); });
    EXPECT_TRUE(refusedLab.calls.empty());
    Recorder nextLab;
    ASSERT_NO_THROW(passtest::runDispatcher(lab, fillable, false, nextLab));
    EXPECT_GE(nextLab.deliveries(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoFill, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NoFillCase>& info) { return std::string(info.param.name); });

// One known, unprotected pixel is enough material to be tried: a hole with
// such a pixel beside it is filled, not refused.
TEST(NoFillBoundary, OneUsablePixelIsNotRefused)
{
    const cv::Size size(64, 48);
    const cv::Mat rgba = passtest::noisePicture(size, 5);
    Recorder first;
    passtest::runEntry(rgba, passtest::keepMask(size), true, first);
    ASSERT_EQ(first.calls.back().code, kInpaintCodeFirstPassDone);
    // Everything protected but a 20 x 20 block of known pixels left of the
    // hole, in reach of the offsets the picture suggests.
    cv::Mat mask(size, CV_8UC1, cv::Scalar(200));
    mask(cv::Rect(2, 2, 60, 44)).setTo(255);
    cv::rectangle(mask, cv::Rect(40, 20, 6, 6), cv::Scalar(0), cv::FILLED);
    Recorder normal;
    ASSERT_NO_THROW(passtest::runEntry(rgba, mask, false, normal));
    EXPECT_GE(normal.deliveries(), 1);
}

}  // namespace
