// MORVANE_OPENCV_THREADS fixes OpenCV's thread count for a whole run. The
// ThreadSanitizer run sets it to 1: the library's thread pool is not
// instrumented, so the checker follows only the engine's own threads (the
// caller and a thread that cancels it).
#include <gtest/gtest.h>

#include <cstdlib>

#include <opencv2/core.hpp>

namespace {

class OpenCvThreads : public testing::Environment {
public:
    void SetUp() override
    {
        if (const char* value = std::getenv("MORVANE_OPENCV_THREADS"))
            cv::setNumThreads(std::atoi(value));
    }
};

[[maybe_unused]] testing::Environment* const registered = testing::AddGlobalTestEnvironment(new OpenCvThreads);

}  // namespace
