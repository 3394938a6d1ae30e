// Cost of the canvas's hot paths: one brush drag event as the stroke grows,
// against stroking the whole path again (what a naive tool does per event),
// and the undo snapshots of a large mask.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cmath>
#include <random>

#include "BitmapContext.h"
#include "KVToolboxController.h"
#include "QPBrushTool.h"
#include "QPImageDataSource.h"

namespace {

std::vector<QPointF> walk(std::size_t n, int side, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> step(-6, 6);
  std::vector<QPointF> points;
  QPointF p(side / 2.0, side / 2.0);
  for (std::size_t i = 0; i < n; ++i) {
    p += QPointF(step(rng), step(rng));
    p.setX(std::clamp(p.x(), 0.0, double(side - 1)));
    p.setY(std::clamp(p.y(), 0.0, double(side - 1)));
    points.emplace_back(std::floor(p.x()), std::floor(p.y()));
  }
  return points;
}

// One drag event of the brush after a stroke of range(0) segments.
void BM_BrushDragEvent(benchmark::State& state) {
  KVToolboxController settings;
  settings.initData();
  settings.setForegroundColor(mv::kRemoveMarkColor);
  settings.setLineWidthDisplay(20);
  mv::Bitmap mask(2000, 2000);
  QPBrushTool brush(settings);
  const auto points = walk(std::size_t(state.range(0)) + 10000, 2000, 1);
  brush.setSavedPoint(points[0]);
  brush.performDrawAtPoint(points[0], &mask, nullptr, QPMouseDown);
  std::size_t i = 1;
  for (; i < std::size_t(state.range(0)); ++i) brush.performDrawAtPoint(points[i], &mask, nullptr, QPMouseDragged);
  for (auto _ : state) {
    brush.performDrawAtPoint(points[i], &mask, nullptr, QPMouseDragged);
    if (++i == points.size()) i = std::size_t(state.range(0));
  }
}
BENCHMARK(BM_BrushDragEvent)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// One drag event that jumps range(0) pixels diagonally (a fast flick at a low
// zoom): its cost should follow the segment's length, not its bounding box.
void BM_BrushLongDiagonalSegment(benchmark::State& state) {
  KVToolboxController settings;
  settings.initData();
  settings.setForegroundColor(mv::kRemoveMarkColor);
  settings.setLineWidthDisplay(20);
  const int side = int(state.range(0)) + 100;
  mv::Bitmap mask(side, side);
  QPBrushTool brush(settings);
  const QPointF a(50, 50), b(50 + state.range(0), 50 + state.range(0));
  bool forward = true;
  brush.setSavedPoint(a);
  brush.performDrawAtPoint(a, &mask, nullptr, QPMouseDown);
  for (auto _ : state) {
    brush.performDrawAtPoint(forward ? b : a, &mask, nullptr, QPMouseDragged);
    forward = !forward;
  }
}
BENCHMARK(BM_BrushLongDiagonalSegment)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// Reference: stroking the whole path of range(0) segments once.
void BM_WholePathRestroke(benchmark::State& state) {
  mv::Bitmap mask(2000, 2000);
  const auto points = walk(std::size_t(state.range(0)), 2000, 1);
  mv::BezierPath path;
  path.setLineWidth(38);
  path.setLineCapStyle(Qt::RoundCap);
  path.setLineJoinStyle(Qt::RoundJoin);
  for (std::size_t i = 1; i < points.size(); ++i) {
    path.moveTo(points[i - 1]);
    path.lineTo(points[i]);
  }
  for (auto _ : state) {
    mv::BitmapContext ctx(mask);
    ctx.setCompositing(mv::Compositing::Copy);
    ctx.strokePath(path, mv::kRemoveMarkColor);
  }
}
BENCHMARK(BM_WholePathRestroke)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

mv::Bitmap markedMask() {
  mv::Bitmap mask(4000, 3000);
  mv::BitmapContext ctx(mask);
  ctx.setCompositing(mv::Compositing::Copy);
  mv::BezierPath path;
  path.setLineWidth(60);
  path.setLineCapStyle(Qt::RoundCap);
  const auto points = walk(3000, 3000, 2);
  for (std::size_t i = 1; i < points.size(); ++i) {
    path.moveTo(points[i - 1] * 1.3);
    path.lineTo(points[i] * 1.3);
  }
  ctx.strokePath(path, mv::kRemoveMarkColor);
  return mask;
}

void BM_SnapshotEncode(benchmark::State& state) {
  const mv::Bitmap mask = markedMask();
  for (auto _ : state) benchmark::DoNotOptimize(QPImageDataSource::encodeSnapshot(mask));
}
BENCHMARK(BM_SnapshotEncode)->Unit(benchmark::kMillisecond);

void BM_SnapshotDecode(benchmark::State& state) {
  const QByteArray data = QPImageDataSource::encodeSnapshot(markedMask());
  state.counters["bytes"] = double(data.size());
  for (auto _ : state) benchmark::DoNotOptimize(QPImageDataSource::decodeSnapshot(data));
}
BENCHMARK(BM_SnapshotDecode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
