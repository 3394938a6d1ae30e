// The whole engine through the application's entry: a painted object on a
// periodic texture is removed at several picture sizes; protected pixels stay
// as given; thin marks are filled; results do not depend on the thread count;
// a cancel ends a pass quietly; holes at every edge and odd scales are safe.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "pass_fixtures.hpp"
#include "shiftmap.hpp"

using passtest::Recorder;

namespace {

const cv::Vec4b kObjectColour(30, 235, 40, 255);
const cv::Vec4b kGuardColour(250, 250, 0, 255);

// A periodic texture whose period is 16 work pixels at the picture's own
// reduction factor, so that a whole number of periods separates any two
// equal places both at the work size and at full resolution.
struct Scene {
    cv::Size size;
    float scale = 1.0f;
    cv::Mat truth;  // the texture without any object
    cv::Mat rgba;   // what the user sees
    cv::Mat mask;   // engine mask: 0 hole, 200 protected, 255 keep
};

Scene makeScene(cv::Size size)
{
    Scene s;
    s.size = size;
    s.scale = retouch::detail::computeWorkScale(size, cv::Point_<int>(640, 480));
    const int period = static_cast<int>(std::lrint(16.0f * s.scale));
    s.truth = passtest::periodicTexture(size, period, 17);
    s.rgba = s.truth.clone();
    s.mask = passtest::keepMask(size);
    return s;
}

// Paints an object disc and marks it (grown by two work pixels) as the hole.
void paintObject(Scene& s, cv::Point2f centre, float radiusWork)
{
    const cv::Point c(cvRound(centre.x * s.size.width), cvRound(centre.y * s.size.height));
    cv::circle(s.rgba, c, cvRound(radiusWork * s.scale), cv::Scalar(kObjectColour), cv::FILLED);
    cv::circle(s.mask, c, cvRound((radiusWork + 2) * s.scale), cv::Scalar(0), cv::FILLED);
}

cv::Mat holeOf(const cv::Mat& mask) { return mask <= 128; }

// Holes that touch every edge and every corner: a stroke into the picture
// from the middle of each edge, a stroke along each edge, and a disc on each
// corner, all a few work pixels wide.
void markEdgeHoles(Scene& s)
{
    const int w = s.size.width, h = s.size.height;
    const int band = std::max(3, cvRound(3 * s.scale));
    const int reachIn = cvRound(40 * s.scale), along = cvRound(30 * s.scale);
    const cv::Rect strokes[] = {
        {w / 2, 0, band, reachIn},         {w / 3, h - reachIn, band, reachIn},
        {0, h / 2, reachIn, band},         {w - reachIn, h / 3, reachIn, band},
        {w / 5, 0, along, band},           {w / 2, h - band, along, band},
        {0, h / 5, band, along},           {w - band, h / 2, band, along},
    };
    for (const cv::Rect& r : strokes)
        cv::rectangle(s.mask, r & cv::Rect(0, 0, w, h), cv::Scalar(0), cv::FILLED);
    for (const cv::Point& corner : {cv::Point(0, 0), cv::Point(w - 1, 0), cv::Point(0, h - 1), cv::Point(w - 1, h - 1)})
        cv::circle(s.mask, corner, cvRound(6 * s.scale), cv::Scalar(0), cv::FILLED);
}

// Everything a delivery must satisfy, whatever the picture.
void expectWellFormed(const Recorder& recorder, cv::Size size)
{
    ASSERT_GE(recorder.deliveries(), 1);
    for (const passtest::Call& c : recorder.calls) {
        ASSERT_TRUE(c.hasImage);
        EXPECT_EQ(c.code, kInpaintCodeResult);
        EXPECT_EQ(c.width, size.width);
        EXPECT_EQ(c.height, size.height);
        std::vector<cv::Mat> planes;
        cv::split(c.rgba, planes);
        EXPECT_EQ(cv::countNonZero(planes[3] != 255), 0) << "alpha";
    }
}

// Inside the hole only texture colours may appear: no trace of the object or
// the guard block (green above the texture's range) and no Lab-zero blue
// (red far below it).
void expectOnlyTextureColoursIn(const cv::Mat& image, const cv::Mat& region)
{
    int foreign = 0, blue = 0;
    for (int y = 0; y < image.rows; ++y) {
        const cv::Vec4b* p = image.ptr<cv::Vec4b>(y);
        const uchar* m = region.ptr<uchar>(y);
        for (int x = 0; x < image.cols; ++x) {
            if (!m[x])
                continue;
            foreign += p[x][1] > 150 ? 1 : 0;
            blue += (p[x][0] < 90 && p[x][2] > 170) ? 1 : 0;
        }
    }
    EXPECT_EQ(foreign, 0) << "object or guard colour inside the hole";
    EXPECT_EQ(blue, 0) << "Lab (0, 0, 0) inside the hole";
}

// How far from the hole a delivery may differ from the input: the four work
// pixels of graph nodes, the half-width of the fusion's feather (at most 13
// work pixels for a 640 x 480 work image) and a cell of rounding.
int reachOf(const Scene& s) { return static_cast<int>(std::ceil(20.0f * s.scale)) + 2; }

void expectUntouchedBeyondReach(const cv::Mat& image, const Scene& s)
{
    const int reach = reachOf(s);
    cv::Mat near;
    cv::dilate(holeOf(s.mask), near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)));
    cv::Mat diff;
    cv::absdiff(image, s.rgba, diff);
    std::vector<cv::Mat> planes;
    cv::split(diff, planes);
    cv::Mat any = (planes[0] | planes[1] | planes[2] | planes[3]) != 0;
    EXPECT_EQ(cv::countNonZero(any & ~near), 0) << "pixels changed beyond the hole's reach";
}

