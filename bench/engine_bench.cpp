// The engine side by side with a peer, in one run.
//
//   engine_bench [options] [IMAGE [MASK]]
//
// Speed (the default): one first pass, then one normal pass in Auto mode
// through inpaintWithShiftMapAlgorithm, and OpenCV's diffusion inpainting
// (cv::inpaint, INPAINT_TELEA, radius 3) on the same picture and hole, timed
// in the same run. Every engine figure is also printed as a ratio to the
// peer's time. MASK: black = remove, mid grey = protect, white = keep; without
// one the hole is a disc of 2 % of the picture's area in the centre. Without
// IMAGE a photo-like picture is made at run time (--synthetic WxH).
//
// Other modes: --quality (PSNR inside a hidden square of periodic textures,
// engine and peer), --scaling (cost of one delivery on a picture and on one
// four times larger with the same hole in work pixels), --digest (a hash of
// every delivery of fixed runs, to check that a change keeps every byte).
// See bench/README.md.
#include "KVEngineInterface.h"
#include "bench_memory.hpp"
#include "shiftmap.hpp"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Clock is steady_clock, so an adjustment of the system time during a pass cannot shift a figure.
// The duration is a double in milliseconds, so fractions survive and short steps do not round to
// zero.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The vector is taken by value because the sort reorders it, and callers still need the original
// order afterwards, for instance for peer.back() or deliveryAt. An empty list gives 0, which is
// what the peer's list yields under --no-peer. With an even count the two middle values are
// averaged: {10, 1, 3, 2} sorts to {1, 2, 3, 10} and gives 2.5.
double median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The argument is a double because callers pass kilobyte figures already multiplied by 1024, as
// well as medians and ratios of them.
double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// ---------------------------------------------------------------- memory

// statusKb and resetPeak come from bench_memory.hpp.

// ---------------------------------------------------------------- pictures

// Smooth noise in about -1..1: a sum of octaves, each a random grid of
// cells of `cell` pixels (halving per octave) resized to the picture.
cv::Mat fractalNoise(cv::Size size, int cell, int octaves, cv::RNG& rng, float persistence = 0.5f) {
    cv::Mat sum(size, CV_32F, cv::Scalar(0));
    float amplitude = 1.0f, total = 0.0f;
    // Halving an integer cell ends at 0, and the cell >= 1 test stops there before size / cell
    // could divide by zero. A start of 16 with 4 octaves uses cells of 16, 8, 4 and 2. The first
    // cell must be at least 1, otherwise no octave runs and total stays 0 for the division at the
    // end.
    for (int o = 0; o < octaves && cell >= 1; ++o, cell /= 2, amplitude *= persistence) {
        // Three spare cells leave a margin of at least one cell on each side of the crop below,
        // which starts at (cell, cell). For a width of 100 and a cell of 30 the grid has 3 + 3 = 6
        // columns, 180 pixels once enlarged, and the crop takes 30 to 130. The cubic filter's
        // border handling therefore stays outside the result.
        cv::Mat grid(size.height / cell + 3, size.width / cell + 3, CV_32F);
        rng.fill(grid, cv::RNG::UNIFORM, -1.0, 1.0);
        cv::Mat big;
        cv::resize(grid, big, cv::Size(grid.cols * cell, grid.rows * cell), 0, 0, cv::INTER_CUBIC);
        sum += amplitude * big(cv::Rect(cell, cell, size.width, size.height));
        total += amplitude;
    }
    // Dividing by the sum of the amplitudes (1 + 0.5 + 0.25 and so on at the default persistence)
    // makes this a weighted mean, so the range does not grow with the number of octaves. Cubic
    // interpolation can overshoot a little, so callers must not rely on strict limits of -1 and 1.
    return sum / total;
}

