// Sampling speed: a 4096 × 2048 source on a 1024 grid, per face on one worker and
// for all six faces on max(1, cores / 2) workers, against a literal scalar
// rendering of the per-sample formula as the baseline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Face.h"
#include "engine/OutputConfiguration.h"
#include "engine/Sampler.h"
#include "graphics/CanvasBitmap.h"
#include "graphics/CanvasDevice.h"
#include "platform/ByteBuffer.h"
#include "platform/Parallel.h"

namespace {

using namespace orvane;

constexpr std::int32_t kSourceWidth = 4096;
constexpr std::int32_t kSourceHeight = 2048;
constexpr std::int32_t kGrid = 1024;
const char* const kFaces[] = {"front", "right", "back", "left", "up", "down"};

struct Fixture {
  std::vector<std::uint8_t> source;
  std::vector<std::uint8_t> target;
  std::unique_ptr<engine::OutputConfiguration> configuration;
  std::vector<std::unique_ptr<engine::Face>> faces;

  Fixture() : source(std::size_t{kSourceWidth} * kSourceHeight * 4), target(std::size_t{kGrid} * kGrid * 4) {
    for (std::size_t k = 0; k < source.size(); ++k) source[k] = static_cast<std::uint8_t>(k * 2654435761u >> 13);
    configuration = std::make_unique<engine::OutputConfiguration>();
    auto device = std::make_shared<graphics::CanvasDevice>(16384);
    for (const char* name : kFaces) {
      auto bitmap = std::make_shared<graphics::CanvasBitmap>(device, platform::MakeByteArray(4), 0,
                                                             graphics::BitmapSize{1, 1}, 4);
      faces.push_back(std::make_unique<engine::Face>(name, 0, 0, bitmap, *configuration));
    }
  }

  void Sample(engine::Face& face, int workers) {
    engine::SamplerContext context;
    context.sourceBytes = source;
    context.faceBytes = target;
    engine::FaceSamplingState state;
    state.face = &face;
    state.sampleWidth = kGrid;
    state.sampleHeight = kGrid;
    state.sourceWidth = kSourceWidth;
    state.sourceHeight = kSourceHeight;
    state.timer.Start();
    platform::ParallelFor(0, kGrid, workers, [&](std::int32_t x) { engine::SampleColumn(context, state, x); });
  }

  // The formula step by step with the standard library, one sample at a time.
  void SampleLiteral(const engine::Face& face) {
    constexpr double pi = 3.141592653589793;
    const double t = 180 * pi / 180;
    for (std::int32_t x = 0; x < kGrid; ++x) {
      const double a = ((x + 0.5) * 2) / kGrid - 1;
      for (std::int32_t y = 0; y < kGrid; ++y) {
        const double b = ((y + 0.5) * 2) / kGrid - 1;
        const engine::Vector3 v = face.GetOrientation(a, b);
        const double r = std::sqrt((v.X() * v.X() + v.Y() * v.Y()) + v.Z() * v.Z());
        const double theta = std::acos(v.Z() / r);
        const double lambda = std::atan2(v.Y(), v.X());
        const double fy = theta * kSourceHeight / pi - 0.5;
        const double u = std::fmod(std::fmod(lambda + t, engine::tau) + engine::tau, engine::tau);
        const double fx = u * kSourceWidth / pi * 0.5 - 0.5;
        const int sx = engine::Clamp(static_cast<int>(std::nearbyint(fx)), 0, kSourceWidth - 1);
        const int sy = engine::Clamp(static_cast<int>(std::nearbyint(fy)), 0, kSourceHeight - 1);
        const auto src = static_cast<std::int32_t>((sy * static_cast<double>(kSourceWidth) + sx) * 4);
        const std::int32_t dst = (kGrid * y + x) * 4;
        for (int k = 0; k < 4; ++k) target[dst + k] = source[src + k];
      }
    }
  }
};

// The machine is shared: besides mean and median, report the fastest repetition,
// the one least disturbed by other work (run with --benchmark_repetitions=N).
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void PerSample(benchmark::State& state, std::int64_t samples) {
  state.SetItemsProcessed(state.iterations() * samples);
  // Seconds per sample, shown with an SI prefix (24.9n = 24.9 ns).
  state.counters["time_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * samples),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One face on one worker.
void BM_SampleFace(benchmark::State& state) {
  Fixture& f = Shared();
  engine::Face& face = *f.faces[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(face.Name());
  for (auto _ : state) {
    f.Sample(face, 1);
    benchmark::DoNotOptimize(f.target.data());
  }
  PerSample(state, std::int64_t{kGrid} * kGrid);
}
BENCHMARK(BM_SampleFace)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

// All six faces in turn on one worker.
void BM_SampleSixFaces(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state)
    for (auto& face : f.faces) {
      f.Sample(*face, 1);
      benchmark::DoNotOptimize(f.target.data());
    }
  PerSample(state, 6 * std::int64_t{kGrid} * kGrid);
}
BENCHMARK(BM_SampleSixFaces)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

// All six faces in turn on the renderer's max(1, cores / 2) workers.
void BM_SampleSixFacesParallel(benchmark::State& state) {
  Fixture& f = Shared();
  const int workers = std::max(1, platform::ProcessorCount() / 2);
  state.SetLabel(std::to_string(workers) + " workers");
  for (auto _ : state)
    for (auto& face : f.faces) {
      f.Sample(*face, workers);
      benchmark::DoNotOptimize(f.target.data());
    }
  PerSample(state, 6 * std::int64_t{kGrid} * kGrid);
}
BENCHMARK(BM_SampleSixFacesParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

// Baseline: the literal formula, six faces on one worker.
void BM_LiteralSixFaces(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state)
    for (auto& face : f.faces) {
      f.SampleLiteral(*face);
      benchmark::DoNotOptimize(f.target.data());
    }
  PerSample(state, 6 * std::int64_t{kGrid} * kGrid);
}
BENCHMARK(BM_LiteralSixFaces)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

}  // namespace

BENCHMARK_MAIN();
