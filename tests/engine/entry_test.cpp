// The application's engine entry: input checks, the first-pass protocol,
// cancellation before the start, hole-free passes that give the picture back
// exactly, row order, and refused caches.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "KVEngineInterface.h"
#include "inpainting.hpp"
#include "pass_fixtures.hpp"

using passtest::CacheSnapshot;
using passtest::Recorder;

namespace {

// A plain global counter, because the callback's user pointer travels in the parameter record and
// one table row passes no record at all. The test resets it before each case.
int s_bareCalls = 0;
void countingCallback(int, int, int, void*, void*) { ++s_bareCalls; }

// One row of the input table. Each row breaks exactly one thing, a null pointer, a size or a
// channel count, and keeps the rest valid, so an exception can be put down to that one fault.
struct InputCase {
    const char* name;
    bool nullImage, nullMask, nullRecord, nullCallback;
    int channels, rows, cols;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InputCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.name << " (" << c.channels << " channels, " << c.rows << " x " << c.cols << ")";
}

class EntryInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(EntryInput, InvalidInputRaisesBeforeAnyCallback)
{
    const InputCase& c = GetParam();
    // Both buffers are larger than any row of the table claims: the largest claim is 32 x 32 x 4 =
    // 4096 bytes, against 16384 here. Keep that margin when adding rows, so that a case which
    // slips past the checks still reads inside the buffers.
    std::vector<unsigned char> image(64 * 64 * 4, 100);
    std::vector<unsigned char> mask(64 * 64, 0);
    inpaintParameter p;
    // Asks for a first pass on purpose. A normal pass also raises cv::Exception when the caches do
    // not fit, and that would hide a missing input check.
    p.isFirstPass = 1;
    s_bareCalls = 0;
    // Whatever earlier tests left in the process-wide caches is the reference; the case only
    // demands that it stays byte for byte the same.
    const CacheSnapshot before = CacheSnapshot::take();
    EXPECT_THROW(inpaintWithShiftMapAlgorithm(c.nullImage ? nullptr : image.data(), c.channels, c.rows, c.cols,
                                              c.nullMask ? nullptr : mask.data(), nullptr,
                                              c.nullRecord ? nullptr : &p, c.nullCallback ? nullptr : &countingCallback),
                 cv::Exception);
    EXPECT_EQ(s_bareCalls, 0);
    EXPECT_TRUE(CacheSnapshot::take() == before);
}

// The lambda turns the name field into the test name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, EntryInput,
                         ::testing::Values(InputCase{"NullImage", true, false, false, false, 4, 32, 32},
                                           InputCase{"NullMask", false, true, false, false, 4, 32, 32},
                                           InputCase{"NullRecord", false, false, true, false, 4, 32, 32},
                                           InputCase{"NullCallback", false, false, false, true, 4, 32, 32},
                                           InputCase{"NoRows", false, false, false, false, 4, 0, 32},
                                           InputCase{"NoColumns", false, false, false, false, 4, 32, 0},
                                           InputCase{"NegativeRows", false, false, false, false, 4, -3, 32},
                                           InputCase{"ThreeBytesPerPixel", false, false, false, false, 3, 32, 32},
                                           InputCase{"OneBytePerPixel", false, false, false, false, 1, 32, 32},
                                           InputCase{"NoChannels", false, false, false, false, 0, 32, 32}),
                         [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// Codes such as 0, 40, 40, 99 and then the completion code pass; 0, 40, 30 fails, and so does a
// first code other than 0. The ASSERT inside ends only this helper, not the test that calls it.
void expectFirstPassProtocol(const Recorder& recorder)
{
    ASSERT_GE(recorder.calls.size(), 2u);
    int previous = 0;
    for (std::size_t i = 0; i < recorder.calls.size(); ++i) {
        const passtest::Call& c = recorder.calls[i];
        EXPECT_FALSE(c.hasImage);
        EXPECT_EQ(c.width, 0);
        EXPECT_EQ(c.height, 0);
        // The last call is held to the completion code alone. The range and order checks below
        // cover just the calls before it.
        if (i + 1 == recorder.calls.size()) {
            EXPECT_EQ(c.code, kInpaintCodeFirstPassDone);
        } else {
            if (i == 0) {
                EXPECT_EQ(c.code, 0);
            }
            // Equal neighbours are accepted: progress may repeat a value but must not fall.
            EXPECT_GE(c.code, previous);
            EXPECT_LE(c.code, 99);
            previous = c.code;
        }
    }
}

TEST(Entry, FirstPassReportsRisingProgressThenOneCompletion)
{
    const cv::Mat rgba = passtest::noisePicture(cv::Size(200, 150), 11);
    Recorder recorder;
    passtest::runEntry(rgba, passtest::keepMask(rgba.size()), true, recorder);
    expectFirstPassProtocol(recorder);
    EXPECT_EQ(retouch::onlyImageTransformInfo.sourceSize, rgba.size());
    // The cached type has three channels although the caller passes four, because the entry
    // converts the RGBA bytes before the dispatcher sees them.
    EXPECT_EQ(retouch::onlyImageTransformInfo.sourceType, CV_8UC3);
}

// The cancel flag already set: no callback, no error, both caches as they were.
TEST(Entry, PassWithCancelAlreadySetDoesNothing)
{
    const cv::Mat first = passtest::noisePicture(cv::Size(160, 120), 1);
    Recorder setup;
    // Fills the caches for this picture, so the two runs on it below would have fitting caches and
    // only the cancel flag can keep them from delivering.
    passtest::runEntry(first, passtest::keepMask(first.size()), true, setup);
    const CacheSnapshot before = CacheSnapshot::take();

    // Has another size than the first picture, so a first pass that ran in spite of the flag would
    // show up in the cached source size.
    const cv::Mat other = passtest::noisePicture(cv::Size(180, 100), 2);
    cv::Mat hole = passtest::keepMask(first.size());
    cv::rectangle(hole, cv::Rect(50, 40, 20, 20), cv::Scalar(0), cv::FILLED);
    // The runs cover a first pass, a normal pass and a flag value that is neither 0 nor 1. The
    // image pointers refer to locals of this test, which outlive the loop.
    struct Run {
        const cv::Mat* image;
        cv::Mat mask;
        int firstPass;
    } runs[] = {{&other, passtest::keepMask(other.size()), 1}, {&first, hole, 0}, {&first, hole, 3}};
    for (const Run& run : runs) {
        Recorder recorder;
        // The entry is called directly here because runEntry makes its own parameter record and
        // leaves no moment to set the cancel flag before the start.
        inpaintParameter p;
        recorder.attach(p);
        p.isFirstPass = run.firstPass;
        p.cancelRequested.store(1);
        EXPECT_NO_THROW(inpaintWithShiftMapAlgorithm(run.image->data, 4, run.image->rows, run.image->cols,
                                                     run.mask.data, nullptr, &p, &Recorder::callback));
        EXPECT_TRUE(recorder.calls.empty());
        EXPECT_TRUE(CacheSnapshot::take() == before);
    }
}

// A mask without hole pixels gives the picture back once, exactly as given,
// although the Lab round trip alters many of its pixels.
TEST(Entry, HoleFreeMasksDeliverTheInputExactlyOnce)
{
    const cv::Size size(240, 180);
    const cv::Mat rgba = passtest::noisePicture(size, 5);
    // Alpha is ignored: deliveries carry 255 whatever the caller's alpha.
    cv::Mat withAlpha = rgba.clone();
    // Gives alpha a varying pattern, for example 7 at (1, 0) and 3 at (37, 0), since 259 % 256 =
    // 3. An alpha copied through to the delivery would then differ from 255.
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            withAlpha.at<cv::Vec4b>(y, x)[3] = static_cast<uchar>((x * 7 + y) % 256);
    {
        // Proves the test means something: if the Lab round trip changed nothing, an engine that
        // delivered its converted copy would pass too. reshape(1) lays the channels side by side
        // because countNonZero takes one channel only; more than 4320 of the 129600 values must
        // differ.
        cv::Mat rgb, lab, back;
        cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
        cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
        cv::cvtColor(lab, back, cv::COLOR_Lab2RGB);
        cv::Mat differs;
        cv::compare(back.reshape(1), rgb.reshape(1), differs, cv::CMP_NE);
        ASSERT_GT(cv::countNonZero(differs), size.area() / 10) << "the round trip must alter the picture";
    }
    Recorder setup;
    passtest::runEntry(withAlpha, passtest::keepMask(size), true, setup);

    cv::Mat mixed(size, CV_8UC1);
    // All of these lie above 128, the highest hole value, so the mixed mask has no hole. Blocks of
    // 7 x 5 pixels step through the list: (0, 0) gets 129, (7, 5) gets index 2, which is 220.
    const uchar values[] = {129, 200, 220, 221, 255};
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            mixed.at<uchar>(y, x) = values[(x / 7 + y / 5) % 5];
    const cv::Mat masks[] = {passtest::keepMask(size), cv::Mat(size, CV_8UC1, cv::Scalar(200)), mixed};
    for (const cv::Mat& mask : masks) {
        // Deep copies, needed because the entry takes writable pointers to the caller's own bytes;
        // a plain Mat assignment would share them and hide a change.
        const cv::Mat imageBefore = withAlpha.clone();
        const cv::Mat maskBefore = mask.clone();
        Recorder recorder;
        passtest::runEntry(withAlpha, mask, false, recorder);
        // Has to be an ASSERT, since the next line indexes the first call.
        ASSERT_EQ(recorder.calls.size(), 1u);
        const passtest::Call& c = recorder.calls[0];
        EXPECT_EQ(c.code, kInpaintCodeResult);
        ASSERT_TRUE(c.hasImage);
        EXPECT_EQ(c.width, size.width);
        EXPECT_EQ(c.height, size.height);
        cv::Mat expected = rgba.clone();  // the input's R, G, B with alpha 255
        EXPECT_TRUE(passtest::sameBytes(c.rgba, expected));
        EXPECT_TRUE(passtest::sameBytes(withAlpha, imageBefore));
        EXPECT_TRUE(passtest::sameBytes(mask, maskBefore));
    }
}

// Straight through the dispatcher the hole-free delivery is the library's
// own RGBA -> RGB -> Lab -> RGB -> RGBA round trip.
TEST(Entry, DispatcherHoleFreeDeliveryIsTheLabRoundTrip)
{
    const cv::Size size(200, 140);
    const cv::Mat rgba = passtest::noisePicture(size, 9);
    // The expected bytes come from the same OpenCV conversions, so rounding matches and an exact
    // comparison is fair. The dispatcher is handed only the Lab picture and cannot give the
    // original RGB back, unlike the entry in the test above.
    cv::Mat rgb, lab, back, expected;
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
    cv::cvtColor(lab, back, cv::COLOR_Lab2RGB);
    cv::cvtColor(back, expected, cv::COLOR_RGB2RGBA);
    Recorder setup;
    passtest::runDispatcher(lab, passtest::keepMask(size), true, setup);
    ASSERT_EQ(setup.calls.back().code, kInpaintCodeFirstPassDone);
    Recorder recorder;
    passtest::runDispatcher(lab, cv::Mat(size, CV_8UC1, cv::Scalar(150)), false, recorder);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].code, kInpaintCodeResult);
    EXPECT_TRUE(passtest::sameBytes(recorder.calls[0].rgba, expected));
}

