// The typed front door: its refusals (codes, texts, function name, what dst
// holds afterwards), the output matrix after a normal return, and the rule of
// one pass at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

#include "inpainting.hpp"
#include "pass_fixtures.hpp"

using passtest::CacheSnapshot;
using passtest::Recorder;

namespace {

// One row of the table: the arguments of a single call that has to raise, and what the exception
// and dst must look like afterwards. Sizes are cv::Size, so the width comes first.
struct RefusalCase {
    const char* name;
    int srcType;
    cv::Size srcSize;
    int maskType;
    cv::Size maskSize;
    int algorithmType;
    int code;
    std::string text;
    bool dstCreated;  // dst holds a matrix of the source's size and type afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of a dump of its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class DispatcherRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DispatcherRefusal, RaisesWithCodeTextAndFunctionAndMakesNoCallback)
{
    const RefusalCase& c = GetParam();
    cv::Mat src(c.srcSize, c.srcType);
    // A cv::Scalar holds four values and one row has five channels, so the fill goes through a
    // one-channel view. The view shares src's buffer, so src itself is filled.
    src.reshape(1).setTo(1);
    cv::Mat mask(c.maskSize, c.maskType, cv::Scalar::all(255));
    // dst starts with an unrelated matrix so that "untouched" is visible.
    cv::Mat dst(3, 5, CV_16SC2, cv::Scalar::all(9));
    // The address tells a dst that was left alone from one that was reallocated with the same size
    // and type.
    const uchar* dstData = dst.data;
    Recorder recorder;
    inpaintParameter p;
    recorder.attach(p);
    // A first pass is the kind that stores its results in the caches, so the snapshots around the
    // call would show a refusal raised only after something had been stored.
    p.isFirstPass = 1;
    const CacheSnapshot before = CacheSnapshot::take();
    // EXPECT_THROW would check only the type; the fields of the exception matter here. FAIL
    // returns from the test body, so the checks after the handler run only when something was
    // thrown.
    try {
        retouch::inpaint(src, mask, dst, c.algorithmType, &p, &Recorder::callback);
        FAIL() << "no exception";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.err, c.text);
        EXPECT_EQ(e.func, "inpaint");
        // The searched text stops at the dot, so any leading directory and any file extension
        // match.
        EXPECT_NE(e.file.find("engine/inpainting."), std::string::npos) << e.file;
    }
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_TRUE(CacheSnapshot::take() == before);
    // Only the unsupported algorithm types are refused after dst has been created like src. The
    // mask and source format refusals come earlier and must leave the 16-bit matrix in place.
    if (c.dstCreated) {
        EXPECT_EQ(dst.size(), src.size());
        EXPECT_EQ(dst.type(), src.type());
        EXPECT_FALSE(dst.empty());
    } else {
        EXPECT_EQ(dst.data, dstData);
        EXPECT_EQ(dst.type(), CV_16SC2);
        EXPECT_EQ(dst.size(), cv::Size(5, 3));
    }
}

const cv::Size kSize(40, 30);
// Differs from kSize by one column only, so a mismatch in width alone must be enough for a
// refusal.
const cv::Size kOther(41, 30);
// Compared with the exception's err as a whole string: a changed space or operand order in the
// reported condition fails every row that uses it.
const std::string kMaskText = "mask.channels() == 1 && mask.depth() == CV_8U";
const std::string kSizeText = "src.rows == mask.rows && src.cols == mask.cols";

// The number in the format texts is the OpenCV type, depth + 8 * (channels - 1): five 8-bit
// channels give 0 + 8 * 4 = 32, depth 7 with four channels gives 7 + 8 * 3 = 31. The names become
// test name suffixes, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatcherRefusal,
    ::testing::Values(
        RefusalCase{"MaskThreeChannels", CV_8UC3, kSize, CV_8UC3, kSize, 0, cv::Error::StsAssert, kMaskText, false},
        RefusalCase{"MaskTypeTestedBeforeSize", CV_8UC3, kSize, CV_8UC3, kOther, 0, cv::Error::StsAssert, kMaskText,
                    false},
        RefusalCase{"MaskSixteenBit", CV_8UC3, kSize, CV_16UC1, kSize, 0, cv::Error::StsAssert, kMaskText, false},
        RefusalCase{"MaskWider", CV_8UC3, kSize, CV_8UC1, kOther, 0, cv::Error::StsAssert, kSizeText, false},
        RefusalCase{"MaskTaller", CV_8UC3, kSize, CV_8UC1, cv::Size(40, 29), 0, cv::Error::StsAssert, kSizeText,
                    false},
        RefusalCase{"FiveChannels", CV_8UC(5), kSize, CV_8UC1, kSize, 0, cv::Error::StsNotImplemented,
                    "Unsupported source image format (=32)", false},
        RefusalCase{"UserDepthOneChannel", CV_MAKETYPE(7, 1), kSize, CV_8UC1, kSize, 0,
                    cv::Error::StsNotImplemented, "Unsupported source image format (=7)", false},
        RefusalCase{"UserDepthTwoChannels", CV_MAKETYPE(7, 2), kSize, CV_8UC1, kSize, 0,
                    cv::Error::StsNotImplemented, "Unsupported source image format (=15)", false},
        RefusalCase{"UserDepthThreeChannels", CV_MAKETYPE(7, 3), kSize, CV_8UC1, kSize, 0,
                    cv::Error::StsNotImplemented, "Unsupported source image format (=23)", false},
        RefusalCase{"UserDepthFourChannels", CV_MAKETYPE(7, 4), kSize, CV_8UC1, kSize, 0,
                    cv::Error::StsNotImplemented, "Unsupported source image format (=31)", false},
        RefusalCase{"AlgorithmOne", CV_8UC3, kSize, CV_8UC1, kSize, 1, cv::Error::StsNotImplemented,
                    "Unsupported algorithm type (=1)", true},
        RefusalCase{"AlgorithmNegative", CV_32FC1, kSize, CV_8UC1, kSize, -4, cv::Error::StsNotImplemented,
                    "Unsupported algorithm type (=-4)", true},
        RefusalCase{"AlgorithmOnDoubleFourChannels", CV_64FC4, kSize, CV_8UC1, kSize, 2,
                    cv::Error::StsNotImplemented, "Unsupported algorithm type (=2)", true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A pass that returns normally leaves dst empty, whatever it held; a buffer
// dst shared with another matrix stays valid there. A normal pass with the
// cancel flag already set returns quietly for every type, whatever the cache.
TEST(Dispatcher, DstEmptyAfterNormalReturnForEveryType)
{
    // Seven depths times four channel counts make 28 types.
    for (int cn = 1; cn <= 4; ++cn)
        for (int depth = CV_8U; depth <= CV_64F; ++depth) {
            const int type = CV_MAKETYPE(depth, cn);
            SCOPED_TRACE(type);
            cv::Mat src(12, 16, type, cv::Scalar::all(3));
            cv::Mat mask(12, 16, CV_8UC1, cv::Scalar(0));
            // The second owner of dst's buffer. Its 7 differs from the source's 3, so source
            // values written through the shared buffer would show up in the count below.
            cv::Mat keeper(12, 16, type, cv::Scalar::all(7));
            cv::Mat dst = keeper;  // same size and type: create keeps the shared buffer
            Recorder recorder;
            inpaintParameter p;
            recorder.attach(p);
            p.cancelRequested.store(1);
            ASSERT_NO_THROW(retouch::inpaint(src, mask, dst, 0, &p, &Recorder::callback));
            EXPECT_TRUE(dst.empty());
            // Mat::empty is also true for a matrix with no rows but some columns, so both
            // dimensions are checked on their own.
            EXPECT_EQ(dst.rows, 0);
            EXPECT_EQ(dst.cols, 0);
            // countNonZero takes one channel only, hence the reshape; the comparison yields 255
            // wherever a value is no longer 7.
            EXPECT_EQ(cv::countNonZero(keeper.reshape(1) != 7), 0);
            EXPECT_TRUE(recorder.calls.empty());
        }
}

// Only the exception type is checked here. Each call leaves out one of the two pointers and keeps
// the other valid, so neither refusal can stand in for the other.
TEST(Dispatcher, RefusesMissingRecordOrCallback)
{
    cv::Mat src(12, 16, CV_8UC3, cv::Scalar::all(3));
    cv::Mat mask(12, 16, CV_8UC1, cv::Scalar(255));
    cv::Mat dst;
    Recorder recorder;
    inpaintParameter p;
    recorder.attach(p);
    EXPECT_THROW(retouch::inpaint(src, mask, dst, 0, nullptr, &Recorder::callback), cv::Exception);
    EXPECT_THROW(retouch::inpaint(src, mask, dst, 0, &p, nullptr), cv::Exception);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(Dispatcher, RefusesFloatSourcesWithNanOrInfinity)
{
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (int depth : {CV_32F, CV_64F})
        for (int cn : {1, 3})
            for (float value : bad)
                for (int firstPass : {1, 0}) {
                    SCOPED_TRACE(cv::format("depth %d cn %d value %f first %d", depth, cn, value, firstPass));
                    cv::Mat src(24, 32, CV_MAKETYPE(depth, cn), cv::Scalar::all(20));
                    // Shares src's buffer, so the write below lands in src. With three channels,
                    // column 5 is channel 2 of pixel 1 (5 = 1 * 3 + 2); with one channel it is
                    // pixel 5.
                    cv::Mat plane = src.reshape(1);
                    if (depth == CV_32F)
                        plane.at<float>(17, 5) = value;
                    else
                        plane.at<double>(17, 5) = value;
                    // No pixel is marked as a hole, so the bad value lies in a kept pixel and must
                    // still be refused.
                    cv::Mat mask(24, 32, CV_8UC1, cv::Scalar(255));
                    const CacheSnapshot before = CacheSnapshot::take();
                    Recorder recorder;
                    inpaintParameter p;
                    recorder.attach(p);
                    p.isFirstPass = firstPass;
                    cv::Mat dst;
                    EXPECT_THROW(retouch::inpaint(src, mask, dst, 0, &p, &Recorder::callback), cv::Exception);
                    EXPECT_TRUE(recorder.calls.empty());
                    EXPECT_TRUE(CacheSnapshot::take() == before);
                }
}

// A callback that calls back into the engine gets an exception instead of a
// second pass over the caches; the outer pass goes on to its end.
TEST(Dispatcher, CallbackCallingBackIntoTheEngineRaises)
{
    cv::Mat rgba = passtest::noisePicture(cv::Size(64, 48));
    cv::Mat lab;
    cv::cvtColor(rgba, lab, cv::COLOR_RGB2Lab);
    cv::Mat mask = passtest::keepMask(lab.size());
    Recorder recorder;
    int nestedRaised = 0;
    int nestedCalls = 0;
    recorder.hook = [&](const passtest::Call&) {
        // Only the first report of the outer pass nests; later ones return at once, which keeps
        // the expected number of exceptions independent of how often the pass reports.
        if (nestedCalls++ > 0)
            return;
        Recorder inner;
        inpaintParameter q;
        inner.attach(q);
        q.isFirstPass = 1;
        cv::Mat dst;
        // Each nested call is caught inside the hook: an escaping exception would unwind into the
        // outer pass, which is expected to finish. Separate try blocks let both entry points be
        // counted.
        try {
            retouch::inpaint(lab, mask, dst, 0, &q, &Recorder::callback);
        } catch (const cv::Exception&) {
            ++nestedRaised;
        }
        try {
            inpaintWithShiftMapAlgorithm(rgba.data, 4, rgba.rows, rgba.cols, mask.data, nullptr, &q,
                                         &Recorder::callback);
        } catch (const cv::Exception&) {
            ++nestedRaised;
        }
        EXPECT_TRUE(inner.calls.empty());
    };
    passtest::runDispatcher(lab, mask, true, recorder);
    // One exception from the typed entry point and one from the raw-pointer one.
    EXPECT_EQ(nestedRaised, 2);
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ(recorder.calls.back().code, kInpaintCodeFirstPassDone);
}

// A pass started on another thread while one runs waits for it to end.
TEST(Dispatcher, PassesOnTwoThreadsRunOneAfterTheOther)
{
    cv::Mat rgba = passtest::noisePicture(cv::Size(96, 72));
    cv::Mat lab;
    cv::cvtColor(rgba, lab, cv::COLOR_RGB2Lab);
    cv::Mat mask = passtest::keepMask(lab.size());

    // Written from the first pass's callback and read from the second's, which run on different
    // threads, hence atomic.
    std::atomic<bool> firstRunning{true};
    std::atomic<int> secondCallsWhileFirstRan{0};
    Recorder second;
    second.hook = [&](const passtest::Call&) {
        if (firstRunning.load())
            secondCallsWhileFirstRan.fetch_add(1);
    };
    std::thread other;
    Recorder first;
    bool started = false;
    first.hook = [&](const passtest::Call& call) {
        // Cleared inside the callback and not after runDispatcher returns: the second pass may
        // start as soon as the first ends, and its reports would then be counted as overlapping.
        if (call.code == kInpaintCodeFirstPassDone)
            firstRunning.store(false);  // the last thing the first pass does
        if (started)
            return;
        started = true;
        // Starting the thread from a callback guarantees that the first pass is still running. The
        // lambda captures by reference; the join below keeps those locals alive long enough.
        other = std::thread([&] { passtest::runDispatcher(lab, mask, true, second); });
        // Holds the first pass inside its callback, giving the other thread time to reach the
        // engine and to report if the passes could overlap.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    };
    passtest::runDispatcher(lab, mask, true, first);
    // Has to come before the fatal assertion below, since destroying a joinable std::thread
    // terminates the program. It also makes second.calls readable without a lock.
    other.join();
    EXPECT_EQ(secondCallsWhileFirstRan.load(), 0);
    ASSERT_FALSE(second.calls.empty());
    EXPECT_EQ(second.calls.back().code, kInpaintCodeFirstPassDone);
    EXPECT_EQ(first.calls.back().code, kInpaintCodeFirstPassDone);
}

}  // namespace

namespace {

// Views into larger matrices (rows with gaps) give exactly what their
// packed copies give.
TEST(Dispatcher, ViewsWithRowGapsActLikeTheirCopies)
{
    const cv::Mat big = passtest::periodicTexture(cv::Size(900, 700), 25, 4);
    // Ends at column 838 and row 622, inside the 900 x 700 picture, so each row of the view is
    // followed by a gap of 99 pixels.
    const cv::Rect window(37, 21, 801, 601);
    cv::Mat rgbBig, labBig;
    cv::cvtColor(big, rgbBig, cv::COLOR_RGBA2RGB);
    cv::cvtColor(rgbBig, labBig, cv::COLOR_RGB2Lab);
    cv::Mat maskBig = passtest::keepMask(big.size());
    cv::circle(maskBig, cv::Point(window.x + 400, window.y + 300), 40, cv::Scalar(0), cv::FILLED);
    // This hole touches the left edge of the window while the big mask goes on beyond it, so code
    // that reads outside the view would meet different data than in the packed copy.
    cv::rectangle(maskBig, cv::Rect(window.x, window.y + 500, 30, 40), cv::Scalar(0), cv::FILLED);
    const cv::Mat labView = labBig(window), maskView = maskBig(window);
    // Without gaps between the rows both runs would be the same and the test would prove nothing.
    ASSERT_FALSE(labView.isContinuous());

    std::vector<cv::Mat> results[2];
    for (int run = 0; run < 2; ++run) {
        const cv::Mat lab = run == 0 ? labView : labView.clone();
        const cv::Mat mask = run == 0 ? maskView : maskView.clone();
        Recorder first;
        // Each run makes its own first pass, so the copy's normal pass does not work from caches
        // filled by the view. The mask here is packed in both runs; the mask with gaps enters in
        // the normal pass.
        passtest::runDispatcher(lab, passtest::keepMask(window.size()), true, first);
        ASSERT_EQ(first.calls.back().code, kInpaintCodeFirstPassDone);
        Recorder normal;
        passtest::runDispatcher(lab, mask, false, normal);
        results[run] = normal.images();
    }
    // With no images the loop below would pass without comparing anything; the equal counts
    // checked next keep its index valid for both runs.
    ASSERT_GE(results[0].size(), 1u);
    ASSERT_EQ(results[0].size(), results[1].size());
    for (std::size_t i = 0; i < results[0].size(); ++i)
        EXPECT_TRUE(passtest::sameBytes(results[0][i], results[1][i])) << i;
}

}  // namespace