// A photo-like RGB picture: sky with clouds, a ridge of hills, buildings with
// rows of windows, a field with grass texture and a path, a few trees, an
// object in the middle (the thing to remove), and sensor grain. Structures
// are laid out in fractions of the picture, so any size looks alike.
cv::Mat makePhoto(int width, int height, unsigned seed) {
    // One generator feeds every random choice below, so the picture depends on the order and
    // number of draws as well as on the seed. Adding, removing or moving a draw changes everything
    // drawn after it, and with it the hashes that the digest mode prints for its photo cases.
    cv::RNG rng(seed);
    const cv::Size size(width, height);
    // Texture cells and window pitches scale with the shorter side: 4000x3000 gives 3.0, so clouds
    // start from cells of 660 pixels. Pictures with a short side below 1000 are held at 1, which
    // keeps the fine textures from shrinking to less than a few pixels.
    const float unit = std::max(1.0f, std::min(width, height) / 1000.0f);  // pixels per "millipicture"
    // Painting is done in float, so blends and noise may leave 0..255 for a while without being
    // clipped at each layer. The conversion to 8 bits at the end saturates once.
    cv::Mat img(size, CV_32FC3);

    const cv::Mat clouds = fractalNoise(size, std::max(8, int(220 * unit)), 6, rng);
    const cv::Mat grass = fractalNoise(size, std::max(2, int(16 * unit)), 4, rng, 0.6f);
    const cv::Mat fields = fractalNoise(size, std::max(8, int(300 * unit)), 4, rng);
    // Horizon: a ridge line from 1-D noise.
    cv::Mat ridge1(1, width / std::max(1, int(120 * unit)) + 4, CV_32F), ridge;
    rng.fill(ridge1, cv::RNG::UNIFORM, -1.0, 1.0);
    // The short row of random values is stretched over the full width, giving one smooth ridge
    // height per column. Unlike fractalNoise it is not cropped, so the outermost columns include
    // the filter's border handling.
    cv::resize(ridge1, ridge, cv::Size(width, 1), 0, 0, cv::INTER_CUBIC);
    const float horizon = 0.42f * height;

    for (int y = 0; y < height; ++y) {
        cv::Vec3f* row = img.ptr<cv::Vec3f>(y);
        const float* c = clouds.ptr<float>(y);
        const float* g = grass.ptr<float>(y);
        const float* f = fields.ptr<float>(y);
        const float* r = ridge.ptr<float>(0);
        const float v = float(y) / height;
        for (int x = 0; x < width; ++x) {
            // With r between -1 and 1 the ridge lies 1 % to 11 % of the height above the horizon.
            // At height 3000 the horizon is at 1260 and the ridge runs between about 930 and 1230.
            // The three branches below depend on ridgeY being above horizon for the hills to get
            // any rows.
            const float ridgeY = horizon - (0.06f + 0.05f * r[x]) * height;
            if (y < ridgeY) {
                // Sky: deep blue at the top, paler at the horizon, clouds.
                const float cloud = std::max(0.0f, c[x] * 1.6f - 0.1f);
                cv::Vec3f sky(70 + 110 * v, 120 + 90 * v, 200 + 40 * v);
                // The cloud weight is 0 until the noise passes 0.0625 (1.6 * 0.0625 - 0.1 = 0),
                // which leaves patches of clear sky instead of an even haze.
                row[x] = sky * (1 - cloud) + cv::Vec3f(235, 235, 240) * cloud;
            } else if (y < horizon) {
                // Hills: blue-green, hazy.
                const float t = (y - ridgeY) / std::max(1.0f, horizon - ridgeY);
                row[x] = cv::Vec3f(90 - 30 * t, 110 - 20 * t, 120 - 40 * t) + cv::Vec3f(12, 12, 10) * g[x];
            } else {
                // Field: green to brown patches, grass texture stronger near.
                const float near = (y - horizon) / (height - horizon);
                const float patch = 0.5f + 0.5f * f[x];
                cv::Vec3f ground = cv::Vec3f(70, 120, 45) * (1 - patch) + cv::Vec3f(140, 125, 70) * patch;
                row[x] = ground * (0.75f + 0.35f * near) + cv::Vec3f(30, 38, 18) * (g[x] * (0.4f + near));
            }
        }
    }
    // A path that widens towards the viewer.
    {
        // The corners go round the trapezoid in order, as fillConvexPoly needs a convex outline.
        // The lower two lie at y = height, one row past the picture, so the path reaches the
        // bottom edge; the fill clips the excess.
        std::vector<cv::Point> path = {{int(0.46 * width), int(horizon)},
                                       {int(0.50 * width), int(horizon)},
                                       {int(0.75 * width), height},
                                       {int(0.30 * width), height}};
        cv::Mat pathMask(size, CV_8U, cv::Scalar(0));
        cv::fillConvexPoly(pathMask, path, cv::Scalar(255), cv::LINE_AA);
        cv::Mat gravel = fractalNoise(size, std::max(2, int(6 * unit)), 3, rng);
        for (int y = int(horizon); y < height; ++y) {
            const uchar* m = pathMask.ptr<uchar>(y);
            const float* gr = gravel.ptr<float>(y);
            cv::Vec3f* row = img.ptr<cv::Vec3f>(y);
            for (int x = 0; x < width; ++x) {
                // The antialiased mask holds values between 0 and 255 along the path's edge, so
                // used as a weight it blends gravel into grass there. Where it is 0 the row keeps
                // its colour.
                const float a = m[x] / 255.0f;
                const cv::Vec3f stone = cv::Vec3f(150, 140, 125) + cv::Vec3f(35, 33, 30) * gr[x];
                row[x] = row[x] * (1 - a) + stone * a;
            }
        }
    }
    // Buildings on the left of the horizon: walls with a grid of windows.
    for (int b = 0; b < 5; ++b) {
        const int bw = int((0.05 + 0.03 * rng.uniform(0.0, 1.0)) * width);
        const int bh = int((0.10 + 0.12 * rng.uniform(0.0, 1.0)) * height);
        const int bx = int((0.04 + 0.075 * b) * width);
        // The top is derived from the height so that every building stands 2 % of the picture
        // below the horizon, whatever its size. At height 3000 all walls end near row 1320, and
        // the ground line hides no gap.
        const int by = int(horizon) - bh + int(0.02 * height);
        // Clipping to the picture is required because img(wall) throws for a rectangle that
        // reaches outside the matrix.
        const cv::Rect wall = cv::Rect(bx, by, bw, bh) & cv::Rect(0, 0, width, height);
        const cv::Scalar wallColour(150 + rng.uniform(-30, 30), 135 + rng.uniform(-30, 30), 120 + rng.uniform(-30, 30));
        img(wall).setTo(wallColour);
        const int pitchX = std::max(4, int(22 * unit)), pitchY = std::max(4, int(30 * unit));
        // Windows take half a pitch in each direction, so wall shows between them. At unit 3 the
        // pitch is 66 x 90 and a window 33 x 45. The loop conditions admit a window only if it
        // ends before the wall's lower and right edges, so none spills onto the sky or the field.
        for (int wy = wall.y + pitchY / 2; wy + pitchY / 2 < wall.y + wall.height; wy += pitchY)
            for (int wx = wall.x + pitchX / 3; wx + pitchX / 2 < wall.x + wall.width; wx += pitchX)
                cv::rectangle(img, cv::Rect(wx, wy, pitchX / 2, pitchY / 2), cv::Scalar(55, 65, 80), cv::FILLED);
    }
    // Trees on the right: dark crowns with leaf texture on thin trunks.
    cv::Mat leaves = fractalNoise(size, std::max(2, int(5 * unit)), 3, rng);
    for (int t = 0; t < 6; ++t) {
        // Trees are spaced 6 % of the width apart, from 62 % to 92 %, with a jitter of up to 1 %
        // so that the row does not look regular.
        const int cx = int((0.62 + 0.06 * t) * width + rng.uniform(-0.01, 0.01) * width);
        const int base = int(horizon + 0.04 * height * rng.uniform(0.0, 1.0));
        const int radius = int((0.035 + 0.02 * rng.uniform(0.0, 1.0)) * height);
        cv::rectangle(img, cv::Rect(cx - std::max(1, radius / 8), base - radius, std::max(2, radius / 4), radius),
                      cv::Scalar(70, 50, 35), cv::FILLED);
        cv::Mat crown(size, CV_8U, cv::Scalar(0));
        // The crown's centre is one and a half radii above the base, so it spans from 2.5 to 0.5
        // radii above it. The trunk is one radius tall and drawn first, which lets the crown cover
        // its upper half.
        cv::circle(crown, cv::Point(cx, base - radius * 3 / 2), radius, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
        // Only this box is blended, which spares a walk over the whole picture for each tree. The
        // two extra pixels on each side take in the antialiased rim, and the intersection keeps
        // the at() calls below inside the matrix, since at() does not check bounds in release
        // builds.
        const cv::Rect box = cv::Rect(cx - radius - 2, base - radius * 5 / 2 - 2, 2 * radius + 4, 2 * radius + 4) &
                             cv::Rect(0, 0, width, height);
        for (int y = box.y; y < box.y + box.height; ++y)
            for (int x = box.x; x < box.x + box.width; ++x) {
                const float a = crown.at<uchar>(y, x) / 255.0f;
                if (a == 0)
                    continue;
                const cv::Vec3f leaf = cv::Vec3f(40, 85, 35) + cv::Vec3f(25, 40, 20) * leaves.at<float>(y, x);
                img.at<cv::Vec3f>(y, x) = img.at<cv::Vec3f>(y, x) * (1 - a) + leaf * a;
            }
    }
    // The object to remove: a red car-like shape with a dark shadow.
    {
        const cv::Point centre(width / 2, height / 2);
        // The scale is 0.8 of the radius of a disc with 2 % of the area: at 4000x3000 that disc
        // has radius 276 and r is 221. The shape's farthest points, on the shadow, are about 1.13
        // r from the centre, so the default hole covers the whole object with a margin. Enlarging
        // the object or shrinking the hole would leave remains of it around the rim.
        const int r = int(std::sqrt(0.02 * width * height / CV_PI) * 0.8);
        cv::ellipse(img, centre + cv::Point(0, r / 2), cv::Size(r, r / 4), 0, 0, 360, cv::Scalar(40, 45, 30),
                    cv::FILLED, cv::LINE_AA);
        cv::rectangle(img, cv::Rect(centre.x - r * 4 / 5, centre.y - r / 4, r * 8 / 5, r * 3 / 5),
                      cv::Scalar(190, 30, 35), cv::FILLED, cv::LINE_AA);
        cv::rectangle(img, cv::Rect(centre.x - r / 2, centre.y - r * 3 / 5, r, r / 2), cv::Scalar(170, 25, 30),
                      cv::FILLED, cv::LINE_AA);
        cv::rectangle(img, cv::Rect(centre.x - r * 2 / 5, centre.y - r / 2, r * 4 / 5, r / 3),
                      cv::Scalar(90, 120, 150), cv::FILLED, cv::LINE_AA);
    }
    // A slight optical blur, then sensor grain.
    cv::GaussianBlur(img, img, cv::Size(0, 0), 0.7 * unit);
    // Grain is added after the blur, otherwise the blur would smooth it away. Its sigma of 3
    // levels does not depend on the picture's size.
    cv::Mat grain(size, CV_32FC3);
    rng.fill(grain, cv::RNG::NORMAL, 0.0, 3.0);
    img += grain;
    cv::Mat out;
    img.convertTo(out, CV_8UC3);
    return out;
}

// Periodic textures for the quality check (RGB, 8 bits).
cv::Mat makeTexture(const std::string& kind, int width, int height, unsigned seed) {
    // Only the checker draws from the generator. Stripes and bricks come out the same for every
    // seed.
    cv::RNG rng(seed);
    cv::Mat img(height, width, CV_8UC3);
    if (kind == "stripes") {
        // Diagonal stripes of period 24 along x + y, two colours with a soft edge.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Because t depends on x + y alone, the colour is constant along anti-diagonals.
                // At x + y = 6 the sine is 1 and the pixel is (220, 180, 50); at 18 it is -1 and
                // the pixel is (40, 60, 200); at 24 the cycle starts again.
                const double t = 0.5 + 0.5 * std::sin(2 * CV_PI * (x + y) / 24.0);
                img.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(40 + 180 * t),
                                                    cv::saturate_cast<uchar>(60 + 120 * t),
                                                    cv::saturate_cast<uchar>(200 - 150 * t));
            }
    } else if (kind == "bricks") {
        // Bricks 48 x 20 with 4-pixel mortar, every other row offset by half
        // a brick, three brick shades in a fixed cycle.
        const int bw = 48, bh = 20, gap = 4;
        const cv::Vec3b shades[3] = {{170, 70, 50}, {150, 60, 45}, {185, 85, 60}};
        for (int y = 0; y < height; ++y) {
            // One course is 24 rows high, brick plus mortar, and one brick with its joint is 52
            // columns wide, so odd courses shift by 26. The whole pattern, shades included,
            // repeats every 156 columns and every 144 rows.
            const int row = y / (bh + gap);
            const int shift = (row % 2) * (bw + gap) / 2;
            for (int x = 0; x < width; ++x) {
                const int xs = x + shift;
                // Mortar takes the last 4 rows of each course and the last 4 shifted columns of
                // each brick. In course 0, x = 50 gives 50 % 52 = 50, which is past 47 and
                // therefore a joint; in course 1 the same x becomes 76, 76 % 52 = 24, and falls
                // inside a brick.
                const bool mortar = (y % (bh + gap)) >= bh || (xs % (bw + gap)) >= bw;
                img.at<cv::Vec3b>(y, x) =
                    mortar ? cv::Vec3b(200, 195, 185) : shades[(xs / (bw + gap) + row) % 3];
            }
        }
    } else {
        // A 32-pixel checker of two colours with Gaussian noise (sigma 10).
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool dark = ((x / 32) + (y / 32)) % 2 == 0;
                img.at<cv::Vec3b>(y, x) = dark ? cv::Vec3b(60, 70, 90) : cv::Vec3b(200, 190, 160);
            }
        // Signed 16-bit storage keeps the negative half of the noise, which 8 bits would clip.
        // Adding matrices of different depths needs the explicit output type, and the sum is
        // saturated to 0..255.
        cv::Mat noise(height, width, CV_16SC3);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, 10.0);
        cv::Mat sum;
        cv::add(img, noise, sum, cv::noArray(), CV_8UC3);
        img = sum;
    }
    return img;
}

