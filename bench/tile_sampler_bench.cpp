// Sampling speed by tiles of neighbouring columns, as the renderer samples: per face
// on one worker, each route of this processor (portable, AVX2, AVX-512), on
// a 4096 × 2048 source at a 1024 grid and at a 16384 grid (a strip of its columns:
// the supersampled case), into the face buffer and into a tile buffer of its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Face.h"
#include "engine/Sampler.h"
// The sampler's test helpers: faces without a page.
#include "../tests/engine/SamplerTestSupport.h"

namespace {

using namespace orvane;
using engine::sampler_testing::kFaceNames;

constexpr std::int32_t kSourceWidth = 4096;
constexpr std::int32_t kSourceHeight = 2048;
constexpr std::int32_t kTile = 16;
constexpr engine::SamplerKernel kKernels[] = {engine::SamplerKernel::Portable, engine::SamplerKernel::Avx2,
                                              engine::SamplerKernel::Avx512};

struct Fixture {
  std::vector<std::uint8_t> source;
  std::vector<std::unique_ptr<engine::Face>> faces;

  Fixture() : source(std::size_t{kSourceWidth} * kSourceHeight * 4) {
    for (std::size_t k = 0; k < source.size(); ++k) source[k] = static_cast<std::uint8_t>(k * 2654435761u >> 13);
    for (const char* name : kFaceNames) faces.push_back(engine::sampler_testing::MakeFace(name));
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// range(0): face; range(1): grid side; range(2): the route, 0 portable, 1 AVX2, 2
// AVX-512 (skipped where the processor lacks it);
// range(3): 1 into a tile buffer, 0 into the face buffer. Grids above 2048 sample a
// strip of 512 columns from the middle of the face.
void BM_Tiles(benchmark::State& state) {
  Fixture& f = Shared();
  engine::Face& face = *f.faces[static_cast<std::size_t>(state.range(0))];
  const auto grid = static_cast<std::int32_t>(state.range(1));
  const engine::SamplerKernel kernel = kKernels[state.range(2)];
  if (!engine::HaveSamplerKernel(kernel)) {
    state.SkipWithError("this processor has no such kernel");
    return;
  }
  const bool intoTile = state.range(3) != 0;
  const std::int32_t columns = grid > 2048 ? 512 : grid;
  const std::int32_t first = (grid - columns) / 2;
  std::vector<std::uint8_t> faceBuffer(intoTile ? 4 : static_cast<std::size_t>(grid) * grid * 4);
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(grid) * kTile * 4);
  engine::SamplerContext context;
  context.sourceBytes = f.source;
  context.faceBytes = faceBuffer;
  context.kernel = kernel;
  state.SetLabel(face.Name() + " " + engine::SamplerKernelName(kernel) + (intoTile ? " tile" : " face buffer"));
  for (auto _ : state) {
    engine::FaceSamplingState sampling;
    sampling.face = &face;
    sampling.sampleWidth = grid;
    sampling.sampleHeight = grid;
    sampling.sourceWidth = kSourceWidth;
    sampling.sourceHeight = kSourceHeight;
    sampling.timer.Start();
    for (std::int32_t x = first; x < first + columns; x += kTile) {
      if (intoTile)
        engine::SampleColumnsInto(context, sampling, x, std::min(first + columns, x + kTile), tile.data(), kTile * 4);
      else
        engine::SampleColumns(context, sampling, x, std::min(first + columns, x + kTile));
    }
    benchmark::DoNotOptimize(tile.data());
    benchmark::DoNotOptimize(faceBuffer.data());
  }
  const double samples = static_cast<double>(state.iterations()) * columns * grid;
  state.counters["time_per_sample"] =
      benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Cases(benchmark::internal::Benchmark* b) {
  for (int face = 0; face < 6; ++face) {
    for (int kernel = 0; kernel <= 2; ++kernel) {
      b->Args({face, 1024, kernel, 0});
      b->Args({face, 16384, kernel, 1});
    }
    b->Args({face, 16384, 1, 0});
  }
}
BENCHMARK(BM_Tiles)->Apply(Cases)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

}  // namespace

BENCHMARK_MAIN();