struct FillError {
    double meanAbs = 0;    // mean absolute difference per channel
    double largeShare = 0; // share of pixels with a channel off by more than 40
};

FillError fillError(const cv::Mat& image, const cv::Mat& truth, const cv::Mat& region)
{
    FillError e;
    double sum = 0;
    long large = 0, count = 0;
    for (int y = 0; y < image.rows; ++y) {
        const cv::Vec4b* p = image.ptr<cv::Vec4b>(y);
        const cv::Vec4b* t = truth.ptr<cv::Vec4b>(y);
        const uchar* m = region.ptr<uchar>(y);
        for (int x = 0; x < image.cols; ++x) {
            if (!m[x])
                continue;
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(p[x][c]) - int(t[x][c]));
                sum += d;
                worst = std::max(worst, d);
            }
            large += worst > 40 ? 1 : 0;
            ++count;
        }
    }
    e.meanAbs = sum / (3.0 * std::max(1L, count));
    e.largeShare = static_cast<double>(large) / std::max(1L, count);
    return e;
}

void firstPass(const Scene& s)
{
    Recorder recorder;
    recorder.keepImages = false;
    passtest::runEntry(s.rgba, passtest::keepMask(s.size), true, recorder);
    ASSERT_FALSE(recorder.calls.empty());
    ASSERT_EQ(recorder.calls.back().code, kInpaintCodeFirstPassDone);
}

// The object is removed, the texture continues into the hole within the
// stated tolerance (a mean error of 6 levels, at most 3 % of the pixels off
// by more than 40), and nothing changes beyond the hole's reach.
void checkObjectRemoval(const Scene& s, const Recorder& recorder)
{
    expectWellFormed(recorder, s.size);
    const cv::Mat hole = holeOf(s.mask);
    const std::vector<cv::Mat> images = recorder.images();
    for (const cv::Mat& image : images) {
        expectOnlyTextureColoursIn(image, hole);
        expectUntouchedBeyondReach(image, s);
    }
    const FillError e = fillError(images.back(), s.truth, hole);
    EXPECT_LE(e.meanAbs, 6.0);
    EXPECT_LE(e.largeShare, 0.03);
}

class ObjectRemoval : public ::testing::TestWithParam<cv::Size> {};

TEST_P(ObjectRemoval, FillsThePaintedObjectWithTheTexture)
{
    Scene s = makeScene(GetParam());
    paintObject(s, cv::Point2f(0.55f, 0.45f), 14.0f);
    firstPass(s);
    Recorder recorder;
    passtest::runEntry(s.rgba, s.mask, false, recorder);
    checkObjectRemoval(s, recorder);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ObjectRemoval,
                         ::testing::Values(cv::Size(640, 480), cv::Size(1280, 960), cv::Size(2000, 1500)),
                         [](const ::testing::TestParamInfo<cv::Size>& info) {
                             return cv::format("w%dh%d", info.param.width, info.param.height);
                         });