// ---------------------------------------------------------------- engine runs

// A fast 64-bit hash of a byte buffer (word-wise multiply-xorshift).
uint64_t hashBytes(const unsigned char* data, size_t size) {
    // The length goes into the start value, so buffers of different sizes start from different
    // states even when one is a prefix of the other.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        // Copying through memcpy reads the word without any alignment or aliasing demand on the
        // buffer. Words are taken in the machine's byte order, so hashes are comparable only
        // between machines of the same endianness.
        std::memcpy(&w, data + i, 8);
        w *= 0xff51afd7ed558ccdull;
        // A multiplication carries changes only towards higher bits. Folding the upper half down
        // lets a change in a word's last bytes reach the low bits of the hash as well.
        w ^= w >> 33;
        h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
    }
    // Takes the bytes left after the last full word: 13 bytes are one word and five single steps.
    // An RGBA frame leaves either nothing or four bytes, the latter when its pixel count is odd.
    for (; i < size; ++i)
        h = (h ^ data[i]) * 0x100000001b3ull;
    h ^= h >> 29;
    return h;
}

// Collects what one pass reports. runPass sets the start time and hands the log's address to the
// engine, which gives it back to onEngine as userData. Nothing resets the counters or lists, so
// each pass needs a fresh log, and the switches hash and keepLast must be set before the pass
// begins.
struct RunLog {
    Clock::time_point start;
    int deliveries = 0;
    int progressReports = 0;
    // Holds the code of the most recent callback, progress reports included. It stays at -1 if the
    // callback was not called at all.
    int lastCode = -1;
    std::vector<double> deliveryAt;  // ms from start, at the entry of each delivery
    std::vector<double> returnAt;    // ms from start, when the receiver was done
    bool hash = false;
    std::vector<uint64_t> hashes;
    bool keepLast = false;
    cv::Mat last;                    // CV_8UC4 copy of the last delivery
};

// Receives both progress reports and deliveries; a null picture marks the former, which count only
// towards progressReports. A delivery is stamped on entry and again after hashing and copying, so
// deliveryAt[k] and returnAt[k] stay paired and callers can leave the receiver's own time out of
// the gaps between deliveries.
void onEngine(int code, int width, int height, void* rgba, void* userData) {
    RunLog& log = *static_cast<RunLog*>(userData);
    log.lastCode = code;
    if (rgba == nullptr) {
        ++log.progressReports;
        return;
    }
    log.deliveryAt.push_back(msSince(log.start));
    ++log.deliveries;
    // Widening before the multiplication keeps the product out of int, which would overflow for
    // very large frames.
    const size_t bytes = size_t(width) * size_t(height) * 4u;
    if (log.hash)
        log.hashes.push_back(hashBytes(static_cast<const unsigned char*>(rgba), bytes));
    // The Mat is only a header over the engine's buffer and owns nothing. Copying the pixels makes
    // log.last independent of what happens to that buffer after the callback returns.
    if (log.keepLast)
        cv::Mat(height, width, CV_8UC4, rgba).copyTo(log.last);
    log.returnAt.push_back(msSince(log.start));
}

