// Shared helpers of the engine pass tests: a recording progress callback,
// synthetic pictures and a snapshot of the process-wide caches.
#ifndef MORVANE_TESTS_PASS_FIXTURES_HPP
#define MORVANE_TESTS_PASS_FIXTURES_HPP

#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "KVEngineInterface.h"
#include "dominant_transforms.hpp"
#include "inpainting.hpp"

namespace passtest {

struct Call {
    int code = 0;
    int width = 0;
    int height = 0;
    bool hasImage = false;
    cv::Mat rgba;  // a copy of the delivered bytes (CV_8UC4), when kept
};

// Records every callback call; optionally sets the cancel flag during the
// k-th delivery or runs a hook on each call.
struct Recorder {
    std::vector<Call> calls;
    inpaintParameter* parameter = nullptr;
    int cancelAtDelivery = 0;
    bool keepImages = true;
    std::function<void(const Call&)> hook;

    static void callback(int code, int width, int height, void* rgba, void* userData)
    {
        Recorder& self = *static_cast<Recorder*>(userData);
        Call call;
        call.code = code;
        call.width = width;
        call.height = height;
        call.hasImage = rgba != nullptr;
        if (rgba != nullptr && self.keepImages)
            call.rgba = cv::Mat(height, width, CV_8UC4, rgba).clone();
        self.calls.push_back(call);
        if (rgba != nullptr && self.cancelAtDelivery > 0 && self.deliveries() == self.cancelAtDelivery)
            self.parameter->cancelRequested.store(1);
        if (self.hook)
            self.hook(self.calls.back());
    }

    int deliveries() const
    {
        int n = 0;
        for (const Call& c : calls)
            n += c.hasImage ? 1 : 0;
        return n;
    }

    std::vector<cv::Mat> images() const
    {
        std::vector<cv::Mat> out;
        for (const Call& c : calls)
            if (c.hasImage)
                out.push_back(c.rgba);
        return out;
    }