// The 12-megapixel picture, analysed once: an object, a two-pixel line, and
// holes that touch every edge.
TEST(LargePicture, ObjectLineAndEdgeHolesAt4000x3000)
{
    Scene base = makeScene(cv::Size(4000, 3000));
    firstPass(base);
    {
        SCOPED_TRACE("object");
        Scene s = base;
        s.rgba = base.rgba.clone();
        s.mask = base.mask.clone();
        paintObject(s, cv::Point2f(0.4f, 0.6f), 14.0f);
        Recorder recorder;
        recorder.keepImages = true;
        passtest::runEntry(s.rgba, s.mask, false, recorder);
        checkObjectRemoval(s, recorder);
    }
    {
        SCOPED_TRACE("two-pixel line");
        Scene s = base;
        s.rgba = base.rgba.clone();
        s.mask = base.mask.clone();
        cv::line(s.rgba, cv::Point(300, 900), cv::Point(3700, 1100), cv::Scalar(kObjectColour), 2);
        cv::line(s.mask, cv::Point(300, 900), cv::Point(3700, 1100), cv::Scalar(0), 2);
        Recorder recorder;
        passtest::runEntry(s.rgba, s.mask, false, recorder);
        expectWellFormed(recorder, s.size);
        const cv::Mat hole = holeOf(s.mask);
        ASSERT_GT(cv::countNonZero(hole), 3000 * 2);
        expectOnlyTextureColoursIn(recorder.images().back(), hole);
        expectUntouchedBeyondReach(recorder.images().back(), s);
    }
    {
        SCOPED_TRACE("holes at every edge");
        Scene s = base;
        s.rgba = base.rgba.clone();
        s.mask = base.mask.clone();
        markEdgeHoles(s);
        Recorder recorder;
        passtest::runEntry(s.rgba, s.mask, false, recorder);
        expectWellFormed(recorder, s.size);
        expectOnlyTextureColoursIn(recorder.images().back(), holeOf(s.mask));
    }
}

// A block of a colour found nowhere else, marked protected right beside the
// hole, stays exactly as given and is never copied into the hole.
TEST(Protection, GuardedBlockStaysAndIsNeverCopied)
{
    for (const cv::Size& size : {cv::Size(640, 480), cv::Size(1280, 960)}) {
        SCOPED_TRACE(size.width);
        Scene s = makeScene(size);
        paintObject(s, cv::Point2f(0.5f, 0.5f), 14.0f);
        const int r = cvRound(16 * s.scale);
        const cv::Rect guard(s.size.width / 2 + r, s.size.height / 2 - r, cvRound(12 * s.scale), 2 * r);
        s.rgba(guard).setTo(cv::Scalar(kGuardColour));
        s.mask(guard).setTo(cv::Scalar(200));
        // The guard is part of the picture the first pass analyses.
        Recorder setup;
        passtest::runEntry(s.rgba, passtest::keepMask(s.size), true, setup);
        Recorder recorder;
        passtest::runEntry(s.rgba, s.mask, false, recorder);
        expectWellFormed(recorder, s.size);
        for (const cv::Mat& image : recorder.images()) {
            EXPECT_TRUE(passtest::sameBytes(image(guard), s.rgba(guard)));
            expectOnlyTextureColoursIn(image, holeOf(s.mask));
        }
    }
}

// Deliveries are byte-identical with one thread and with the default, and
// from one run to the next.
TEST(Determinism, DeliveriesIndependentOfThreadsAndRuns)
{
    Scene s = makeScene(cv::Size(1280, 960));
    paintObject(s, cv::Point2f(0.3f, 0.6f), 18.0f);
    const int defaultThreads = cv::getNumThreads();
    std::vector<std::vector<cv::Mat> > runs;
    for (int threads : {1, defaultThreads, defaultThreads}) {
        cv::setNumThreads(threads);
        firstPass(s);
        Recorder recorder;
        passtest::runEntry(s.rgba, s.mask, false, recorder);
        runs.push_back(recorder.images());
    }
    cv::setNumThreads(defaultThreads);
    ASSERT_GE(runs[0].size(), 1u);
    for (std::size_t r = 1; r < runs.size(); ++r) {
        ASSERT_EQ(runs[r].size(), runs[0].size());
        for (std::size_t i = 0; i < runs[0].size(); ++i)
            EXPECT_TRUE(passtest::sameBytes(runs[r][i], runs[0][i])) << "run " << r << " delivery " << i;
    }
}