// The defaults are Auto mode with no power and no angle. Every first pass in this program uses
// them; only the digest mode passes other values, and only to its normal passes.
struct PassSettings {
    int mode = DirectionModeAuto;
    float power = 0.0f;
    float angle = 0.0f;
};

// Runs one pass; returns its wall time in ms.
double runPass(std::vector<unsigned char>& rgba, std::vector<unsigned char>& mask, int width, int height,
               bool firstPass, const PassSettings& settings, RunLog& log) {
    // The parameter block lives on the stack and carries a pointer to the caller's log, so both
    // have to exist for the whole engine call. The clock starts after the block is filled, which
    // leaves the set-up out of the figure.
    inpaintParameter param;
    param.isFirstPass = firstPass ? 1 : 0;
    param.filterMode = settings.mode;
    param.directionPower = settings.power;
    param.skewAngle = settings.angle;
    param.userData = &log;
    log.start = Clock::now();
    // Height comes before width here, the reverse of this function's own parameters and of the
    // callback's. Swapping them would still compile, since both are int.
    inpaintWithShiftMapAlgorithm(rgba.data(), 4, height, width, mask.data(), nullptr, &param, &onEngine);
    return msSince(log.start);
}

// The conversion allocates a fresh matrix without gaps between its rows, so datastart to dataend
// is exactly width * height * 4 bytes. A view into a larger picture would not have that property.
// The added alpha is 255.
std::vector<unsigned char> toRgba(const cv::Mat& rgb) {
    cv::Mat rgba;
    cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
    return std::vector<unsigned char>(rgba.datastart, rgba.dataend);
}

// Engine mask (0 remove, 200 protect, 255 keep) -> the peer's mask (non-zero = fill).
cv::Mat peerMask(const std::vector<unsigned char>& mask, int width, int height) {
    // The header shares the vector's memory without copying. The cast is needed because cv::Mat
    // has no constructor for const data, and the threshold only reads from it.
    cv::Mat m(height, width, CV_8U, const_cast<unsigned char*>(mask.data()));
    cv::Mat hole;
    // The inverted threshold turns values up to 128 into 255 and the rest into 0. Only the
    // engine's 0 becomes a pixel to fill; protected (200) and kept (255) pixels both look like
    // ordinary known picture to the peer.
    cv::threshold(m, hole, 128, 255, cv::THRESH_BINARY_INV);
    return hole;
}

// Only cv::inpaint is between the two clock readings. The hole mask is built beforehand by the
// callers, so its cost does not count against the peer.
double runPeer(const cv::Mat& rgb, const cv::Mat& hole, cv::Mat& out) {
    const auto start = Clock::now();
    cv::inpaint(rgb, hole, out, 3.0, cv::INPAINT_TELEA);
    return msSince(start);
}

// The radius follows from the area: 2 % of 4000x3000 is 240000 pixels, which gives 276.4 and is
// drawn as 276. The hole is counted from the finished mask because rounding, and clipping for a
// centre near an edge, make it differ from the request. LINE_8 gives a hard edge, so no grey value
// can be taken for a protected pixel. holePixels may be null.
std::vector<unsigned char> discMask(int width, int height, double fraction, cv::Point centre, int* holePixels) {
    const double radius = std::sqrt(fraction * width * height / CV_PI);
    cv::Mat m(height, width, CV_8U, cv::Scalar(255));
    cv::circle(m, centre, int(std::lround(radius)), cv::Scalar(0), cv::FILLED, cv::LINE_8);
    if (holePixels)
        *holePixels = width * height - cv::countNonZero(m);
    return std::vector<unsigned char>(m.datastart, m.dataend);
}

// A hole of `fraction` of the area: a centred rectangle with the picture's
// aspect (the whole picture for 1), three strokes 40 pixels wide (straight,
// slightly slanted, centred on a quarter, half and three quarters of the
// height, as long as the fraction needs, at most the picture's width), or
// single pixels scattered at random.
std::vector<unsigned char> shapedMask(int width, int height, double fraction, const std::string& shape,
                                      int* holePixels) {
    cv::Mat m(height, width, CV_8U, cv::Scalar(255));
    if (shape == "rect") {
        // Each side is scaled by the root of the fraction, so the area scales by the fraction
        // itself. For 0.02 at 4000x3000 that is 0.1414 per side, a rectangle of 566 x 424.
        const double side = std::sqrt(fraction);
        const int w = std::min(width, int(std::lround(width * side)));
        const int h = std::min(height, int(std::lround(height * side)));
        m(cv::Rect((width - w) / 2, (height - h) / 2, w, h)).setTo(0);
    } else if (shape == "strokes") {
        const int thickness = 40;
        // Three strokes of this length and thickness share the wanted area: 0.02 at 4000x3000
        // needs 240000 / 120 = 2000 pixels each. Length stops at 0.9 of the width, here 3600,
        // which is reached at a fraction of 0.036; beyond that the hole no longer grows, and the
        // printed pixel count shows the real size.
        const double length = std::min(0.9 * width, fraction * width * height / (3.0 * thickness));
        const double slant = 0.1;  // rise per run
        // Half the horizontal extent of a slanted line with the wanted length. A length of 2000
        // gives dx = 995 and dy = 99.5, and each end point lies that far from the stroke's centre.
        const double dx = length / (2.0 * std::sqrt(1.0 + slant * slant)), dy = dx * slant;
        for (int k = 1; k <= 3; ++k) {
            const cv::Point2d centre(width / 2.0, height * k / 4.0);
            cv::line(m, cv::Point(int(std::lround(centre.x - dx)), int(std::lround(centre.y - dy))),
                     cv::Point(int(std::lround(centre.x + dx)), int(std::lround(centre.y + dy))), cv::Scalar(0),
                     thickness, cv::LINE_8);
        }
    } else {
        // A fixed seed scatters the same pixels on every call, so runs with the same size and
        // fraction are comparable. The count only comes near the fraction, as each pixel is drawn
        // independently.
        cv::RNG rng(7);
        for (int y = 0; y < height; ++y) {
            uchar* row = m.ptr<uchar>(y);
            for (int x = 0; x < width; ++x)
                if (rng.uniform(0.0, 1.0) < fraction)
                    row[x] = 0;
        }
    }
    if (holePixels)
        *holePixels = width * height - cv::countNonZero(m);
    return std::vector<unsigned char>(m.datastart, m.dataend);
}

// The engine's own work scale for a picture of this size.
float workScaleOf(int width, int height) {
    return retouch::detail::computeWorkScale(cv::Size(width, height),
                                             cv::Point_<int>(retouch::kReductionLongSide, retouch::kReductionShortSide));
}

// ---------------------------------------------------------------- options

struct Options {
    std::string image, mask;
    int synthW = 4000, synthH = 3000;
    int runs = 5;
    int threads = 8;
    double holeFraction = 0.02;
    std::string holeShape = "disc";  // disc, rect (centred, the picture's aspect), strokes or specks (single pixels)
    bool speed = false, quality = false, scaling = false, digest = false;
    bool peer = true;                // --no-peer: engine figures only (the peer is slow on huge holes)
    std::string writeSynthetic;  // save the synthetic photo (and its default mask) and stop
    std::string writeResult;     // save the last delivery of the speed mode's last run
    std::vector<cv::Size> qualitySizes = {{640, 480}, {2000, 1500}};
    // Whole work scales (4 and 8), so that the doubled picture reduces to
    // exactly the same work image and hole.
    cv::Size scalingSize = {2560, 1920};
};