// Rows are taken in memory order: a hole in the first rows of the buffer is
// filled there, and the last rows come back untouched.
TEST(Entry, RowsAreTakenInMemoryOrder)
{
    const cv::Size size(320, 240);
    cv::Mat rgba = passtest::periodicTexture(size, 16);
    cv::Mat mask = passtest::keepMask(size);
    // The hole covers rows 10 to 33. Were the rows read bottom up, it would land on rows 206 to
    // 229, inside the lower half that must come back unchanged.
    const cv::Rect hole(40, 10, 30, 24);
    // The paint's green of 240 is far above the texture's range of about 40 to 120, so the limit
    // of 200 below tells leftover paint from filled texture.
    rgba(hole).setTo(cv::Scalar(20, 240, 30, 255));
    mask(hole).setTo(cv::Scalar(0));
    Recorder setup;
    passtest::runEntry(rgba, passtest::keepMask(size), true, setup);
    Recorder recorder;
    passtest::runEntry(rgba, mask, false, recorder);
    ASSERT_GE(recorder.deliveries(), 1);
    // A pass may deliver several times; the last image is the finished one. The ASSERT before it
    // keeps back() off an empty vector.
    const cv::Mat last = recorder.images().back();
    const cv::Rect lowerHalf(0, size.height / 2, size.width, size.height / 2);
    EXPECT_TRUE(passtest::sameBytes(last(lowerHalf), rgba(lowerHalf)));
    int green = 0;
    for (int y = hole.y; y < hole.br().y; ++y)
        for (int x = hole.x; x < hole.br().x; ++x)
            green += last.at<cv::Vec4b>(y, x)[1] > 200 ? 1 : 0;
    EXPECT_EQ(green, 0);
}

