// Time and peak memory of the first pass (the analysis that runs when an
// image is opened) through the engine entry, for pictures made at run time:
// 640x480, two 12-megapixel photos (4:3 and 16:9) and thin panoramas, and,
// held against the 4:3 photo, the 20000x480 strip (target: at most 2.5x on
// time and 2x on peak memory).
//
//   build-*/bench/first_pass_bench [repetitions] [WxH ...]
//
// OpenCV runs 8 threads, as in engine_bench.
// Each size runs in a process of its own, so that no size pays for the caches
// another one left behind. Peak memory is that process's resident high-water
// mark (VmHWM) during its first run; "added" is that mark less the resident size
// just before the first run (the input picture and mask already made); "kept"
// is what stays resident after the runs beyond that size: the caches that the
// strokes to come read.
#include "KVEngineInterface.h"
#include "bench_memory.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

struct Figures {
    double medianMs = 0;
    double minMs = 0;
    long peakKb = 0;
    long addedKb = 0;
    long keptKb = 0;
    int reports = 0;
    int last = -1;
    bool peakReset = false;
};

Figures measure(int width, int height, int repetitions) {
    std::vector<unsigned char> rgba = makePhoto(width, height, 7);
    std::vector<unsigned char> mask(static_cast<size_t>(width) * height, 255);
    Figures f;
    f.peakReset = resetPeak();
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
        if (r == 0) {
            // The peak of one first pass, as when a picture is opened; later
            // runs would add the allocator's leftovers of the earlier ones.
            f.peakKb = statusKb("VmHWM");
            f.addedKb = f.peakKb - before;
        }
    }
    std::sort(times.begin(), times.end());
    f.minMs = times.front();
    f.medianMs = times[times.size() / 2];
    // What stays resident for the strokes that follow: the first pass's
    // caches (freed heap pages handed back first).
    malloc_trim(0);
    f.keptKb = statusKb("VmRSS") - before;
    f.reports = progress.reports;
    f.last = progress.last;
    return f;
}

// Runs one size in a child process; the figures come back through a shared
// page.
bool runCase(int width, int height, int repetitions, Figures& out) {
    void* page = mmap(nullptr, sizeof(Figures), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return false;
    auto* shared = new (page) Figures();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        *shared = measure(width, height, repetitions);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    const bool ok = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ok) {
        out = *shared;
        std::printf("first pass %5dx%-5d  min %8.1f ms  median %8.1f ms  (%d runs, %d reports, last code %d)\n", width,
                    height, out.minMs, out.medianMs, repetitions, out.reports, out.last);
        std::printf("    peak resident %s %ld MiB, added by the first pass %ld MiB, kept afterwards %ld MiB "
                    "(input picture and mask %zu MiB)\n",
                    out.peakReset ? "during one first pass" : "of the process", out.peakKb / 1024, out.addedKb / 1024,
                    out.keptKb / 1024, (static_cast<size_t>(width) * height * 5) >> 20);
    } else {
        std::printf("first pass %5dx%-5d  failed\n", width, height);
    }
    munmap(page, sizeof(Figures));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<cv::Size> sizes;
    for (int i = 2; i < argc; ++i) {
        int w = 0, h = 0;
        if (std::sscanf(argv[i], "%dx%d", &w, &h) == 2 && w > 0 && h > 0)
            sizes.emplace_back(w, h);
    }
    const cv::Size photo(4000, 3000), panorama(20000, 480);
    if (sizes.empty()) {
        // 12 megapixels at 4:3 and 16:9; a 9.6-megapixel strip whose short
        // side alone would not reduce it, and one twice as long.
        sizes = {cv::Size(640, 480), photo, cv::Size(4608, 2592), panorama, cv::Size(40000, 480)};
    }
    cv::setNumThreads(8);
    std::printf("OpenCV threads: %d\n", cv::getNumThreads());
    bool havePhoto = false, havePanorama = false;
    Figures photoFigures, panoramaFigures;
    for (const cv::Size& size : sizes) {
        Figures f;
        if (!runCase(size.width, size.height, repetitions, f))
            continue;
        if (size == photo) {
            photoFigures = f;
            havePhoto = true;
        }
        if (size == panorama) {
            panoramaFigures = f;
            havePanorama = true;
        }
    }
    if (havePhoto && havePanorama) {
        std::printf("20000x480 against 4000x3000 (target: time <= 2.5x, peak <= 2x): time %.2fx, peak resident %.2fx, "
                    "added %.2fx\n",
                    panoramaFigures.medianMs / photoFigures.medianMs,
                    static_cast<double>(panoramaFigures.peakKb) / static_cast<double>(photoFigures.peakKb),
                    static_cast<double>(panoramaFigures.addedKb) / static_cast<double>(photoFigures.addedKb));
    }
    return 0;
}