// Writes to size only when both numbers parse and are at least 8; on failure the caller's value,
// such as a default, stays as it was.
bool parseSize(const char* text, cv::Size& size) {
    int w = 0, h = 0;
    if (std::sscanf(text, "%dx%d", &w, &h) != 2 || w < 8 || h < 8)
        return false;
    size = cv::Size(w, h);
    return true;
}

void usage() {
    std::puts(
        "usage: engine_bench [--runs N] [--threads N] [--synthetic WxH] [--hole F] [--hole-shape disc|rect|strokes|specks]\n"
        "                    [--no-peer] [--write-result FILE]\n"
        "                    [--speed] [--quality [--quality-sizes WxH,WxH...]] [--scaling [--scaling-size WxH]]\n"
        "                    [--digest] [--write-synthetic FILE] [IMAGE [MASK]]\n"
        "  default: --speed on IMAGE, or on a synthetic 4000x3000 photo without one\n"
        "  MASK: black = remove, mid grey = protect, white = keep (default: a centred disc of 2 % of the area)");
}

// Fills the options and returns false for a bad or missing value, an unknown option, more than two
// file names, and also for --help. main answers all of these alike, with the usage text and exit
// code 2.
bool parse(int argc, char** argv, Options& o) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances the loop's own index, so an option's value is consumed and not examined as an
        // argument in the next round. It yields null when the option is the last argument, hence
        // the test after each call.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--runs") {
            const char* v = next();
            // atoi gives 0 for text that is not a number, so the test for less than 1 rejects that
            // too. The later code relies on at least one run: range() reads the first and last
            // element of lists that have one entry per run.
            if (!v || (o.runs = std::atoi(v)) < 1)
                return false;
        } else if (a == "--threads") {
            const char* v = next();
            if (!v)
                return false;
            // Zero and negative values are accepted and mean that main leaves OpenCV's own thread
            // count in place.
            o.threads = std::atoi(v);
        } else if (a == "--synthetic") {
            cv::Size s;
            const char* v = next();
            if (!v || !parseSize(v, s))
                return false;
            o.synthW = s.width;
            o.synthH = s.height;
        } else if (a == "--hole") {
            const char* v = next();
            if (!v || (o.holeFraction = std::atof(v)) <= 0 || o.holeFraction > 1.0)
                return false;
        } else if (a == "--hole-shape") {
            const char* v = next();
            if (!v)
                return false;
            o.holeShape = v;
            if (o.holeShape != "disc" && o.holeShape != "rect" && o.holeShape != "strokes" && o.holeShape != "specks")
                return false;
        } else if (a == "--no-peer") {
            o.peer = false;
        } else if (a == "--speed") {
            o.speed = true;
        } else if (a == "--quality") {
            o.quality = true;
        } else if (a == "--quality-sizes") {
            const char* v = next();
            if (!v)
                return false;
            // The given list replaces the default sizes instead of extending them.
            o.qualitySizes.clear();
            std::string list = v;
            size_t pos = 0;
            // For "640x480,800x600" the first round cuts at 7 and moves to 8; the second finds no
            // comma, cuts at the length 15 and moves to 16, which ends the loop. Since the
            // condition admits pos equal to the length, a trailing comma yields an empty item,
            // which parseSize rejects.
            while (pos <= list.size()) {
                const size_t comma = std::min(list.find(',', pos), list.size());
                cv::Size s;
                if (!parseSize(list.substr(pos, comma - pos).c_str(), s))
                    return false;
                o.qualitySizes.push_back(s);
                pos = comma + 1;
            }
        } else if (a == "--scaling") {
            o.scaling = true;
        } else if (a == "--scaling-size") {
            const char* v = next();
            if (!v || !parseSize(v, o.scalingSize))
                return false;
        } else if (a == "--write-synthetic") {
            const char* v = next();
            if (!v)
                return false;
            o.writeSynthetic = v;
        } else if (a == "--write-result") {
            const char* v = next();
            if (!v)
                return false;
            o.writeResult = v;
        } else if (a == "--digest") {
            o.digest = true;
        } else if (a == "-h" || a == "--help") {
            return false;
        } else if (!a.empty() && a[0] == '-') {
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() > 2)
        return false;
    if (!positional.empty())
        o.image = positional[0];
    if (positional.size() > 1)
        o.mask = positional[1];
    // Speed is the default only if nothing else was asked for. --write-synthetic counts as a
    // request, so used alone it writes its file and runs no benchmark.
    if (!o.speed && !o.quality && !o.scaling && !o.digest && o.writeSynthetic.empty())
        o.speed = true;
    return true;
}

// ---------------------------------------------------------------- speed