    void attach(inpaintParameter& p)
    {
        parameter = &p;
        p.userData = this;
    }
};

// Runs one pass through the application's entry over a continuous CV_8UC4
// picture and a CV_8UC1 mask.
inline void runEntry(const cv::Mat& rgba, const cv::Mat& mask, bool firstPass, Recorder& recorder,
                     int filterMode = DirectionModeAuto, float power = 0.0f, float angle = 0.0f)
{
    CV_Assert(rgba.type() == CV_8UC4 && rgba.isContinuous() && mask.type() == CV_8UC1 && mask.isContinuous());
    inpaintParameter p;
    recorder.attach(p);
    p.isFirstPass = firstPass ? 1 : 0;
    p.filterMode = filterMode;
    p.directionPower = power;
    p.skewAngle = angle;
    inpaintWithShiftMapAlgorithm(const_cast<unsigned char*>(rgba.data), 4, rgba.rows, rgba.cols,
                                 const_cast<unsigned char*>(mask.data), nullptr, &p, &Recorder::callback);
    recorder.parameter = nullptr;
}

// Runs one pass through the dispatcher.
inline void runDispatcher(const cv::Mat& src, const cv::Mat& mask, bool firstPass, Recorder& recorder)
{
    inpaintParameter p;
    recorder.attach(p);
    p.isFirstPass = firstPass ? 1 : 0;
    cv::Mat dst;
    retouch::inpaint(src, mask, dst, 0, &p, &Recorder::callback);
    recorder.parameter = nullptr;
}

// A seamlessly periodic RGBA picture: a smooth random tile of period tile
// pixels in both directions, colours kept within R 120..220, G 40..120,
// B 60..160 so that marker colours are easy to tell apart from it.
inline cv::Mat periodicTexture(cv::Size size, int tile, unsigned seed = 7)
{
    cv::RNG rng(seed);
    const int coarse = 8;
    cv::Mat base(coarse, coarse, CV_32FC3);
    rng.fill(base, cv::RNG::UNIFORM, cv::Scalar(0, 0, 0), cv::Scalar(1, 1, 1));
    // Wrap the coarse tile so that the interpolated tile is periodic.
    cv::Mat wrapped;
    cv::copyMakeBorder(base, wrapped, 2, 2, 2, 2, cv::BORDER_WRAP);
    const double step = static_cast<double>(tile) / coarse;
    cv::Mat big;
    cv::resize(wrapped, big, cv::Size(), step, step, cv::INTER_CUBIC);
    const int offset = static_cast<int>(std::lround(2 * step));
    cv::Mat tileImage = big(cv::Rect(offset, offset, tile, tile)).clone();
    cv::Mat tile8(tile, tile, CV_8UC4);
    for (int y = 0; y < tile; ++y)
        for (int x = 0; x < tile; ++x) {
            const cv::Vec3f v = tileImage.at<cv::Vec3f>(y, x);
            tile8.at<cv::Vec4b>(y, x) = cv::Vec4b(cv::saturate_cast<uchar>(120 + 100 * v[0]),
                                                  cv::saturate_cast<uchar>(40 + 80 * v[1]),
                                                  cv::saturate_cast<uchar>(60 + 100 * v[2]), 255);
        }
    cv::Mat out;
    cv::repeat(tile8, size.height / tile + 1, size.width / tile + 1, out);
    return out(cv::Rect(0, 0, size.width, size.height)).clone();
}

// A picture with unrelated content everywhere (noise over a gradient).
inline cv::Mat noisePicture(cv::Size size, unsigned seed = 3)
{
    cv::Mat out(size, CV_8UC4);
    cv::RNG rng(seed);
    rng.fill(out, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            out.at<cv::Vec4b>(y, x)[3] = 255;
    cv::GaussianBlur(out, out, cv::Size(5, 5), 1.5);
    return out;
}

inline cv::Mat keepMask(cv::Size size) { return cv::Mat(size, CV_8UC1, cv::Scalar(255)); }

// Two textures side by side with a disc hole across their border: the
// optimiser needs several moves for it, so a normal pass delivers several
// times.
inline void severalMovesScene(cv::Size size, cv::Mat& rgba, cv::Mat& mask)
{
    rgba = periodicTexture(size, size.width / 20, 12);
    const cv::Mat other = noisePicture(size, 13);
    const cv::Rect right(size.width / 2, 0, size.width / 2, size.height);
    other(right).copyTo(rgba(right));
    mask = keepMask(size);
    cv::circle(mask, cv::Point(size.width / 2, size.height / 2), size.width / 10, cv::Scalar(0), cv::FILLED);
}

// A first pass over rgba (it must end with its end code), then a normal
// pass with mask recorded in `normal`.
inline void analyseAndFill(const cv::Mat& rgba, const cv::Mat& mask, Recorder& normal)
{
    Recorder first;
    first.keepImages = false;
    runEntry(rgba, keepMask(rgba.size()), true, first);
    EXPECT_EQ(first.calls.back().code, kInpaintCodeFirstPassDone);
    runEntry(rgba, mask, false, normal);
}

// 255 where two RGBA pictures differ in R, G or B, else 0.
inline cv::Mat rgbDiffers(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    std::vector<cv::Mat> d;
    cv::split(diff, d);
    return (d[0] != 0) | (d[1] != 0) | (d[2] != 0);
}

// The colour protection tests paint their guards with, far from every
// texture colour, and the pixels of an RGBA picture that look like it.
inline const cv::Vec4b kGuardColour(0, 250, 250, 255);
inline cv::Mat guardLike(const cv::Mat& rgba)
{
    std::vector<cv::Mat> c;
    cv::split(rgba, c);
    return (c[0] < 100) & (c[1] > 180) & (c[2] > 180);
}

// The three reasons a normal pass gives when the marks leave nothing to fill
// from; raised as cv::Error::StsBadArg by the driver.
inline const char* const kEverythingMarked = "Every pixel is marked: nothing is left to fill from.";
inline const char* const kEverythingProtected =
    "Everything outside the marked area is protected: nothing is left to fill from.";
inline const char* const kNoUsableSource = "No part of the picture can be used to fill the marked area.";

inline bool isNoFillRefusal(const cv::Exception& e)
{
    return e.code == cv::Error::StsBadArg &&
           (e.err == kEverythingMarked || e.err == kEverythingProtected || e.err == kNoUsableSource);
}

// Byte-exact copy of both process-wide caches.
struct CacheSnapshot {
    cv::Mat workImage, workImageFloat;
    cv::Size fieldSize;
    float workScale = 0.0f;
    cv::Size sourceSize, workSize;
    int sourceType = -1;
    std::vector<int> matches;

    static CacheSnapshot take()
    {
        CacheSnapshot s;
        const retouch::ImageTransformInfo& c = retouch::onlyImageTransformInfo;
        s.workImage = c.workImage.clone();
        s.workImageFloat = c.workImageFloat.clone();
        s.workScale = c.workScale;
        s.sourceSize = c.sourceSize;
        s.sourceType = c.sourceType;
        s.workSize = c.workSize;
        s.fieldSize = onlyKDTreeImageInfo.size;
        s.matches = onlyKDTreeImageInfo.matches;
        return s;
    }
};

inline bool sameBytes(const cv::Mat& a, const cv::Mat& b)
{
    if (a.empty() && b.empty())
        return true;
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0)
            return false;
    return true;
}

inline bool operator==(const CacheSnapshot& a, const CacheSnapshot& b)
{
    return sameBytes(a.workImage, b.workImage) && sameBytes(a.workImageFloat, b.workImageFloat) &&
           a.fieldSize == b.fieldSize && a.workScale == b.workScale && a.sourceSize == b.sourceSize &&
           a.sourceType == b.sourceType && a.workSize == b.workSize && a.matches == b.matches;
}

}  // namespace passtest

#endif
