// Time and peak memory of the first pass (the analysis that runs when an
// image is opened) through the engine entry, for a 640x480 source and two
// 12-megapixel ones (4:3 and 16:9), all made at run time.
//
//   build-*/bench/first_pass_bench [repetitions]
//
// Peak memory is the process's resident high-water mark (VmHWM), reset
// before each size where the kernel allows it (/proc/self/clear_refs).
#include "KVEngineInterface.h"
#include "bench_memory.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A photo-like RGBA picture: large soft shapes, mid-scale texture, a few hard
// edges and fine grain, so that patches repeat only approximately.
std::vector<unsigned char> makePhoto(int width, int height, unsigned seed) {
    cv::RNG rng(seed);
    auto layer = [&](int divisor, float amplitude) {
        cv::Mat small(std::max(2, height / divisor), std::max(2, width / divisor), CV_32FC3);
        rng.fill(small, cv::RNG::UNIFORM, -amplitude, amplitude);
        cv::Mat big;
        cv::resize(small, big, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
        return big;
    };
    cv::Mat picture(height, width, CV_32FC3, cv::Scalar(110, 120, 100));
    picture += layer(300, 70.f);
    picture += layer(40, 25.f);
    picture += layer(6, 12.f);
    const int bands = 7;
    for (int b = 0; b < bands; ++b) {
        const int x = rng.uniform(0, width);
        const int w = std::max(1, width / rng.uniform(20, 60));
        picture(cv::Rect(x, 0, std::min(w, width - x), height)) += cv::Scalar(40, 25, -20);
    }
    cv::Mat grain(height, width, CV_32FC3);
    rng.fill(grain, cv::RNG::NORMAL, 0.0, 4.0);
    picture += grain;
    cv::Mat bytes;
    picture.convertTo(bytes, CV_8UC3);
    cv::cvtColor(bytes, bytes, cv::COLOR_RGB2RGBA);
    return std::vector<unsigned char>(bytes.datastart, bytes.dataend);
}

struct Progress {
    int reports = 0;
    int last = -1;
};

void onProgress(int code, int, int, void*, void* userData) {
    auto* progress = static_cast<Progress*>(userData);
    ++progress->reports;
    progress->last = code;
}

void runCase(int width, int height, int repetitions) {
    std::vector<unsigned char> rgba = makePhoto(width, height, 7);
    std::vector<unsigned char> mask(static_cast<size_t>(width) * height, 255);
    const bool peakReset = resetPeak();
    const long before = statusKb("VmRSS");

    std::vector<double> times;
    Progress progress;
    for (int r = 0; r < repetitions; ++r) {
        inpaintParameter param;
        param.isFirstPass = 1;
        progress = Progress();
        param.userData = &progress;
        const auto start = std::chrono::steady_clock::now();
        inpaintWithShiftMapAlgorithm(rgba.data(), 4, height, width, mask.data(), nullptr, &param, &onProgress);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("first pass %5dx%-5d  min %8.1f ms  median %8.1f ms  (%d runs, %d reports, last code %d)\n", width,
                height, times.front(), times[times.size() / 2], repetitions, progress.reports, progress.last);
    std::printf("    peak resident %s %ld MiB (resident before the runs %ld MiB, inputs %zu MiB)\n",
                peakReset ? "during the runs" : "of the process", statusKb("VmHWM") / 1024, before / 1024,
                (rgba.size() + mask.size()) >> 20);
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("OpenCV threads: %d\n", cv::getNumThreads());
    runCase(640, 480, repetitions);
    // 12 megapixels at 4:3 reduce to 640 x 480; at 16:9 to 853 x 480, the
    // largest work image a photo of that size gives.
    runCase(4000, 3000, repetitions);
    runCase(4608, 2592, repetitions);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("process peak resident (ru_maxrss) %ld MiB\n", usage.ru_maxrss / 1024);
    return 0;
}