// A normal pass refuses caches that are missing or were made from another
// source, before any callback.
TEST(Entry, NormalPassRefusesCachesThatDoNotFit)
{
    const cv::Size size(160, 120);
    const cv::Mat rgba = passtest::noisePicture(size, 4);
    cv::Mat hole = passtest::keepMask(size);
    cv::rectangle(hole, cv::Rect(60, 50, 12, 12), cv::Scalar(0), cv::FILLED);

    // No first pass at all.
    retouch::onlyImageTransformInfo = retouch::ImageTransformInfo();
    // Both caches outlive a single test, so both are put back to their default state to stand for
    // a process that has had no first pass.
    onlyKDTreeImageInfo = KDTreeImageInfo();
    // The hole-free mask is tried too: a pass with nothing to fill must still check the caches
    // before it delivers the picture.
    for (const cv::Mat& mask : {hole, passtest::keepMask(size)}) {
        Recorder recorder;
        EXPECT_THROW(passtest::runEntry(rgba, mask, false, recorder), cv::Exception);
        EXPECT_TRUE(recorder.calls.empty());
    }

    // A first pass over a picture of another size.
    const cv::Mat other = passtest::noisePicture(cv::Size(161, 120), 4);
    Recorder setup;
    passtest::runEntry(other, passtest::keepMask(other.size()), true, setup);
    for (const cv::Mat& mask : {hole, passtest::keepMask(size)}) {
        Recorder recorder;
        EXPECT_THROW(passtest::runEntry(rgba, mask, false, recorder), cv::Exception);
        EXPECT_TRUE(recorder.calls.empty());
    }

    // A first pass over a source of the same size but another type.
    cv::Mat rgbaLab;
    // The conversion drops alpha and gives three-channel Lab; the next one appends a fourth
    // channel. The result has the right size but is CV_8UC4, which the entry never caches, so this
    // first pass goes through the dispatcher.
    cv::cvtColor(rgba, rgbaLab, cv::COLOR_RGB2Lab);
    cv::Mat fourChannels;
    cv::cvtColor(rgbaLab, fourChannels, cv::COLOR_RGB2RGBA);
    Recorder setup4;
    passtest::runDispatcher(fourChannels, passtest::keepMask(size), true, setup4);
    ASSERT_EQ(setup4.calls.back().code, kInpaintCodeFirstPassDone);
    for (const cv::Mat& mask : {hole, passtest::keepMask(size)}) {
        Recorder recorder;
        EXPECT_THROW(passtest::runEntry(rgba, mask, false, recorder), cv::Exception);
        EXPECT_TRUE(recorder.calls.empty());
    }

    // And the right one is accepted again.
    Recorder again;
    // A refusal must not stick: a fitting first pass replaces the foreign caches, and the same
    // picture and hole then fill.
    passtest::runEntry(rgba, passtest::keepMask(size), true, again);
    Recorder recorder;
    passtest::runEntry(rgba, hole, false, recorder);
    EXPECT_GE(recorder.deliveries(), 1);
}

}  // namespace

