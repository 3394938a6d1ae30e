// Speed of the max-flow graph and of the alpha-expansion optimiser on label
// graphs shaped like the shift-map driver's: a disc-shaped hole with a band of
// known nodes around it, 61 labels (dominant offsets, some padded with (0, 0),
// the identity last), links to the node below and to the right.
//
//   build-*/bench/graphcut_bench [--benchmark_filter=...]
#include "photomontage.hpp"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <random>
#include <vector>

namespace {

using Colour = cv::Vec<float, 3>;

struct DriverLikeGraph {
    std::vector<std::vector<Colour> > colours;
    std::vector<std::vector<unsigned char> > validity;
    std::vector<std::vector<int> > links;
    std::vector<int> labels;
};

// A work image of w x h with a periodic texture, a centred disc hole of the
// given radius and a band of 4 pixels around it; `peaks` real offsets, the
// rest of the first 60 padded with (0, 0).
DriverLikeGraph makeGraph(int w, int h, int radius, int peaks)
{
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 4.0f);
    cv::Mat_<Colour> image(h, w);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const float stripe = 128.0f + 60.0f * std::sin(0.37f * x + 0.11f * y);
            image(y, x) = Colour(stripe + noise(rng), 128.0f + 20.0f * std::cos(0.23f * y) + noise(rng),
                                 100.0f + noise(rng));
        }
    const int cx = w / 2, cy = h / 2;
    auto holeDistance = [&](int x, int y) {
        const double d = std::hypot(x - cx, y - cy) - radius;
        return d <= 0 ? 0 : static_cast<int>(std::ceil(d));
    };

    std::vector<cv::Point> offsets;
    std::uniform_int_distribution<int> dx(-3 * radius, 3 * radius);
    for (int k = 0; k < 60; k++)
        offsets.push_back(k < peaks ? cv::Point(dx(rng), dx(rng) / 2) : cv::Point(0, 0));
    offsets.push_back(cv::Point(0, 0));

    cv::Mat_<int> index(h, w, -1);
    std::vector<cv::Point> nodes;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (holeDistance(x, y) <= 4) {
                index(y, x) = static_cast<int>(nodes.size());
                nodes.push_back(cv::Point(x, y));
            }

    DriverLikeGraph g;
    const size_t n = nodes.size();
    g.colours.assign(n, {});
    g.validity.assign(n, {});
    g.links.assign(n, {});
    g.labels.assign(n, 0);
    for (size_t j = 0; j < n; j++) {
        const cv::Point p = nodes[j];
        const int d = holeDistance(p.x, p.y);
        for (int k = 0; k < 61; k++) {
            const cv::Point s = p + offsets[k];
            unsigned char v = 0;
            Colour c = Colour::all(0.0f);
            if (s.x >= 0 && s.y >= 0 && s.x < w && s.y < h) {
                const bool identityOnly = d > 2;
                if (!(identityOnly && k != 60) && holeDistance(s.x, s.y) > 0)
                    v = 255;
                if (holeDistance(s.x, s.y) > 0)
                    c = image(s.y, s.x);
            }
            g.validity[j].push_back(v);
            g.colours[j].push_back(c);
            if (v)
                g.labels[j] = k;
        }
        g.links[j].push_back(p.y + 1 < h ? index(p.y + 1, p.x) : -1);
        g.links[j].push_back(p.x + 1 < w ? index(p.y, p.x + 1) : -1);
    }
    return g;
}

void BM_Descent(benchmark::State& state)
{
    const DriverLikeGraph base =
        makeGraph(640, 480, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    int iterations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DriverLikeGraph g = base;
        state.ResumeTiming();
        gcoptimization::Photomontage<Colour> optimiser(g.colours, g.validity, g.links, g.labels);
        iterations = 0;
        optimiser.gradientDescent(false, [&]() {
            iterations++;
            return true;
        });
        benchmark::DoNotOptimize(g.labels.data());
    }
    state.counters["nodes"] = static_cast<double>(base.labels.size());
    state.counters["iterations"] = iterations;
}
// Hole radius in work pixels, number of real offsets (the rest are (0, 0)).
BENCHMARK(BM_Descent)->Args({40, 60})->Args({40, 12})->Args({90, 60})->Args({90, 12})->Unit(benchmark::kMillisecond);

void BM_SingleExpansion(benchmark::State& state)
{
    DriverLikeGraph g = makeGraph(640, 480, static_cast<int>(state.range(0)), 60);
    gcoptimization::Photomontage<Colour> optimiser(g.colours, g.validity, g.links, g.labels);
    int alpha = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(optimiser.singleExpansion(alpha));
        alpha = (alpha + 1) % 60;
    }
    state.counters["nodes"] = static_cast<double>(g.labels.size());
}
BENCHMARK(BM_SingleExpansion)->Arg(40)->Arg(90)->Unit(benchmark::kMicrosecond);

// A full-resolution seam graph: a side x side block of pixels made of 7 x 7
// cells that copy from random places of a texture; five labels (the copied
// pixel and its four neighbours), everything starting on label 0.
DriverLikeGraph makeSeamGraph(int side)
{
    std::mt19937 rng(9);
    const int w = 4 * side, h = 4 * side;
    cv::Mat_<float> noise(h, w);
    cv::randu(noise, 0.0f, 255.0f);
    cv::Mat_<Colour> texture(h, w);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            texture(y, x) = Colour(128.0f + 50.0f * std::sin(0.3f * x) + 0.1f * noise(y, x),
                                   128.0f + 50.0f * std::cos(0.2f * y), noise(y, x) * 0.05f);
    const int cells = (side + 6) / 7;
    std::uniform_int_distribution<int> place(8, 3 * side - 8);
    std::vector<cv::Point> cellSource(cells * cells);
    for (cv::Point& p : cellSource)
        p = cv::Point(place(rng), place(rng));
    const cv::Point seamOffsets[5] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};

    DriverLikeGraph g;
    const size_t n = static_cast<size_t>(side) * side;
    g.colours.assign(n, std::vector<Colour>(5));
    g.validity.assign(n, std::vector<unsigned char>(5, 255));
    g.links.assign(n, std::vector<int>(2, -1));
    g.labels.assign(n, 0);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            const size_t j = static_cast<size_t>(y) * side + x;
            const cv::Point source = cellSource[(y / 7) * cells + x / 7] + cv::Point(x % 7, y % 7);
            for (int k = 0; k < 5; k++)
                g.colours[j][k] = texture(source + seamOffsets[k]);
            if (y + 1 < side)
                g.links[j][0] = static_cast<int>(j + side);
            if (x + 1 < side)
                g.links[j][1] = static_cast<int>(j + 1);
        }
    return g;
}

void BM_SeamDescent(benchmark::State& state)
{
    const DriverLikeGraph base = makeSeamGraph(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        DriverLikeGraph g = base;
        state.ResumeTiming();
        gcoptimization::Photomontage<Colour> optimiser(g.colours, g.validity, g.links, g.labels);
        optimiser.gradientDescent(true, nullptr);
        benchmark::DoNotOptimize(g.labels.data());
    }
    state.counters["nodes"] = static_cast<double>(base.labels.size());
}
// Side of the block: 100k and 400k seam pixels.
BENCHMARK(BM_SeamDescent)->Arg(316)->Arg(632)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