// Two unrelated textures meet inside a large hole, so that the optimiser
// needs several moves (one per texture at least).
Scene cancelScene()
{
    Scene s = makeScene(cv::Size(800, 600));
    const cv::Mat other = passtest::noisePicture(s.size, 77);
    const cv::Rect right(s.size.width / 2, 0, s.size.width / 2, s.size.height);
    other(right).copyTo(s.truth(right));
    s.rgba = s.truth.clone();
    paintObject(s, cv::Point2f(0.5f, 0.5f), 30.0f);
    paintObject(s, cv::Point2f(0.25f, 0.3f), 12.0f);
    paintObject(s, cv::Point2f(0.75f, 0.7f), 12.0f);
    return s;
}

// A cancel set during delivery k: exactly k deliveries, the same as the first
// k of an uncancelled pass, then a quiet return.
TEST(Cancel, DuringDeliveryKGivesExactlyKDeliveries)
{
    const Scene s = cancelScene();
    firstPass(s);
    Recorder full;
    passtest::runEntry(s.rgba, s.mask, false, full);
    const std::vector<cv::Mat> reference = full.images();
    ASSERT_GE(reference.size(), 2u) << "the scene must take several iterations";
    for (int k : {1, 2, static_cast<int>(reference.size())}) {
        SCOPED_TRACE(k);
        Recorder recorder;
        recorder.cancelAtDelivery = k;
        ASSERT_NO_THROW(passtest::runEntry(s.rgba, s.mask, false, recorder));
        ASSERT_EQ(recorder.deliveries(), k);
        for (int i = 0; i < k; ++i)
            EXPECT_TRUE(passtest::sameBytes(recorder.images()[i], reference[i]));
    }
}

// Another thread sets the flag at a random moment: the pass returns quietly
// and what it delivered is a prefix of the uncancelled deliveries.
TEST(Cancel, FromAnotherThreadAtARandomMoment)
{
    const Scene s = cancelScene();
    firstPass(s);
    Recorder full;
    const auto started = std::chrono::steady_clock::now();
    passtest::runEntry(s.rgba, s.mask, false, full);
    // Only to spread the cancel moments over the whole pass.
    const int passMicros = static_cast<int>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
    const std::vector<cv::Mat> reference = full.images();
    std::mt19937 random(12345);
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int delayMicros = std::uniform_int_distribution<int>(0, passMicros)(random);
        inpaintParameter p;
        Recorder recorder;
        recorder.attach(p);
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
            p.cancelRequested.store(1);
        });
        ASSERT_NO_THROW(inpaintWithShiftMapAlgorithm(s.rgba.data, 4, s.rgba.rows, s.rgba.cols, s.mask.data,
                                                     nullptr, &p, &Recorder::callback));
        canceller.join();
        const std::vector<cv::Mat> got = recorder.images();
        ASSERT_LE(got.size(), reference.size());
        EXPECT_EQ(got.size(), recorder.calls.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(passtest::sameBytes(got[i], reference[i]));
    }
}

// Odd work sizes and fractional scales with holes touching every edge and
// corner: clean deliveries (the sanitizer builds run this too).
TEST(EdgeHoles, SampledSizesAndScales)
{
    const cv::Size sizes[] = {{641, 481}, {700, 540}, {677, 509}, {690, 481},
                              {800, 600}, {1000, 750}, {1001, 750}, {1280, 1001}, {1280, 960}};
    for (const cv::Size& size : sizes) {
        SCOPED_TRACE(cv::format("%dx%d", size.width, size.height));
        Scene s = makeScene(size);
        markEdgeHoles(s);
        firstPass(s);
        Recorder recorder;
        passtest::runEntry(s.rgba, s.mask, false, recorder);
        expectWellFormed(recorder, size);
        expectOnlyTextureColoursIn(recorder.images().back(), holeOf(s.mask));
    }
}