int speedMode(const Options& o) {
    cv::Mat rgb;
    std::string origin;
    if (!o.image.empty()) {
        cv::Mat bgr = cv::imread(o.image, cv::IMREAD_COLOR);
        if (bgr.empty()) {
            std::fprintf(stderr, "cannot read %s\n", o.image.c_str());
            return 1;
        }
        // imread delivers BGR, while the rest of this program works in RGB. The order is swapped
        // back wherever a picture is written with imwrite.
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        origin = o.image;
    } else {
        const auto start = Clock::now();
        // Same seed and size options as --write-synthetic in main, so the file saved there shows
        // the picture measured here.
        rgb = makePhoto(o.synthW, o.synthH, 2026);
        origin = cv::format("synthetic photo, made in %.0f ms", msSince(start));
    }
    const int width = rgb.cols, height = rgb.rows;

    std::vector<unsigned char> mask;
    int holePixels = 0;
    if (!o.mask.empty()) {
        cv::Mat m = cv::imread(o.mask, cv::IMREAD_GRAYSCALE);
        if (m.empty() || m.size() != rgb.size()) {
            std::fprintf(stderr, "cannot read %s, or its size differs from the picture's\n", o.mask.c_str());
            return 1;
        }
        // black = remove, mid grey = protect, white = keep
        cv::Mat engineMask(m.size(), CV_8U);
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x) {
                // Grey levels are sorted into the engine's three values: 0..63 remove, 64..191
                // protect, 192..255 keep. The bands give a mask with slightly altered greys, for
                // instance after lossy compression, the intended meaning.
                const uchar v = m.at<uchar>(y, x);
                engineMask.at<uchar>(y, x) = v < 64 ? 0 : (v < 192 ? 200 : 255);
            }
        holePixels = int(width) * height - cv::countNonZero(engineMask);
        mask.assign(engineMask.datastart, engineMask.dataend);
    } else if (o.holeShape == "disc") {
        mask = discMask(width, height, o.holeFraction, cv::Point(width / 2, height / 2), &holePixels);
    } else {
        mask = shapedMask(width, height, o.holeFraction, o.holeShape, &holePixels);
    }
    std::vector<unsigned char> rgba = toRgba(rgb);
    const double rgbaBytes = double(width) * height * 4.0;
    const cv::Mat hole = peerMask(mask, width, height);

    std::printf("picture: %dx%d (%.1f MP, %s); hole %d px (%.2f %% of the area); work scale %.4g\n", width, height,
                width * double(height) / 1e6, origin.c_str(), holePixels, 100.0 * holePixels / (double(width) * height),
                workScaleOf(width, height));
    std::printf("OpenCV threads: %d; %d run%s, medians (min..max)\n", cv::getNumThreads(), o.runs,
                o.runs > 1 ? "s" : "");

    std::vector<double> peer, first, toFirst, whole, deliveries, added, hwm, between;
    // Becomes false at the first failed reset and stays so, which adds a note to the memory
    // figure, since one bad run is enough to spoil the median.
    bool peakReset = true;
    for (int r = 0; r < o.runs; ++r) {
        if (o.peer) {
            cv::Mat out;
            peer.push_back(runPeer(rgb, hole, out));
        }
        RunLog firstLog;
        first.push_back(runPass(rgba, mask, width, height, true, PassSettings(), firstLog));
        // A first pass that ends with any other code stops the mode, because the normal pass would
        // then not be measured after a completed first pass.
        if (firstLog.lastCode != kInpaintCodeFirstPassDone) {
            std::fprintf(stderr, "first pass ended with code %d\n", firstLog.lastCode);
            return 1;
        }
        // Hand freed heap pages back first, so that the resident size before
        // the pass counts only live memory and the pass's peak is its own.
        malloc_trim(0);
        // resetPeak() stands on the left so that it is called in every run. With the operands
        // swapped, one failure would short-circuit the later calls and their peaks would include
        // earlier work.
        peakReset = resetPeak() && peakReset;
        // Read after the reset and directly before the pass. Everything resident at this point,
        // the bench's own pictures included, is subtracted from the peak to get what the pass
        // added.
        const long before = statusKb("VmRSS");
        RunLog log;
        // Only the last run keeps its picture, so the copying time and the extra frame of memory
        // touch one run at most and the medians of several runs hardly notice.
        log.keepLast = !o.writeResult.empty() && r + 1 == o.runs;
        whole.push_back(runPass(rgba, mask, width, height, false, PassSettings(), log));
        const long peak = statusKb("VmHWM");
        toFirst.push_back(log.deliveries ? log.deliveryAt[0] : 0.0);
        deliveries.push_back(log.deliveries);
        added.push_back((peak - before) * 1024.0);
        hwm.push_back(peak * 1024.0);
        // Measures from the end of one callback to the start of the next. With deliveries at 100
        // and 160 ms and the first callback done at 110, the gap is 50 ms, not 60. Gaps of all
        // runs go into one list.
        for (size_t k = 1; k < log.deliveryAt.size(); ++k)
            between.push_back(log.deliveryAt[k] - log.returnAt[k - 1]);
        if (log.keepLast && !log.last.empty()) {
            cv::Mat bgr;
            cv::cvtColor(log.last, bgr, cv::COLOR_RGBA2BGR);
            if (!cv::imwrite(o.writeResult, bgr))
                std::fprintf(stderr, "cannot write %s\n", o.writeResult.c_str());
        }
        std::fprintf(stderr, "run %d: peer %.0f ms, first pass %.0f ms, first delivery %.0f ms, normal pass %.0f ms, "
                             "%d deliveries, peak +%.0f MiB\n",
                     r + 1, o.peer ? peer.back() : 0.0, first.back(), toFirst.back(), whole.back(), log.deliveries,
                     mib(added.back()));
    }
    // Sorts its own copy. The list must not be empty, as front() and back() are undefined then;
    // runs >= 1, the o.peer test and the between.empty() test see to that.
    auto range = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return cv::format("(%.0f..%.0f)", v.front(), v.back());
    };
    const double p = median(peer);
    // Prints one row with its ratio to the peer's median and a verdict on the target. Without a
    // peer p is 0, so the early return also avoids the division. The verdict is only text: a
    // missed target does not change the exit code.
    auto line = [&](const char* name, const std::vector<double>& v, double target) {
        const double m = median(v);
        if (!o.peer) {
            std::printf("%-34s %9.1f ms %-14s\n", name, m, range(v).c_str());
            return;
        }
        std::printf("%-34s %9.1f ms %-14s %6.2f x peer  (target <= %.1f x: %s)\n", name, m, range(v).c_str(), m / p,
                    target, m / p <= target ? "met" : "NOT met");
    };
    if (o.peer)
        std::printf("%-34s %9.1f ms %-14s\n", "peer (cv::inpaint TELEA, r 3)", p, range(peer).c_str());
    line("first pass", first, 1.0);
    line("stroke to first delivery", toFirst, 0.5);
    line("whole normal pass", whole, 1.5);
    std::printf("%-34s %9.0f    %-14s\n", "deliveries", median(deliveries), range(deliveries).c_str());
    if (!between.empty()) {
        // A mean over the gaps of all runs, unlike the other rows, which show medians. The range
        // next to it gives the shortest and longest single gap.
        const double mean = std::accumulate(between.begin(), between.end(), 0.0) / between.size();
        if (o.peer)
            std::printf("%-34s %9.1f ms %-14s %6.2f x peer\n", "between deliveries (mean of all)", mean,
                        range(between).c_str(), mean / p);
        else
            std::printf("%-34s %9.1f ms %-14s\n", "between deliveries (mean of all)", mean, range(between).c_str());
    }
    const double addedMedian = median(added);
    // The figure is the median of the peak minus the resident size before the pass, set against
    // one RGBA frame. At 4000x3000 a frame is 45.8 MiB, so the target of 6 allows about 275 MiB.
    std::printf("%-34s %9.1f MiB %-13s %6.2f x the RGBA source (%.1f MiB)  (target <= 6 x: %s)%s\n",
                "peak memory of the normal pass", mib(addedMedian),
                cv::format("(%.0f..%.0f)", mib(*std::min_element(added.begin(), added.end())),
                           mib(*std::max_element(added.begin(), added.end())))
                    .c_str(),
                addedMedian / rgbaBytes, mib(rgbaBytes), addedMedian / rgbaBytes <= 6.0 ? "met" : "NOT met",
                peakReset ? "" : "  [VmHWM could not be reset: figure is unreliable]");
    std::printf("%-34s %9.1f MiB (process high-water mark during the pass, bench buffers included)\n",
                "resident high-water mark", mib(median(hwm)));
    return 0;
}

// ---------------------------------------------------------------- quality

double psnrInside(const cv::Mat& a, const cv::Mat& b, const cv::Mat& inside) {
    // Squared errors are summed over the marked pixels only, with each channel as its own sample.
    // Pixels outside would raise the score, since they are mostly unchanged.
    double sum = 0;
    long n = 0;
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x) {
            if (!inside.at<uchar>(y, x))
                continue;
            const cv::Vec3b p = a.at<cv::Vec3b>(y, x), q = b.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c) {
                const double d = double(p[c]) - q[c];
                sum += d * d;
            }
            n += 3;
        }
    const double mse = sum / std::max<long>(1, n);
    // A perfect match would divide by zero, so it is reported as 99 dB, as is an empty region. A
    // mean squared error of 100 gives 28.1 dB; that is roughly the ceiling for a noise-free fill
    // of the checker, whose truth carries noise of sigma 10.
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

