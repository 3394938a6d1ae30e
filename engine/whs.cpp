#include "whs.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <bit>
#include <utility>

namespace {

int bitCount(int v) { return std::popcount(static_cast<unsigned>(v)); }

bool isPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

// Beyond this many kernels the incremental scheme has not been validated.
constexpr int kMaxProjections = 25;

// Projects one CV_32FC1 channel onto the first n kernels and writes them,
// cast to float, into dst: pixel (r, c) at dst + r * dstStep + c * dstChannels
// + channelOffset + l for projection l.
//
// The first projection is the box-filtered patch mean; every further one
// follows from the previous one with one subtraction and one addition per
// pixel (Gray-code kernels). The recurrence reads values it has just written,
// so its rounding errors travel along whole rows or columns: it runs in double
// and only the final values are rounded to float.
void projectChannel(const cv::Mat& src, int n, int psize, float* dst, size_t dstStep, int dstChannels,
                    int channelOffset) {
    const int rows = src.rows;
    const int cols = src.cols;
    const int border = psize;
    const int log2Size = bitCount(psize - 1);

    cv::Mat padded;
    cv::copyMakeBorder(src, padded, border, border, border, border, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat prev;
    // The window of pixel (r, c) covers rows r - psize/2 .. r + psize/2 - 1 (the
    // default anchor of an even kernel). The zero margin is as wide as a whole
    // patch, so the reflected border only ever repeats zeros.
    cv::boxFilter(padded, prev, CV_64F, cv::Size(psize, psize), cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    padded.release();

    const int paddedRows = prev.rows;
    const int paddedCols = prev.cols;
    // Each projection goes to a plane of its own first: writing it straight
    // into the interleaved output would touch every output cache line once
    // per projection.
    cv::Mat planes(n * rows, cols, CV_32F);
    auto store = [&](const cv::Mat& projection, int l, int r) {
        const double* in = projection.ptr<double>(r + border) + border;
        float* out = planes.ptr<float>(l * rows + r);
        for (int c = 0; c < cols; ++c)
            out[c] = static_cast<float>(in[c]);
    };
    for (int r = 0; r < rows; ++r)
        store(prev, 0, r);

    const std::vector<cv::Point> kernels = walshKernelOrder(n);
    cv::Mat cur(paddedRows, paddedCols, CV_64F);
    for (int l = 1; l < n; ++l) {
        const cv::Point a = kernels[l - 1];
        const cv::Point b = kernels[l];
        const int dx = a.x != b.x ? 1 << (log2Size - bitCount(a.x ^ b.x)) : 0;
        const int dy = a.y != b.y ? 1 << (log2Size - bitCount(a.y ^ b.y)) : 0;
        const bool positive = (a.x != b.x && ((bitCount(a.x & b.x) + (b.x > a.x ? 1 : 0)) & 1) != 0) ||
                              (a.y != b.y && ((bitCount(a.y & b.y) + (b.y > a.y ? 1 : 0)) & 1) != 0);
        const double sign = positive ? 1.0 : -1.0;

        // cur(i, j) = -prev(i, j) + sign * (prev(i - dy, j - dx) - cur(i - dy, j - dx)),
        // where the first dy rows and dx columns keep -prev. A horizontal step
        // (dy = 0) chains along each row, a vertical one (dx = 0) down each
        // column, so rows or column blocks are independent of each other.
        if (dy == 0) {
            // Each row is one long dependency chain; four rows side by side
            // keep the processor busy.
            constexpr int kRowsAtOnce = 4;
            const int groups = (paddedRows + kRowsAtOnce - 1) / kRowsAtOnce;
            cv::parallel_for_(cv::Range(0, groups), [&](const cv::Range& range) {
                for (int g = range.start; g < range.end; ++g) {
                    const int i0 = g * kRowsAtOnce;
                    const int count = std::min(kRowsAtOnce, paddedRows - i0);
                    const double* p[kRowsAtOnce];
                    double* q[kRowsAtOnce];
                    for (int t = 0; t < kRowsAtOnce; ++t) {
                        // Rows past the end repeat the last one; their results are
                        // the same values written again.
                        const int i = i0 + std::min(t, count - 1);
                        p[t] = prev.ptr<double>(i);
                        q[t] = cur.ptr<double>(i);
                    }
                    for (int t = 0; t < kRowsAtOnce; ++t)
                        for (int j = 0; j < dx; ++j)
                            q[t][j] = -p[t][j];
                    for (int j = dx; j < paddedCols; ++j)
                        for (int t = 0; t < kRowsAtOnce; ++t)
                            q[t][j] = -p[t][j] + sign * (p[t][j - dx] - q[t][j - dx]);
                    for (int t = 0; t < count; ++t) {
                        const int i = i0 + t;
                        if (i >= border && i < border + rows)
                            store(cur, l, i - border);
                    }
                }
            });
        } else {
            const int blocks = (paddedCols + 63) / 64;
            cv::parallel_for_(cv::Range(0, blocks), [&](const cv::Range& range) {
                const int j0 = range.start * 64;
                const int j1 = std::min(paddedCols, range.end * 64);
                for (int i = 0; i < paddedRows; ++i) {
                    const double* p = prev.ptr<double>(i);
                    double* q = cur.ptr<double>(i);
                    if (i < dy) {
                        for (int j = j0; j < j1; ++j)
                            q[j] = -p[j];
                        continue;
                    }
                    const double* pUp = prev.ptr<double>(i - dy);
                    const double* qUp = cur.ptr<double>(i - dy);
                    for (int j = j0; j < j1; ++j)
                        q[j] = -p[j] + sign * (pUp[j] - qUp[j]);
                }
            });
            cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
                for (int r = range.start; r < range.end; ++r)
                    store(cur, l, r);
            });
        }
        std::swap(prev, cur);
    }

    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            float* out = dst + static_cast<size_t>(r) * dstStep + channelOffset;
            const float* in[kMaxProjections];
            for (int l = 0; l < n; ++l)
                in[l] = planes.ptr<float>(l * rows + r);
            for (int c = 0; c < cols; ++c) {
                float* pixel = out + static_cast<size_t>(c) * dstChannels;
                for (int l = 0; l < n; ++l)
                    pixel[l] = in[l][c];
            }
        }
    });
}

