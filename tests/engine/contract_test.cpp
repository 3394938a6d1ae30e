// Contract checks of the engine's outward behaviour that the other suites do
// not pin: error texts and function names of the max-flow graph, the first
// pass flag, a destination that aliases the source, the caller's buffers, and
// refusals of degenerate input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "KVEngineInterface.h"
#include "dominant_transforms.hpp"
#include "gcgraph.hpp"
#include "inpainting.hpp"
#include "pass_fixtures.hpp"
#include "shiftmap.hpp"

namespace {

using passtest::CacheSnapshot;
using passtest::Recorder;

struct RaisedError {
    bool raised = false;
    int code = 0;
    std::string err;
    std::string func;
};

RaisedError capture(const std::function<void()>& action)
{
    RaisedError out;
    try {
        action();
    } catch (const cv::Exception& e) {
        out.raised = true;
        out.code = e.code;
        out.err = e.err;
        out.func = e.func;
    }
    return out;
}

// The graph's consistency checks carry the texts and operation names that a
// caller reading the console would search for.
TEST(GraphErrors, TextsAndOperationNames)
{
    using gcoptimization::GCGraph;
    struct Case {
        const char* name;
        std::function<void(GCGraph<float>&)> action;
        const char* text;
        const char* func;
    };
    const Case cases[] = {
        {"edge from a missing vertex", [](GCGraph<float>& g) { g.addEdges(2, 0, 1, 1); },
         "i>=0 && i<(int)vtcs.size()", "addEdges"},
        {"edge from a negative index", [](GCGraph<float>& g) { g.addEdges(-1, 0, 1, 1); },
         "i>=0 && i<(int)vtcs.size()", "addEdges"},
        {"edge to a missing vertex", [](GCGraph<float>& g) { g.addEdges(0, 5, 1, 1); },
         "j>=0 && j<(int)vtcs.size()", "addEdges"},
        {"both ends missing: the source end is named", [](GCGraph<float>& g) { g.addEdges(7, 9, 1, 1); },
         "i>=0 && i<(int)vtcs.size()", "addEdges"},
        {"self loop", [](GCGraph<float>& g) { g.addEdges(1, 1, 1, 1); }, "i != j", "addEdges"},
        {"terminal links of a missing vertex", [](GCGraph<float>& g) { g.addTermWeights(2, 1, 1); },
         "i>=0 && i<(int)vtcs.size()", "addTermWeights"},
        {"side of a missing vertex", [](GCGraph<float>& g) { (void)g.inSourceSegment(-1); },
         "i>=0 && i<(int)vtcs.size()", "inSourceSegment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GCGraph<float> g(2, 2);
        g.addVtx();
        g.addVtx();
        const RaisedError e = capture([&] { c.action(g); });
        ASSERT_TRUE(e.raised);
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_EQ(e.err, c.text);
        EXPECT_EQ(e.func, c.func);
    }
}

// Any non-zero isFirstPass selects the analysis, not only 1.
TEST(FirstPassFlag, AnyNonZeroValueRunsTheAnalysis)
{
    const cv::Mat rgba = passtest::noisePicture(cv::Size(120, 90), 21);
    for (int flag : {2, -1, 1000}) {
        SCOPED_TRACE(flag);
        Recorder recorder;
        inpaintParameter p;
        recorder.attach(p);
        p.isFirstPass = flag;
        cv::Mat mask = passtest::keepMask(rgba.size());
        inpaintWithShiftMapAlgorithm(const_cast<uchar*>(rgba.data), 4, rgba.rows, rgba.cols, mask.data, nullptr, &p,
                                     &Recorder::callback);
        ASSERT_FALSE(recorder.calls.empty());
        EXPECT_EQ(recorder.calls.back().code, kInpaintCodeFirstPassDone);
        EXPECT_EQ(recorder.deliveries(), 0);
        EXPECT_EQ(retouch::onlyImageTransformInfo.sourceSize, rgba.size());
    }
}

// dst of the source's size and type keeps its buffer when it is created, so
// the source passed as its own dst is read intact during the pass and is the
// matrix emptied at the end.
TEST(Destination, SourcePassedAsItsOwnDestination)
{
    const cv::Mat rgba = passtest::noisePicture(cv::Size(100, 80), 22);
    cv::Mat rgb, lab;
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
    const cv::Mat labCopy = lab.clone();
    const cv::Mat keep = passtest::keepMask(lab.size());

    Recorder reference;
    passtest::runDispatcher(labCopy, keep, true, reference);
    const CacheSnapshot fromCopy = CacheSnapshot::take();

    cv::Mat src = lab;  // shares the pixels with lab
    Recorder recorder;
    inpaintParameter p;
    recorder.attach(p);
    p.isFirstPass = 1;
    retouch::inpaint(src, keep, src, 0, &p, &Recorder::callback);
    EXPECT_TRUE(src.empty());
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ(recorder.calls.back().code, kInpaintCodeFirstPassDone);
    // The analysis saw the source as it was, and the pixels still live in
    // the matrix that shared them.
    EXPECT_TRUE(CacheSnapshot::take() == fromCopy);
    EXPECT_EQ(cv::norm(lab, labCopy, cv::NORM_INF), 0.0);
}

// The caller's picture and mask are read, never written, by either pass.
TEST(CallerBuffers, PictureAndMaskAreLeftAsGiven)
{
    const cv::Size size(150, 110);
    cv::Mat rgba = passtest::periodicTexture(size, 24, 5);
    // Alpha bytes that the engine ignores, still never rewritten.
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            rgba.at<cv::Vec4b>(y, x)[3] = static_cast<uchar>((x * 7 + y) & 0xff);
    cv::Mat mask = passtest::keepMask(size);
    cv::circle(mask, cv::Point(70, 50), 9, cv::Scalar(0), cv::FILLED);
    cv::rectangle(mask, cv::Rect(100, 20, 10, 10), cv::Scalar(200), cv::FILLED);
    const cv::Mat rgbaBefore = rgba.clone(), maskBefore = mask.clone();

    for (bool firstPass : {true, false}) {
        Recorder recorder;
        passtest::runEntry(rgba, firstPass ? passtest::keepMask(size) : mask, firstPass, recorder);
        ASSERT_FALSE(recorder.calls.empty());
        if (!firstPass) {
            EXPECT_GE(recorder.deliveries(), 1);
        }
    }
    EXPECT_EQ(cv::norm(rgba.reshape(1), rgbaBefore.reshape(1), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(mask, maskBefore, cv::NORM_INF), 0.0);
}

// An empty source (with its empty mask) passes the size check but is no
// picture: it is refused with an exception, before any report.
TEST(DegenerateInput, EmptySourceIsRefusedWithoutACallback)
{
    const CacheSnapshot before = CacheSnapshot::take();
    for (int type : {CV_8UC3, CV_8UC1, CV_32FC4}) {
        for (bool firstPass : {true, false}) {
            SCOPED_TRACE(cv::format("type %d first %d", type, firstPass));
            cv::Mat src(0, 0, type), mask(0, 0, CV_8UC1);
            Recorder recorder;
            inpaintParameter p;
            recorder.attach(p);
            p.isFirstPass = firstPass ? 1 : 0;
            cv::Mat dst;
            EXPECT_THROW(retouch::inpaint(src, mask, dst, 0, &p, &Recorder::callback), cv::Exception);
            EXPECT_TRUE(recorder.calls.empty());
        }
    }
    EXPECT_TRUE(CacheSnapshot::take() == before);
}

// The signed 8-bit and 32-bit types are refused at the reduction, which
// comes before the first pass looks at the cancel flag.
TEST(SignedTypes, FirstPassRaisesEvenWhenAlreadyCancelled)
{
    const CacheSnapshot before = CacheSnapshot::take();
    for (int type : {CV_8SC1, CV_8SC3, CV_32SC3, CV_8SC4, CV_32SC4}) {
        SCOPED_TRACE(type);
        cv::Mat src(48, 64, type, cv::Scalar::all(4));
        Recorder recorder;
        inpaintParameter p;
        recorder.attach(p);
        p.isFirstPass = 1;
        p.cancelRequested.store(1);
        cv::Mat dst;
        EXPECT_THROW(retouch::inpaint(src, passtest::keepMask(src.size()), dst, 0, &p, &Recorder::callback),
                     cv::Exception);
        EXPECT_TRUE(recorder.calls.empty());
        // The failure leaves dst as the entry created it.
        EXPECT_EQ(dst.size(), src.size());
        EXPECT_EQ(dst.type(), type);
    }
    EXPECT_TRUE(CacheSnapshot::take() == before);
}

// Random pictures of tiny, thin and odd sizes with random marks and direction
// settings, through both passes of the entry: every pass ends cleanly, every
// delivery is well formed, and protected and kept pixels far from the hole
// come back exactly as given.
TEST(Robustness, RandomSizesMarksAndModesThroughTheEntry)
{
    cv::RNG rng(20261219);
    const cv::Size sizes[] = {{1, 1},  {1, 7},   {7, 1},   {2, 2},   {3, 40},  {40, 3},  {17, 17},
                              {18, 18}, {33, 20}, {64, 48}, {97, 61}, {641, 3}, {5, 481}, {700, 490}};
    for (const cv::Size& size : sizes) {
        SCOPED_TRACE(cv::format("%dx%d", size.width, size.height));
        const cv::Mat rgba = passtest::noisePicture(size, static_cast<unsigned>(size.area()));
        Recorder first;
        ASSERT_NO_THROW(passtest::runEntry(rgba, passtest::keepMask(size), true, first));
        ASSERT_FALSE(first.calls.empty());
        ASSERT_EQ(first.calls.back().code, kInpaintCodeFirstPassDone);

        for (int trial = 0; trial < 3; ++trial) {
            SCOPED_TRACE(trial);
            // Marks: mostly kept, blobs of hole and of protection, and single
            // values at the thresholds sprinkled in.
            cv::Mat mask(size, CV_8UC1, cv::Scalar(255));
            const int blobs = 1 + rng.uniform(0, 3);
            for (int b = 0; b < blobs; ++b) {
                const cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
                const int r = rng.uniform(0, std::max(1, std::min(size.width, size.height) / 4) + 1);
                const uchar value = (b % 2 == 0) ? static_cast<uchar>(rng.uniform(0, 129))
                                                 : static_cast<uchar>(rng.uniform(129, 221));
                cv::circle(mask, c, r, cv::Scalar(value), cv::FILLED);
            }
            const uchar thresholds[] = {128, 129, 220, 221};
            for (int k = 0; k < 4; ++k)
                mask.at<uchar>(rng.uniform(0, size.height), rng.uniform(0, size.width)) = thresholds[k];

            const int mode = rng.uniform(-1, 6);
            const float power = static_cast<float>(rng.uniform(-0.5, 1.5));
            const float angle = static_cast<float>(rng.uniform(-180.0, 360.0));
            Recorder normal;
            // Marks that leave nothing to fill from are refused with a reason
            // and nothing delivered; every other pass delivers.
            try {
                passtest::runEntry(rgba, mask, false, normal, mode, power, angle);
            } catch (const cv::Exception& e) {
                EXPECT_TRUE(passtest::isNoFillRefusal(e)) << e.what();
                EXPECT_GT(cv::countNonZero(mask <= 128), 0) << "refused without a hole";
                EXPECT_TRUE(normal.calls.empty());
                continue;
            }
            ASSERT_GE(normal.deliveries(), 1);
            ASSERT_EQ(normal.deliveries(), static_cast<int>(normal.calls.size()));

            // Pixels more than a generous reach from any hole pixel (band of
            // four work pixels plus the feathering, at scale 1 here except for
            // the largest size) and every protected pixel stay as given.
            const cv::Mat hole = mask <= 128;
            cv::Mat far;
            if (cv::countNonZero(hole) == 0) {
                far = cv::Mat(size, CV_8UC1, cv::Scalar(255));
            } else {
                cv::Mat grown;
                cv::dilate(hole, grown, cv::Mat(), cv::Point(-1, -1), 40);
                far = grown == 0;
            }
            const cv::Mat guarded = (mask > 128) & (mask <= 220);
            for (const cv::Mat& image : normal.images()) {
                ASSERT_EQ(image.size(), size);
                std::vector<cv::Mat> planes;
                cv::split(image, planes);
                EXPECT_EQ(cv::countNonZero(planes[3] != 255), 0);
                cv::Mat diff;
                cv::absdiff(image, rgba, diff);
                std::vector<cv::Mat> d;
                cv::split(diff, d);
                const cv::Mat changed = (d[0] != 0) | (d[1] != 0) | (d[2] != 0);
                EXPECT_EQ(cv::countNonZero(changed & far), 0) << "changed far from the hole";
                EXPECT_EQ(cv::countNonZero(changed & guarded), 0) << "a protected pixel changed";
            }
        }
    }
}

// After the tree's reports, the search reports once per row: the truncated
// percentage of row * 0.875 / height + 0.125 (the row taken as a float), so
// it starts at 12 and stays below 100 whatever the height.
TEST(FirstPassProgress, OneReportPerRowOfTheSearch)
{
    for (const cv::Size& size : {cv::Size(20, 1), cv::Size(30, 7), cv::Size(24, 90), cv::Size(12, 481)}) {
        SCOPED_TRACE(cv::format("%dx%d", size.width, size.height));
        cv::Mat image(size, CV_32FC3);
        cv::RNG rng(static_cast<uint64>(size.area()));
        rng.fill(image, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(100));
        Recorder recorder;
        inpaintParameter p;
        recorder.attach(p);
        p.isFirstPass = 1;
        std::vector<cv::Point_<int> > offsets(60, cv::Point_<int>(0, 0));
        dominantTransforms(image, offsets, 60, 8, cv::Mat(), cv::Mat(), &Recorder::callback, &p);
        ASSERT_GE(recorder.calls.size(), static_cast<size_t>(size.height));
        const size_t first = recorder.calls.size() - static_cast<size_t>(size.height);
        for (int row = 0; row < size.height; ++row) {
            const double fraction = static_cast<double>(static_cast<float>(row)) * 0.875 / size.height + 0.125;
            const passtest::Call& c = recorder.calls[first + static_cast<size_t>(row)];
            ASSERT_EQ(c.code, static_cast<int>(fraction * 100.0)) << "row " << row;
            EXPECT_FALSE(c.hasImage);
            EXPECT_EQ(c.width, 0);
            EXPECT_EQ(c.height, 0);
        }
        EXPECT_EQ(recorder.calls[first].code, 12);
        EXPECT_LE(recorder.calls.back().code, 99);
        // The tree's reports before them never exceed 12.
        for (size_t i = 0; i < first; ++i)
            EXPECT_LE(recorder.calls[i].code, 12);
        // Nothing else is touched by a first pass of the offset search.
        EXPECT_EQ(offsets, std::vector<cv::Point_<int> >(60, cv::Point_<int>(0, 0)));
    }
}

// Protected marks at fractional reduction factors, where cells overlap: a
// block at an odd position touching the hole, a one-pixel line running
// through the band, and single protected pixels inside the band stay exactly
// as given, and their colour is never copied into the hole.
TEST(Protection, UnalignedAndThinMarksAtFractionalScales)
{
    const cv::Vec4b guard = passtest::kGuardColour;
    for (const cv::Size& size : {cv::Size(1001, 750), cv::Size(1300, 1000), cv::Size(2000, 1500)}) {
        SCOPED_TRACE(cv::format("%dx%d", size.width, size.height));
        const float s = retouch::detail::computeWorkScale(size, cv::Point_<int>(640, 480));
        cv::Mat rgba = passtest::periodicTexture(size, static_cast<int>(std::lrint(16.0f * s)), 9);
        cv::Mat mask = passtest::keepMask(size);
        const cv::Point centre(size.width / 2 + 3, size.height / 2 - 5);
        const int radius = cvRound(12 * s);
        cv::circle(rgba, centre, radius, cv::Scalar(30, 200, 40, 255), cv::FILLED);  // the object
        cv::circle(mask, centre, radius + cvRound(2 * s), cv::Scalar(0), cv::FILLED);

        cv::Mat guarded(size, CV_8UC1, cv::Scalar(0));
        const cv::Rect block(centre.x + radius + cvRound(2 * s) - 1, centre.y - 7, 2 * cvRound(5 * s) + 1, 17);
        guarded(block).setTo(255);
        cv::line(guarded, cv::Point(centre.x - 3 * radius, centre.y - radius - 3),
                 cv::Point(centre.x + 3 * radius, centre.y - radius - 2), cv::Scalar(255), 1);
        for (int k = 0; k < 12; ++k) {
            const double a = k * CV_PI / 6;
            guarded.at<uchar>(cvRound(centre.y + (radius + 5 * s) * std::sin(a)),
                              cvRound(centre.x + (radius + 5 * s) * std::cos(a))) = 255;
        }
        // Where a guard overlaps the hole, the hole wins: those pixels are
        // removed, not protected.
        guarded.setTo(0, mask == 0);
        rgba.setTo(cv::Scalar(guard), guarded);
        mask.setTo(cv::Scalar(200), guarded);

        Recorder normal;
        passtest::analyseAndFill(rgba, mask, normal);
        ASSERT_GE(normal.deliveries(), 1);
        const cv::Mat hole = mask == 0;
        for (const cv::Mat& image : normal.images()) {
            EXPECT_EQ(cv::countNonZero(passtest::rgbDiffers(image, rgba) & guarded), 0)
                << "a protected pixel changed";
            EXPECT_EQ(cv::countNonZero(passtest::guardLike(image) & hole), 0) << "the guard colour reached the hole";
            // Object-like colours (high green, low blue) inside the hole.
            std::vector<cv::Mat> c;
            cv::split(image, c);
            const cv::Mat objectLike = (c[1] > 150) & (c[2] < 90);
            EXPECT_EQ(cv::countNonZero(objectLike & hole), 0) << "the object colour stayed in the hole";
        }
    }
}

// Direction settings that are not numbers never break the offset search: a
// NaN strength is the strictest tolerance (as a strength of 1), and a Skew
// angle that is NaN or infinite lets no vote through the filter, so the
// offsets fall back to those of Auto.
TEST(DirectionSettings, NonFiniteStrengthAndAngle)
{
    const int width = 80, height = 60;
    KDTreeImageInfo field;
    field.size = cv::Size(width, height);
    field.matches.assign(static_cast<size_t>(width) * height, 0);
    // Votes for three offsets, by distinct numbers of pixels: (30, 0) exactly
    // horizontal, (30, 6) mostly so, (0, 25) vertical.
    const struct {
        cv::Point offset;
        int voters;
    } votes[] = {{{30, 0}, 9}, {{30, 6}, 7}, {{0, 25}, 5}};
    int next = width + 1;
    for (const auto& v : votes)
        for (int k = 0; k < v.voters; ++k, next += 3) {
            const int y = next / width, x = next % width;
            field.matches[static_cast<size_t>(next)] = (y + v.offset.y) * width + (x + v.offset.x);
        }
    const cv::Mat known(height, width, CV_8UC1, cv::Scalar(255));
    auto offsetsFor = [&](int mode, float power, float angle) {
        std::vector<cv::Point_<int> > out;
        dominantOffsetsFromField(field, known, known, mode, power, angle, 60, out);
        return out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<cv::Point_<int> > automatic = offsetsFor(DirectionModeAuto, 0.0f, 0.0f);
    ASSERT_EQ(automatic[0], cv::Point_<int>(30, 0));
    ASSERT_EQ(automatic[1], cv::Point_<int>(30, 6));
    ASSERT_EQ(automatic[2], cv::Point_<int>(0, 25));

    EXPECT_EQ(offsetsFor(DirectionModeHorizontal, nan, 0.0f), offsetsFor(DirectionModeHorizontal, 1.0f, 0.0f));
    const std::vector<cv::Point_<int> > strict = offsetsFor(DirectionModeHorizontal, 1.0f, 0.0f);
    EXPECT_EQ(strict[0], cv::Point_<int>(30, 0));
    EXPECT_EQ(strict[1], cv::Point_<int>(0, 0));
    // A finite angle does filter (the vertical vote goes), so the fallback
    // above is what the non-finite angles get.
    EXPECT_NE(offsetsFor(DirectionModeSkew, 0.5f, 0.0f), automatic);
    for (float angle : {nan, inf, -inf})
        EXPECT_EQ(offsetsFor(DirectionModeSkew, 0.5f, angle), automatic) << angle;
}

// Every report and every delivery reaches the callback on the thread that
// called the engine, also while the tree, the field and the optimiser spread
// their work over the library's threads.
TEST(CallbackThread, AlwaysTheCallersThread)
{
    const cv::Size size(1280, 960);
    const cv::Mat rgba = passtest::periodicTexture(size, 32, 4);
    cv::Mat mask = passtest::keepMask(size);
    cv::circle(mask, cv::Point(600, 500), 40, cv::Scalar(0), cv::FILLED);
    const std::thread::id caller = std::this_thread::get_id();
    int calls = 0, foreign = 0;
    for (bool firstPass : {true, false}) {
        Recorder recorder;
        recorder.keepImages = false;
        recorder.hook = [&](const passtest::Call&) {
            ++calls;
            foreign += std::this_thread::get_id() == caller ? 0 : 1;
        };
        passtest::runEntry(rgba, firstPass ? passtest::keepMask(size) : mask, firstPass, recorder);
        if (firstPass) {
            ASSERT_EQ(recorder.calls.back().code, kInpaintCodeFirstPassDone);
        } else {
            ASSERT_GE(recorder.deliveries(), 1);
        }
    }
    EXPECT_GT(calls, 100);
    EXPECT_EQ(foreign, 0);
}

// The four carried fields are not read: odd values change no delivered byte.
// And the engine never writes the record.
TEST(Record, CarriedFieldsAreUnreadAndTheRecordIsNotWritten)
{
    const cv::Size size(320, 240);
    const cv::Mat rgba = passtest::periodicTexture(size, 20, 6);
    cv::Mat mask = passtest::keepMask(size);
    cv::circle(mask, cv::Point(150, 120), 15, cv::Scalar(0), cv::FILLED);
    cv::rectangle(mask, cv::Rect(175, 100, 8, 30), cv::Scalar(200), cv::FILLED);

    struct Carried {
        int transformCount, patchSize, referenceWidth, referenceHeight;
    };
    std::vector<std::vector<cv::Mat> > runs;
    for (const Carried& carried : {Carried{60, 8, 800, 600}, Carried{0, -3, 1, 100000}}) {
        std::vector<cv::Mat> images;
        for (int firstPass : {1, 0}) {
            Recorder recorder;
            inpaintParameter p;
            recorder.attach(p);
            p.transformCount = carried.transformCount;
            p.patchSize = carried.patchSize;
            p.referenceWidth = carried.referenceWidth;
            p.referenceHeight = carried.referenceHeight;
            p.isFirstPass = firstPass;
            p.filterMode = DirectionModeSkew;
            p.directionPower = 0.25f;
            p.skewAngle = 10.0f;
            const cv::Mat& m = firstPass ? passtest::keepMask(size) : mask;
            inpaintWithShiftMapAlgorithm(const_cast<uchar*>(rgba.data), 4, size.height, size.width,
                                         const_cast<uchar*>(m.data), nullptr, &p, &Recorder::callback);
            EXPECT_EQ(p.transformCount, carried.transformCount);
            EXPECT_EQ(p.patchSize, carried.patchSize);
            EXPECT_EQ(p.referenceWidth, carried.referenceWidth);
            EXPECT_EQ(p.referenceHeight, carried.referenceHeight);
            EXPECT_EQ(p.cancelRequested.load(), 0);
            EXPECT_EQ(p.isFirstPass, firstPass);
            EXPECT_EQ(p.filterMode, DirectionModeSkew);
            EXPECT_EQ(p.directionPower, 0.25f);
            EXPECT_EQ(p.skewAngle, 10.0f);
            EXPECT_EQ(p.userData, static_cast<void*>(&recorder));
            if (!firstPass) {
                images = recorder.images();
            }
        }
        ASSERT_FALSE(images.empty());
        runs.push_back(images);
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t k = 0; k < runs[0].size(); ++k)
        EXPECT_TRUE(passtest::sameBytes(runs[0][k], runs[1][k])) << "delivery " << k;
}

// The end of a first pass is reported only once both caches describe the new
// picture, so a receiver may start a normal pass right away.
TEST(FirstPassEnd, ReportedOnceTheCachesHoldTheNewPicture)
{
    const cv::Mat older = passtest::noisePicture(cv::Size(300, 200), 31);
    Recorder setup;
    passtest::runEntry(older, passtest::keepMask(older.size()), true, setup);

    const cv::Size size(900, 700);
    const cv::Mat rgba = passtest::noisePicture(size, 32);
    const float scale = retouch::detail::computeWorkScale(size, cv::Point_<int>(640, 480));
    const cv::Size workSize = retouch::detail::computeWorkSize(size, scale);
    int checked = 0;
    Recorder recorder;
    recorder.hook = [&](const passtest::Call& c) {
        if (c.code != kInpaintCodeFirstPassDone)
            return;
        ++checked;
        const retouch::ImageTransformInfo& cache = retouch::onlyImageTransformInfo;
        EXPECT_EQ(cache.sourceSize, size);
        EXPECT_EQ(cache.workScale, scale);
        EXPECT_EQ(cache.workImage.size(), workSize);
        EXPECT_EQ(cache.workImageFloat.size(), workSize);
        EXPECT_EQ(onlyKDTreeImageInfo.matches.size(), static_cast<size_t>(workSize.area()));
        EXPECT_EQ(onlyKDTreeImageInfo.size, workSize);
    };
    passtest::runEntry(rgba, passtest::keepMask(size), true, recorder);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(recorder.calls.back().code, kInpaintCodeFirstPassDone);
}

// A receiver that itself runs the library's parallel operations (as a viewer
// converting or scaling each result would) neither blocks the engine nor
// changes what it delivers.
TEST(Deliveries, AReceiverRunningParallelWorkGetsTheSameBytes)
{
    cv::Mat rgba, mask;
    passtest::severalMovesScene(cv::Size(1280, 960), rgba, mask);
    Recorder plain;
    passtest::analyseAndFill(rgba, mask, plain);
    ASSERT_GE(plain.deliveries(), 2) << "the scene must give several deliveries";

    Recorder busy;
    busy.hook = [](const passtest::Call& c) {
        if (!c.hasImage)
            return;
        cv::Mat small, blurred, grey;
        cv::resize(c.rgba, small, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
        cv::GaussianBlur(c.rgba, blurred, cv::Size(9, 9), 3.0);
        cv::cvtColor(blurred, grey, cv::COLOR_RGBA2GRAY);
    };
    passtest::runEntry(rgba, mask, false, busy);
    ASSERT_EQ(busy.deliveries(), plain.deliveries());
    for (int k = 0; k < plain.deliveries(); ++k)
        EXPECT_TRUE(passtest::sameBytes(busy.images()[static_cast<size_t>(k)], plain.images()[static_cast<size_t>(k)]))
            << "delivery " << k;
}

// A receiver that throws at its first delivery ends the pass with its
// exception while the engine may still be working ahead; the next pass runs
// as if nothing had happened.
TEST(Deliveries, AThrowingReceiverEndsThePassCleanly)
{
    cv::Mat rgba, mask;
    passtest::severalMovesScene(cv::Size(1280, 960), rgba, mask);
    Recorder plain;
    passtest::analyseAndFill(rgba, mask, plain);
    ASSERT_GE(plain.deliveries(), 2);

    for (int round = 0; round < 3; ++round) {
        Recorder thrower;
        thrower.hook = [](const passtest::Call& c) {
            if (c.hasImage)
                throw std::runtime_error("receiver gave up");
        };
        EXPECT_THROW(passtest::runEntry(rgba, mask, false, thrower), std::runtime_error);
        EXPECT_EQ(thrower.deliveries(), 1);
    }
    Recorder again;
    passtest::runEntry(rgba, mask, false, again);
    ASSERT_EQ(again.deliveries(), plain.deliveries());
    for (int k = 0; k < plain.deliveries(); ++k)
        EXPECT_TRUE(passtest::sameBytes(again.images()[static_cast<size_t>(k)], plain.images()[static_cast<size_t>(k)]))
            << "delivery " << k;
}

}  // namespace