int qualityMode(const Options& o) {
    std::printf("quality: PSNR inside a hidden centred square (side sqrt(2 %% of the area)) against the truth\n");
    std::printf("%-8s %-10s %6s %12s %12s %10s %s\n", "texture", "size", "side", "engine dB", "peer dB", "gain",
                "(target: gain >= 3 dB)");
    int failures = 0;
    for (const cv::Size size : o.qualitySizes) {
        for (const std::string kind : {"stripes", "bricks", "checker"}) {
            const int width = size.width, height = size.height;
            const cv::Mat truth = makeTexture(kind, width, height, 11);
            // The square has 2 % of the area: 78 pixels a side at 640x480 and 245 at 2000x1500, so
            // it spans several periods of the stripes and the checker.
            const int side = int(std::lround(std::sqrt(0.02 * width * height)));
            const cv::Rect square((width - side) / 2, (height - side) / 2, side, side);
            // Serves twice: as the peer's hole, where non-zero means fill, and as the region in
            // which both results are scored. The engine's mask has the opposite sense and is built
            // separately below.
            cv::Mat inside(height, width, CV_8U, cv::Scalar(0));
            inside(square).setTo(255);
            // Hide the square's content: paint it a flat object colour.
            cv::Mat hidden = truth.clone();
            // Overwriting the square removes the true pixels from the input of both methods, so
            // neither can score by leaving the hole as it was.
            hidden(square).setTo(cv::Scalar(255, 0, 255));
            std::vector<unsigned char> rgba = toRgba(hidden);
            std::vector<unsigned char> mask(size_t(width) * height, 255);
            for (int y = square.y; y < square.y + square.height; ++y)
                std::memset(&mask[size_t(y) * width + square.x], 0, size_t(side));

            RunLog firstLog;
            runPass(rgba, mask, width, height, true, PassSettings(), firstLog);
            RunLog log;
            log.keepLast = true;
            runPass(rgba, mask, width, height, false, PassSettings(), log);
            // Without any delivery the engine scores 0 dB, which counts as a missed target instead
            // of ending the run.
            double engineDb = 0;
            if (log.deliveries > 0) {
                cv::Mat rgb;
                cv::cvtColor(log.last, rgb, cv::COLOR_RGBA2RGB);
                engineDb = psnrInside(rgb, truth, inside);
            }
            cv::Mat peerOut;
            runPeer(hidden, inside, peerOut);
            const double peerDb = psnrInside(peerOut, truth, inside);
            const double gain = engineDb - peerDb;
            // The comparison adds 0 or 1. The count only selects the closing sentence; the mode
            // returns 0 either way.
            failures += gain < 3.0;
            std::printf("%-8s %-10s %6d %12.2f %12.2f %+10.2f %s\n", kind.c_str(),
                        cv::format("%dx%d", width, height).c_str(), side, engineDb, peerDb, gain,
                        gain >= 3.0 ? "met" : "NOT met");
        }
    }
    std::printf("quality target met in %s\n", failures ? "not every case" : "every case");
    return 0;
}

// ---------------------------------------------------------------- scaling

struct ScalingFigures {
    int deliveries = 0;
    double firstDelivery = 0;
    double betweenMean = 0;   // from the return of one delivery to the next one: iteration + delivery
    int holePixels = 0;
};

// Measures one picture with a hole given in work pixels. Multiplying by the picture's own work
// scale makes the hole cover the same area of the reduced image at any size. One first pass is
// followed by all the normal passes, each with a new log.
ScalingFigures scalingRun(const cv::Mat& rgb, double workRadius, int runs) {
    const int width = rgb.cols, height = rgb.rows;
    const float s = workScaleOf(width, height);
    cv::Mat m(height, width, CV_8U, cv::Scalar(255));
    cv::circle(m, cv::Point(width / 2, height / 2), int(std::lround(workRadius * s)), cv::Scalar(0), cv::FILLED);
    ScalingFigures f;
    f.holePixels = width * height - cv::countNonZero(m);
    std::vector<unsigned char> mask(m.datastart, m.dataend);
    std::vector<unsigned char> rgba = toRgba(rgb);
    RunLog firstLog;
    runPass(rgba, mask, width, height, true, PassSettings(), firstLog);
    std::vector<double> between, firsts, counts;
    for (int r = 0; r < runs; ++r) {
        RunLog log;
        runPass(rgba, mask, width, height, false, PassSettings(), log);
        counts.push_back(log.deliveries);
        firsts.push_back(log.deliveries ? log.deliveryAt[0] : 0);
        std::vector<double> gaps;
        for (size_t k = 1; k < log.deliveryAt.size(); ++k)
            gaps.push_back(log.deliveryAt[k] - log.returnAt[k - 1]);
        // Each run contributes the mean of its gaps, and the median over the runs is taken below,
        // so one disturbed run does not shift the result. Runs with fewer than two deliveries have
        // no gap and are left out.
        if (!gaps.empty())
            between.push_back(std::accumulate(gaps.begin(), gaps.end(), 0.0) / gaps.size());
    }
    f.deliveries = int(median(counts));
    f.firstDelivery = median(firsts);
    f.betweenMean = median(between);
    return f;
}

// What every delivery of a picture must pay at least: the full-frame Lab to
// RGBA conversion and one copy of the RGBA frame.
double frameConversionAndCopy(const cv::Mat& rgb) {
    // The targets live outside the loop, so they are allocated in the first round and reused
    // afterwards. The median of five then reflects conversion and copying, not page faults. The
    // Lab picture is made before the clock starts.
    cv::Mat lab, back, rgba, copy;
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
    std::vector<double> t;
    for (int r = 0; r < 5; ++r) {
        const auto start = Clock::now();
        cv::cvtColor(lab, back, cv::COLOR_Lab2RGB);
        cv::cvtColor(back, rgba, cv::COLOR_RGB2RGBA);
        rgba.copyTo(copy);
        t.push_back(msSince(start));
    }
    return median(t);
}