namespace {

// A callback that throws ends the pass with its exception; the engine lets
// go of everything (the sanitizer builds check for leaks) and takes the next
// pass as usual.
TEST(Entry, ThrowingCallbackLeavesTheEngineUsable)
{
    const cv::Size size(200, 150);
    cv::Mat rgba = passtest::periodicTexture(size, 16);
    cv::Mat hole = passtest::keepMask(size);
    cv::circle(hole, cv::Point(100, 70), 12, cv::Scalar(0), cv::FILLED);
    // A type of its own, unrelated to cv::Exception, so EXPECT_THROW matches only if the
    // callback's exception crosses the engine unchanged.
    struct Thrown {};
    // Run 0 throws from a first pass, run 1 from a hole-free normal pass and run 2 from a normal
    // pass with a hole, so each route is unwound once.
    for (int run = 0; run < 3; ++run) {
        Recorder thrower;
        thrower.hook = [](const passtest::Call&) { throw Thrown(); };
        const bool first = run == 0;
        // The conditional yields a temporary Mat, and binding it to a const reference keeps it
        // alive to the end of the loop body.
        const cv::Mat& mask = run == 1 ? passtest::keepMask(size) : hole;
        // The normal passes need fitting caches, and the first pass cut short in run 0 is not
        // relied on to have left any.
        if (!first) {
            Recorder setup;
            passtest::runEntry(rgba, passtest::keepMask(size), true, setup);
        }
        EXPECT_THROW(passtest::runEntry(rgba, mask, first, thrower), Thrown);
        // The recorder stores a call before it runs the hook, so the throwing call counts as one;
        // a second would mean the engine went on calling after the exception.
        EXPECT_EQ(thrower.calls.size(), 1u);
        // The mark that a pass is running must be cleared during unwinding as well as on a normal
        // return.
        EXPECT_FALSE(retouch::insideEnginePass());
    }
    Recorder setup;
    passtest::runEntry(rgba, passtest::keepMask(size), true, setup);
    EXPECT_EQ(setup.calls.back().code, kInpaintCodeFirstPassDone);
    Recorder recorder;
    passtest::runEntry(rgba, hole, false, recorder);
    EXPECT_GE(recorder.deliveries(), 1);
}

}  // namespace
