// The typed entries (and with them the drivers) for 1-channel sources; one
// file per channel count so that the instances compile in parallel.
#include "shiftmap.hpp"

namespace retouch {

#define MORVANE_TYPED_ENTRY(T)                                                                                  \
    template void inpaint<T, 1u>(const cv::Mat&, const cv::Mat&, cv::Mat&, int, inpaintParameter*, \
                                    InpaintProgressCallback);

MORVANE_TYPED_ENTRY(unsigned char)
MORVANE_TYPED_ENTRY(char)
MORVANE_TYPED_ENTRY(unsigned short)
MORVANE_TYPED_ENTRY(short)
MORVANE_TYPED_ENTRY(int)
MORVANE_TYPED_ENTRY(float)
MORVANE_TYPED_ENTRY(double)

#undef MORVANE_TYPED_ENTRY

}  // namespace retouch