// Where the work size rounds down (2560 / 3 = 853.3 columns), the last work
// column (row) stands for more full-resolution pixels than any other: a thin
// object painted along the right (bottom) edge must be gone there too, up to
// the picture's last column (row), where the feathered blend alone would keep
// most of its colour.
TEST(EdgeHoles, ObjectAlongTheFarEdgeOfARoundedWorkSize)
{
    for (const cv::Size& size : {cv::Size(2560, 1440), cv::Size(1440, 2560)}) {
        SCOPED_TRACE(cv::format("%dx%d", size.width, size.height));
        Scene s = makeScene(size);
        const cv::Size work = retouch::detail::computeWorkSize(size, s.scale);
        const bool wide = size.width > size.height;
        const int workLength = wide ? work.width : work.height, fullLength = wide ? size.width : size.height;
        // ceil(s) pixels from the last work column's (row's) origin end
        // before the picture's edge.
        ASSERT_LT(std::lrint(static_cast<float>(workLength - 1) * s.scale) + std::ceil(s.scale), fullLength);
        const int thickness = cvRound(2 * s.scale);
        const cv::Rect strip = wide ? cv::Rect(size.width - thickness, size.height / 3, thickness, size.height / 3)
                                    : cv::Rect(size.width / 3, size.height - thickness, size.width / 3, thickness);
        s.rgba(strip).setTo(cv::Scalar(kObjectColour));
        s.mask(strip).setTo(0);
        firstPass(s);
        Recorder recorder;
        passtest::runEntry(s.rgba, s.mask, false, recorder);
        expectWellFormed(recorder, size);
        for (const cv::Mat& image : recorder.images())
            expectOnlyTextureColoursIn(image, holeOf(s.mask));
    }
}

}  // namespace

namespace {

// Masks that leave the fill nothing to copy from are refused with the
// reason, before anything is delivered.
TEST(DegenerateMasks, NothingToCopyFrom)
{
    for (const cv::Size& size : {cv::Size(200, 150), cv::Size(1000, 750)}) {
        SCOPED_TRACE(size.width);
        Scene s = makeScene(size);
        firstPass(s);
        cv::Mat allHole(size, CV_8UC1, cv::Scalar(0));
        cv::Mat guardedAround(size, CV_8UC1, cv::Scalar(200));
        cv::circle(guardedAround, cv::Point(size.width / 2, size.height / 2), size.height / 5, cv::Scalar(0),
                   cv::FILLED);
        const std::pair<const cv::Mat*, const char*> cases[] = {{&allHole, passtest::kEverythingMarked},
                                                                {&guardedAround, passtest::kEverythingProtected}};
        for (const auto& c : cases) {
            Recorder recorder;
            try {
                passtest::runEntry(s.rgba, *c.first, false, recorder);
                ADD_FAILURE() << "not refused";
            } catch (const cv::Exception& e) {
                EXPECT_EQ(e.code, cv::Error::StsBadArg);
                EXPECT_EQ(e.err, c.second);
            }
            EXPECT_TRUE(recorder.calls.empty());
        }
    }
}

}  // namespace

namespace {

// Every delivery through the entry is the dispatcher's delivery of the same
// Lab picture with its untouched pixels (those equal to the Lab round trip of
// the input) given back as the input's own R, G, B, at every iteration.
TEST(EntryDeliveries, AreTheDispatchersWithUntouchedPixelsRestored)
{
    const Scene s = cancelScene();
    cv::Mat rgb, lab, roundTrip;
    cv::cvtColor(s.rgba, rgb, cv::COLOR_RGBA2RGB);
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
    cv::cvtColor(lab, roundTrip, cv::COLOR_Lab2RGB);

    firstPass(s);
    Recorder direct;
    passtest::runDispatcher(lab, s.mask, false, direct);
    Recorder viaEntry;
    passtest::runEntry(s.rgba, s.mask, false, viaEntry);
    const std::vector<cv::Mat> expected = direct.images(), got = viaEntry.images();
    ASSERT_GE(expected.size(), 2u);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        cv::Mat restored = expected[k].clone();
        for (int y = 0; y < restored.rows; ++y)
            for (int x = 0; x < restored.cols; ++x) {
                cv::Vec4b& p = restored.at<cv::Vec4b>(y, x);
                const cv::Vec3b t = roundTrip.at<cv::Vec3b>(y, x);
                if (p[0] == t[0] && p[1] == t[1] && p[2] == t[2]) {
                    const cv::Vec4b given = s.rgba.at<cv::Vec4b>(y, x);
                    p = cv::Vec4b(given[0], given[1], given[2], 255);
                }
            }
        EXPECT_TRUE(passtest::sameBytes(got[k], restored)) << "delivery " << k;
    }
}

}  // namespace