int scalingMode(const Options& o) {
    const cv::Size a = o.scalingSize;
    const cv::Mat small = makePhoto(a.width, a.height, 99);
    // The larger picture is the smaller one with every pixel doubled, so both
    // reduce to (nearly) the same work image and the optimiser does the same
    // work on both; the hole has the same radius in work pixels.
    cv::Mat large;
    // Nearest neighbour at exactly twice the size turns every pixel into a 2x2 block and creates
    // no new colours, which a smoothing filter would do.
    cv::resize(small, large, cv::Size(a.width * 2, a.height * 2), 0, 0, cv::INTER_NEAREST);
    // The radius of a 2 % disc, brought to work pixels. At 2560x1920 it is 176.9 pixels, and the
    // work scale of 4 makes it 44.2; the two pictures then get radii of 177 and 354.
    const double workRadius = std::sqrt(0.02 * a.width * a.height / CV_PI) / workScaleOf(a.width, a.height);
    std::printf("scaling: the same hole (radius %.1f work pixels) on %dx%d and on %dx%d, %d normal passes each\n",
                workRadius, a.width, a.height, large.cols, large.rows, o.runs);
    const ScalingFigures fs = scalingRun(small, workRadius, o.runs);
    const ScalingFigures fl = scalingRun(large, workRadius, o.runs);
    const double copySmall = frameConversionAndCopy(small), copyLarge = frameConversionAndCopy(large);
    auto show = [](const char* name, const cv::Mat& img, const ScalingFigures& f, double copy) {
        std::printf("  %-6s %5dx%-5d hole %8d px  deliveries %3d  first delivery %8.1f ms  per delivery %8.1f ms"
                    "  (frame conversion + copy %.1f ms)\n",
                    name, img.cols, img.rows, f.holePixels, f.deliveries, f.firstDelivery, f.betweenMean, copy);
    };
    show("picture", small, fs, copySmall);
    show("4x", large, fl, copyLarge);
    // The subtraction below cancels the optimiser's share only if both passes did the same
    // iterations. Different delivery counts show that they did not.
    if (fs.deliveries != fl.deliveries)
        std::printf("  warning: the two passes delivered a different number of times, so the optimiser's work "
                    "differed and the figures below mix it in\n");
    // Each gap is one iteration plus one composition. The iteration costs the same on both
    // pictures, so the difference is what the additional pixels cost. It is compared with the
    // larger frame's whole conversion and copy.
    const double extra = fl.betweenMean - fs.betweenMean;
    std::printf("  per-delivery cost added by the 4x picture: %.1f ms; its full-frame conversion and copy: %.1f ms "
                "(target: added <= that: %s)\n",
                extra, copyLarge, extra <= copyLarge ? "met" : "NOT met");
    std::printf("  (per delivery = from the return of one delivery to the next: one optimiser iteration, the same on "
                "both, plus the composition)\n");
    return 0;
}

// ---------------------------------------------------------------- digest

struct DigestCase {
    const char* name;
    int width, height;
    const char* picture;  // "photo" or a texture kind
    PassSettings settings;
    cv::Point centre;     // of the hole disc, in fractions of 1000
    double fraction;
    bool protect;         // a protected block beside the hole
};

// Runs the fixed cases and prints a hash per delivery and one over all of them. The hashes depend
// on the picture generators and mask functions above as well as on the engine, so a change to
// those alters the digest too. The times in the output vary from run to run and are not part of
// it.
int digestMode() {
    const DigestCase cases[] = {
        {"640x480 auto", 640, 480, "photo", {DirectionModeAuto, 0, 0}, {500, 500}, 0.02, false},
        {"1001x750 horizontal edge protect", 1001, 750, "photo", {DirectionModeHorizontal, 0.5f, 0}, {960, 970}, 0.015,
         true},
        {"1920x1080 vertical", 1920, 1080, "photo", {DirectionModeVertical, 0.5f, 0}, {300, 600}, 0.02, false},
        {"1280x1001 skew", 1280, 1001, "bricks", {DirectionModeSkew, 0.5f, 30.0f}, {500, 500}, 0.02, true},
        {"2000x1500 auto bricks", 2000, 1500, "bricks", {DirectionModeAuto, 0, 0}, {500, 500}, 0.02, false},
        {"4000x3000 auto", 4000, 3000, "photo", {DirectionModeAuto, 0, 0}, {500, 500}, 0.02, false},
        // Larger holes, still below a tenth of the picture, and a size whose
        // work width rounds down.
        {"4000x3000 auto 9 %", 4000, 3000, "photo", {DirectionModeAuto, 0, 0}, {500, 500}, 0.09, false},
        {"2560x1440 auto 6 % protect", 2560, 1440, "photo", {DirectionModeAuto, 0, 0}, {400, 450}, 0.06, true},
    };
    uint64_t all = 0;
    for (const DigestCase& c : cases) {
        const bool photo = std::string(c.picture) == "photo";
        const cv::Mat rgb = photo ? makePhoto(c.width, c.height, 5) : makeTexture(c.picture, c.width, c.height, 5);
        // Thousandths are scaled with integer division: {960, 970} on 1001x750 gives (960, 727).
        // That puts the hole near the lower right corner, where the picture's edge cuts it.
        const cv::Point centre(c.centre.x * c.width / 1000, c.centre.y * c.height / 1000);
        std::vector<unsigned char> mask = discMask(c.width, c.height, c.fraction, centre, nullptr);
        if (c.protect) {
            // The header writes through to the vector, so setting the block below changes the mask
            // that goes to the engine.
            cv::Mat m(c.height, c.width, CV_8U, mask.data());
            const int r = int(std::sqrt(c.fraction * c.width * c.height / CV_PI));
            // The block is one radius wide and starts two radii left of the centre, so its right
            // side meets the disc's left edge and the protected area borders on the hole. It is
            // clipped in case it leaves the picture.
            const cv::Rect block =
                cv::Rect(centre.x - 2 * r, centre.y - r / 2, r, r) & cv::Rect(0, 0, c.width, c.height);
            m(block).setTo(200);
        }
        std::vector<unsigned char> rgba = toRgba(rgb);
        RunLog firstLog;
        runPass(rgba, mask, c.width, c.height, true, PassSettings(), firstLog);
        RunLog log;
        log.hash = true;
        const double ms = runPass(rgba, mask, c.width, c.height, false, c.settings, log);
        std::printf("%-34s %2d deliveries (%.0f ms):", c.name, log.deliveries, ms);
        for (uint64_t h : log.hashes) {
            std::printf(" %016llx", static_cast<unsigned long long>(h));
            // Multiplying after each step makes the total depend on the order of the hashes, so
            // two swapped deliveries show up as well as a changed one.
            all = (all ^ h) * 0x100000001b3ull;
        }
        std::printf("\n");
        // The cases can take long; flushing shows each line when it is finished, even if the
        // output goes to a pipe or a later case fails.
        std::fflush(stdout);
    }
    std::printf("digest of all deliveries: %016llx\n", static_cast<unsigned long long>(all));
    return 0;
}

}  // namespace

// Exit codes: 0 when the chosen modes ran through, 1 for a file that cannot be read or written, a
// failed first pass or an OpenCV exception, and 2 for wrong usage.
int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    // Set before any picture is made, so the pictures, the peer and the bench's own conversions
    // all run with the same OpenCV thread count.
    if (o.threads > 0)
        cv::setNumThreads(o.threads);
    int rc = 0;
    try {
        if (!o.writeSynthetic.empty()) {
            cv::Mat rgb = makePhoto(o.synthW, o.synthH, 2026), bgr;
            cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
            if (!cv::imwrite(o.writeSynthetic, bgr)) {
                std::fprintf(stderr, "cannot write %s\n", o.writeSynthetic.c_str());
                return 1;
            }
        }
        // Several modes can be requested together. Their codes are combined with |=, so a mode
        // that returns 1 does not keep the next from running, and the failure still reaches the
        // exit code. An exception, by contrast, skips the remaining modes.
        if (o.speed)
            rc |= speedMode(o);
        if (o.quality)
            rc |= qualityMode(o);
        if (o.scaling)
            rc |= scalingMode(o);
        if (o.digest)
            rc |= digestMode();
    } catch (const cv::Exception& e) {
        std::fprintf(stderr, "engine_bench: %s\n", e.what());
        return 1;
    }
    return rc;
}
