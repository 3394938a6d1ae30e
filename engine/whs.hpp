// Walsh-Hadamard patch features.
//
// Every pixel of a one-channel float image is described by the projections of
// the psize x psize patch around it (rows r - psize/2 .. r + psize/2 - 1, the
// same for columns; zeros outside the image) onto the 2-D Walsh-Hadamard
// kernels of lowest sequency. Projection (x, y) of pixel (r, c) is
//   1/psize^2 * sum_{v,u} w_y(v) * w_x(u) * S(r - psize/2 + v, c - psize/2 + u)
// with w_k the Walsh function of length psize with k sign changes; (0, 0) is
// the patch mean. The kernels are taken in the order of walshKernelOrder().
#ifndef MORVANE_ENGINE_WHS_HPP
#define MORVANE_ENGINE_WHS_HPP

#include <opencv2/core.hpp>

#include <vector>

// The first n (x, y) sequency pairs: L-shaped shells k = max(x, y) = 0, 1, ...;
// an odd shell runs from (k, 0) up to (k, k) and on to (0, k), an even shell
// from (0, k) to (k, k) and down to (k, 0). Consecutive pairs differ by 1 in
// exactly one coordinate, which is what the incremental computation needs.
std::vector<cv::Point> walshKernelOrder(int n);

// Projects the CV_32FC1 matrix src onto its first nProjections kernels and
// stores them as one CV_32FC(nProjections) matrix of src's size in output
// (output may be src itself). psize is the patch side, a power of two from 2
// to 64 (the engine uses 8). Raises cv::Exception unless 1 <= nProjections
// <= 25, nProjections <= psize * psize and src is CV_32FC1.
void rgb2whs(const cv::Mat& src, cv::Mat& output, int nProjections, int psize);

// Number of projections taken from each channel of a work image with the
// given channel count (1 to 4): 12 for one channel; 12, 12 for two; 16, 4, 4
// for three; 10, 2, 2, 10 for four. Every other channel count raises.
std::vector<int> walshProjectionCounts(int channels);

// The feature image of a 32-bit float work image with 1 to 4 channels: the
// projections of channel 0 in kernel order, then those of channel 1, and so on
// (24 channels, or 12 for a one-channel image), as a fresh continuous matrix.
void computeWalshHadamardFeatures(const cv::Mat& image, cv::Mat& features, int psize = 8);

#endif
