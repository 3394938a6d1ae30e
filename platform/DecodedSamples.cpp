#include "DecodedSamples.h"

#include <cstdint>
#include <vector>

namespace mv {
namespace {

// Samples of 0..maxval to 8 bits, rounded down: as OpenCV scales the text
// forms of the same files, and as ImageMagick shows them at 8 bits. Samples
// above the maxval (which a file may hold) as white.
template <typename T>
cv::Mat scaledToEightBit(const cv::Mat& m, unsigned maxval) {
  std::vector<std::uint8_t> table(std::size_t(maxval) + 1);
  for (unsigned v = 0; v <= maxval; ++v) table[v] = std::uint8_t(v * 255u / maxval);
  cv::Mat out(m.rows, m.cols, CV_MAKETYPE(CV_8U, m.channels()));
  const int samples = m.cols * m.channels();
  for (int y = 0; y < m.rows; ++y) {
    const T* src = m.ptr<T>(y);
    std::uint8_t* dst = out.ptr<std::uint8_t>(y);
    for (int i = 0; i < samples; ++i) dst[i] = src[i] <= maxval ? table[src[i]] : 255;
  }
  return out;
}

// Grey to grey and alpha, the key transparent.
template <typename T>
cv::Mat withKeyTransparent(const cv::Mat& m, T key) {
  constexpr T opaque = T(~T(0));
  cv::Mat out(m.rows, m.cols, CV_MAKETYPE(cv::DataType<T>::depth, 2));
  for (int y = 0; y < m.rows; ++y) {
    const T* src = m.ptr<T>(y);
    T* dst = out.ptr<T>(y);
    for (int x = 0; x < m.cols; ++x) {
      dst[2 * x] = src[x];
      dst[2 * x + 1] = src[x] == key ? T(0) : opaque;
    }
  }
  return out;
}

}  // namespace

void completeDecodedSamples(cv::Mat& decoded, const ImageInspection& inspection) {
  const unsigned maxval = unsigned(inspection.sampleMaxval);
  if (decoded.depth() == CV_8U && maxval > 0 && maxval < 255)
    decoded = scaledToEightBit<std::uint8_t>(decoded, maxval);
  else if (decoded.depth() == CV_16U && maxval > 0 && maxval < 65535)
    decoded = scaledToEightBit<std::uint16_t>(decoded, maxval);

  // The key is a sample at the file's bit depth. A 16-bit picture is still
  // 16-bit here; pictures of 1, 2 or 4 bits are decoded to 8 bits with their
  // bits repeated (1 bit to 0 or 255, 2 bits times 85, 4 bits times 17).
  const int key = inspection.greyKey, bits = inspection.greyKeyBits;
  if (key < 0 || decoded.channels() != 1) return;
  if (decoded.depth() == CV_16U && bits == 16) {
    decoded = withKeyTransparent<std::uint16_t>(decoded, std::uint16_t(key));
  } else if (decoded.depth() == CV_8U && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
    const int top = (1 << bits) - 1;
    if (key <= top) decoded = withKeyTransparent<std::uint8_t>(decoded, std::uint8_t(key * (255 / top)));
  }
}

}  // namespace mv
