// The dispatcher over the 28 source types and the process-wide pass lock.
#include "inpainting.hpp"

#include <mutex>

namespace retouch {

ImageTransformInfo onlyImageTransformInfo;

namespace {

// Both first-pass caches are process-wide, so passes run strictly one after
// another. The flag tells a call made from inside a pass (a callback calling
// back into the engine) apart from one on another thread, which waits.
std::mutex s_passMutex;
thread_local bool s_insidePass = false;

class PassGuard {
public:
    PassGuard()
    {
        if (s_insidePass)
            cv::error(cv::Error::StsError, "The engine is already running a pass on this thread", "inpaint",
                      __FILE__, __LINE__);
        lock_ = std::unique_lock<std::mutex>(s_passMutex);
        s_insidePass = true;
    }
    ~PassGuard() { s_insidePass = false; }
    PassGuard(const PassGuard&) = delete;
    PassGuard& operator=(const PassGuard&) = delete;

private:
    std::unique_lock<std::mutex> lock_;
};

typedef void (*TypedEntry)(const cv::Mat&, const cv::Mat&, cv::Mat&, int, inpaintParameter*,
                           InpaintProgressCallback);

// Indexed by depth + 8 * (channels - 1); null for the refused codes 7, 15, 23.
const TypedEntry s_entries[32] = {
    &inpaint<unsigned char, 1u>,  &inpaint<char, 1u>,  &inpaint<unsigned short, 1u>, &inpaint<short, 1u>,
    &inpaint<int, 1u>,            &inpaint<float, 1u>, &inpaint<double, 1u>,         nullptr,
    &inpaint<unsigned char, 2u>,  &inpaint<char, 2u>,  &inpaint<unsigned short, 2u>, &inpaint<short, 2u>,
    &inpaint<int, 2u>,            &inpaint<float, 2u>, &inpaint<double, 2u>,         nullptr,
    &inpaint<unsigned char, 3u>,  &inpaint<char, 3u>,  &inpaint<unsigned short, 3u>, &inpaint<short, 3u>,
    &inpaint<int, 3u>,            &inpaint<float, 3u>, &inpaint<double, 3u>,         nullptr,
    &inpaint<unsigned char, 4u>,  &inpaint<char, 4u>,  &inpaint<unsigned short, 4u>, &inpaint<short, 4u>,
    &inpaint<int, 4u>,            &inpaint<float, 4u>, &inpaint<double, 4u>,         nullptr,
};

}  // namespace

bool insideEnginePass() { return s_insidePass; }

void requireShiftMapAlgorithm(int algorithmType)
{
    if (algorithmType != 0)
        cv::error(cv::Error::StsNotImplemented, cv::format("Unsupported algorithm type (=%d)", algorithmType),
                  "inpaint", __FILE__, __LINE__);
}

void inpaint(const cv::Mat& src, const cv::Mat& mask, cv::Mat& dst, int algorithmType, inpaintParameter* parameter,
             InpaintProgressCallback callback)
{
    if (!(mask.channels() == 1 && mask.depth() == CV_8U))
        cv::error(cv::Error::StsAssert, "mask.channels() == 1 && mask.depth() == CV_8U", "inpaint", __FILE__,
                  __LINE__);
    if (!(src.rows == mask.rows && src.cols == mask.cols))
        cv::error(cv::Error::StsAssert, "src.rows == mask.rows && src.cols == mask.cols", "inpaint", __FILE__,
                  __LINE__);
    const int type = src.type();
    const TypedEntry entry = (type >= 0 && type < 32) ? s_entries[type] : nullptr;
    if (entry == nullptr)
        cv::error(cv::Error::StsNotImplemented, cv::format("Unsupported source image format (=%d)", type), "inpaint",
                  __FILE__, __LINE__);

    // Beyond the format checks: every pass reads the record and reports
    // through the callback, and float sources feed sums that a NaN or an
    // infinity would poison for every later pass.
    if (parameter == nullptr || callback == nullptr)
        cv::error(cv::Error::StsNullPtr, "The parameter record and the callback must be given", "inpaint", __FILE__,
                  __LINE__);
    if ((src.depth() == CV_32F || src.depth() == CV_64F) && !cv::checkRange(src, true))
        cv::error(cv::Error::StsBadArg, "The source image holds NaN or infinite values", "inpaint", __FILE__,
                  __LINE__);

    PassGuard guard;
    entry(src, mask, dst, algorithmType, parameter, callback);
}

}  // namespace retouch