void checkProjectionArguments(const cv::Mat& src, int nProjections, int psize) {
    // The recurrence's steps are powers of two; the engine uses 8.
    if (!(isPowerOfTwo(psize) && psize >= 2 && psize <= 64))
        cv::error(cv::Error::StsBadArg, "psize must be a power of two from 2 to 64", "rgb2whs", __FILE__, __LINE__);
    if (!(nProjections <= psize * psize && src.type() == CV_32FC1))
        cv::error(cv::Error::StsAssert, "nProjections <= psize*psize && src.type() == CV_32FC1", "rgb2whs", __FILE__,
                  __LINE__);
    if (!(nProjections >= 1 && nProjections <= kMaxProjections))
        cv::error(cv::Error::StsOutOfRange, "nProjections >= 1 && nProjections <= 25", "rgb2whs", __FILE__, __LINE__);
}

}  // namespace

std::vector<cv::Point> walshKernelOrder(int n) {
    std::vector<cv::Point> pairs;
    if (n <= 0)
        return pairs;
    pairs.reserve(static_cast<size_t>(n));
    cv::Point p(0, 0);
    pairs.push_back(p);
    auto step = [&](int dx, int dy) {
        if (static_cast<int>(pairs.size()) < n) {
            p.x += dx;
            p.y += dy;
            pairs.push_back(p);
        }
    };
    for (int k = 1; static_cast<int>(pairs.size()) < n; ++k) {
        const int odd = k % 2;
        step(odd, 1 - odd);
        for (int s = 0; s < k; ++s)
            step(1 - odd, odd);
        for (int s = 0; s < k; ++s)
            step(-odd, -(1 - odd));
    }
    return pairs;
}

void rgb2whs(const cv::Mat& src, cv::Mat& output, int nProjections, int psize) {
    checkProjectionArguments(src, nProjections, psize);
    cv::Mat result(src.rows, src.cols, CV_32FC(nProjections));
    if (!src.empty())
        projectChannel(src, nProjections, psize, result.ptr<float>(), result.step1(), nProjections, 0);
    output = result;
}

std::vector<int> walshProjectionCounts(int channels) {
    switch (channels) {
    case 1:
        return {12};
    case 2:
        return {12, 12};
    case 3:
        return {16, 4, 4};
    case 4:
        return {10, 2, 2, 10};
    default:
        cv::error(cv::Error::StsBadArg, cv::format("Unsupported channel count for patch features (=%d)", channels),
                  "walshProjectionCounts", __FILE__, __LINE__);
    }
    return {};
}

void computeWalshHadamardFeatures(const cv::Mat& image, cv::Mat& features, int psize) {
    if (image.depth() != CV_32F)
        cv::error(cv::Error::StsUnsupportedFormat, "The work image must have 32-bit float elements",
                  "computeWalshHadamardFeatures", __FILE__, __LINE__);
    const std::vector<int> counts = walshProjectionCounts(image.channels());
    int total = 0;
    for (int n : counts)
        total += n;

    cv::Mat result(image.rows, image.cols, CV_32FC(total));
    cv::Mat channel;
    int offset = 0;
    for (int c = 0; c < image.channels(); ++c) {
        if (image.channels() == 1)
            channel = image;
        else
            cv::extractChannel(image, channel, c);
        checkProjectionArguments(channel, counts[c], psize);
        if (!image.empty())
            projectChannel(channel, counts[c], psize, result.ptr<float>(), result.step1(), total, offset);
        offset += counts[c];
    }
    features = result;
}