namespace {

// A wide protected area around a small hole leaves the hole's nodes without
// any usable offset. Protected pixels are never fill material: whatever the
// reduction factor, their colour must not be written into the hole (where
// no node of the hole has a usable offset, the pass is refused and nothing
// is delivered).
TEST(Protection, WideGuardNeverFillsTheHole)
{
    const cv::Vec4b guard = passtest::kGuardColour;
    for (const cv::Size& size : {cv::Size(640, 480), cv::Size(1280, 960), cv::Size(2000, 1500)}) {
        SCOPED_TRACE(cv::format("%dx%d", size.width, size.height));
        const float s = retouch::detail::computeWorkScale(size, cv::Point_<int>(640, 480));
        cv::Mat rgba = passtest::periodicTexture(size, static_cast<int>(std::lrint(16.0f * s)), 9);
        cv::Mat mask = passtest::keepMask(size);
        const cv::Point c(size.width / 2, size.height / 2);
        cv::circle(rgba, c, cvRound(200 * s), cv::Scalar(guard), cv::FILLED);
        cv::circle(mask, c, cvRound(200 * s), cv::Scalar(200), cv::FILLED);
        cv::circle(rgba, c, cvRound(12 * s), cv::Scalar(30, 200, 40, 255), cv::FILLED);
        cv::circle(mask, c, cvRound(12 * s), cv::Scalar(0), cv::FILLED);
        Recorder normal;
        try {
            passtest::analyseAndFill(rgba, mask, normal);
            EXPECT_GE(normal.deliveries(), 1);
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.err, passtest::kNoUsableSource);
            EXPECT_EQ(normal.deliveries(), 0);
        }
        const cv::Mat hole = mask == 0;
        for (const cv::Mat& image : normal.images()) {
            EXPECT_EQ(cv::countNonZero(passtest::guardLike(image) & hole), 0)
                << "protected colour copied into the hole";
            EXPECT_EQ(cv::countNonZero(passtest::rgbDiffers(image, rgba) & (mask == 200)), 0)
                << "a protected pixel changed";
        }
    }
}

}  // namespace

namespace {

// Each delivery is a picture of its own: a receiver that writes into the
// bytes it was handed (here it wipes them after copying) changes nothing that
// later deliveries carry.
TEST(Deliveries, AReceiverWritingIntoTheBytesChangesNoLaterDelivery)
{
    for (const cv::Size& size : {cv::Size(640, 480), cv::Size(1280, 960)}) {
        SCOPED_TRACE(size.width);
        cv::Mat rgba, mask;
        passtest::severalMovesScene(size, rgba, mask);
        cv::rectangle(mask, cv::Rect(size.width / 5, size.height / 3, size.width / 10, 6), cv::Scalar(0),
                      cv::FILLED);
        Recorder plain;
        passtest::analyseAndFill(rgba, mask, plain);
        ASSERT_GE(plain.deliveries(), 2) << "the scene must give several deliveries";

        struct Wiper {
            std::vector<cv::Mat> images;
            static void callback(int code, int width, int height, void* bytes, void* userData)
            {
                if (bytes == nullptr || code != kInpaintCodeResult)
                    return;
                Wiper& self = *static_cast<Wiper*>(userData);
                cv::Mat view(height, width, CV_8UC4, bytes);
                self.images.push_back(view.clone());
                view.setTo(cv::Scalar(1, 2, 3, 4));
            }
        } wiper;
        inpaintParameter p;
        p.userData = &wiper;
        inpaintWithShiftMapAlgorithm(const_cast<uchar*>(rgba.data), 4, size.height, size.width, mask.data, nullptr,
                                     &p, &Wiper::callback);
        ASSERT_EQ(wiper.images.size(), static_cast<size_t>(plain.deliveries()));
        for (size_t k = 0; k < wiper.images.size(); ++k)
            EXPECT_TRUE(passtest::sameBytes(wiper.images[k], plain.images()[k])) << "delivery " << k;
    }
}

}  // namespace
