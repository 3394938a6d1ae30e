// Bucket fill on large pictures: a uniform 4000 x 3000 picture and one-pixel
// mazes. Besides the time, each run reports the most runs that waited on the
// region builder's stack at once and the bytes of its mask, which bound its
// memory, and the most bytes the builder held; the one-pixel fill also reports
// how far the process's resident peak grew (the mask it returns and a few runs).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>

#include "../bench_memory.hpp"

#include "Bitmap.h"
#include "QPFillTool.h"
#include "QPSelectionBuilder.h"

namespace {

constexpr mv::Rgba8 kOpen{255, 255, 255, 255};
constexpr mv::Rgba8 kWall{0, 0, 0, 255};

mv::Bitmap uniform(int w, int h) {
  mv::Bitmap b(w, h);
  b.fill(kOpen);
  return b;
}

// Rows alternate between open corridors and walls with one gap at alternating
// ends: one path, one pixel wide, that runs through the whole picture.
mv::Bitmap serpentine(int w, int h) {
  mv::Bitmap b(w, h);
  b.fill(kOpen);
  for (int y = 1; y < h; y += 2) {
    const int gap = ((y / 2) % 2 == 0) ? w - 1 : 0;
    for (int x = 0; x < w; ++x)
      if (x != gap) b.setPixel(x, y, kWall);
  }
  return b;
}

// Vertical one-pixel corridors joined along the top row: every row of every
// corridor is a run of its own, the most runs a picture of this size can hold.
mv::Bitmap comb(int w, int h) {
  mv::Bitmap b(w, h);
  b.fill(kOpen);
  for (int y = 1; y < h; ++y)
    for (int x = 1; x < w; x += 2) b.setPixel(x, y, kWall);
  return b;
}

void runFill(benchmark::State& state, const mv::Bitmap& picture) {
  std::size_t peak = 0, segments = 0, maskBytes = 0, held = 0;
  for (auto _ : state) {
    QPSelectionBuilder builder(picture, QPointF(0, 0), 0);
    QPImageMask mask = builder.mask();
    benchmark::DoNotOptimize(mask.data.data());
    peak = builder.peakStackDepth();
    segments = builder.segmentCount();
    maskBytes = mask.data.size();
    held = builder.peakHeldBytes();
  }
  state.counters["peak_held_bytes"] = double(held);
  state.counters["peak_stack_runs"] = double(peak);
  state.counters["peak_stack_bytes"] = double(peak * sizeof(QPSegment));
  state.counters["runs"] = double(segments);
  state.counters["mask_bytes"] = double(maskBytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * picture.width() * picture.height());
}

void BM_UniformFill4000x3000(benchmark::State& state) { runFill(state, uniform(4000, 3000)); }
void BM_SerpentineMaze4000x3000(benchmark::State& state) { runFill(state, serpentine(4000, 3000)); }
void BM_CombMaze4000x3000(benchmark::State& state) { runFill(state, comb(4000, 3000)); }

// A fill of one pixel (an island in a 4000 x 3000 picture): the resident peak
// grows by the mask handed back and little more.
void BM_OnePixelFill4000x3000(benchmark::State& state) {
  mv::Bitmap picture = uniform(4000, 3000);
  picture.setPixel(2000, 1500, kWall);
  long grownKb = -1;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);  // the last iteration's mask leaves no resident pages to reuse
    const bool peakReset = resetPeak();
    const long before = statusKb("VmHWM");
    state.ResumeTiming();
    {
      QPSelectionBuilder builder(picture, QPointF(2000, 1500), 0);
      QPImageMask mask = builder.mask();
      benchmark::DoNotOptimize(mask.data.data());
    }
    state.PauseTiming();
    if (peakReset && before >= 0) grownKb = std::max(grownKb, statusKb("VmHWM") - before);
    state.ResumeTiming();
  }
  state.counters["mask_kb"] = double(QPSelectionBuilder::maskRowBytes(4000) * 3000 / 1024);
  state.counters["resident_peak_growth_kb"] = double(grownKb);  // -1: not measurable here
}

// The whole tool: region, then the colour into the picture.
void BM_FillToolUniform4000x3000(benchmark::State& state) {
  const mv::Bitmap source = uniform(4000, 3000);
  mv::Bitmap picture = source;
  const mv::Color colours[] = {mv::Color(1, 0, 0, 1), mv::Color(0, 0, 1, 1)};
  int i = 0;
  for (auto _ : state) {
    const QPImageMask mask = QPFillTool::floodFillSelect(picture, QPointF(2000, 1500), 0);
    QPFillTool::fillMask(picture, mask, colours[i++ % 2]);
    benchmark::DoNotOptimize(picture.bytes());
  }
}

}  // namespace

BENCHMARK(BM_UniformFill4000x3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerpentineMaze4000x3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CombMaze4000x3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePixelFill4000x3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillToolUniform4000x3000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
