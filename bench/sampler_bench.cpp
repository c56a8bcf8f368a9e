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
#include "engine/Sampler.h"
#include "platform/Parallel.h"
// The sampler's test helpers: faces without a page, sampling state, the literal formula.
#include "../tests/engine/SamplerTestSupport.h"

namespace {

using namespace orvane;
using engine::sampler_testing::kFaceNames;

constexpr std::int32_t kSourceWidth = 4096;
constexpr std::int32_t kSourceHeight = 2048;
constexpr std::int32_t kGrid = 1024;

struct Fixture {
  std::vector<std::uint8_t> source;
  std::vector<std::uint8_t> target;
  std::vector<std::unique_ptr<engine::Face>> faces;

  Fixture() : source(std::size_t{kSourceWidth} * kSourceHeight * 4), target(std::size_t{kGrid} * kGrid * 4) {
    for (std::size_t k = 0; k < source.size(); ++k) source[k] = static_cast<std::uint8_t>(k * 2654435761u >> 13);
    for (const char* name : kFaceNames) faces.push_back(engine::sampler_testing::MakeFace(name));
  }

  void Sample(engine::Face& face, int workers) {
    engine::sampler_testing::Sampling sampling(face, kGrid, kSourceWidth, kSourceHeight, source, target);
    sampling.AllParallel(workers);
  }

  // The formula step by step with the standard library, one sample at a time.
  void SampleLiteral(const engine::Face& face) {
    engine::sampler_testing::RenderLiteral(face, kGrid, kSourceWidth, kSourceHeight, source, target);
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
