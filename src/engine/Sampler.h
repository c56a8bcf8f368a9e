#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

#include "engine/Face.h"
#include "platform/Cancellation.h"
#include "platform/Stopwatch.h"

namespace orvane::engine {

// Twice the double nearest pi.
inline constexpr double tau = 6.283185307179586;

// value clamped to [min, max]; the lower bound is tested first, so with min > max a
// value below min gives min and any other value gives max.
constexpr std::int32_t Clamp(std::int32_t value, std::int32_t min, std::int32_t max) {
  if (value < min) return min;
  if (value > max) return max;
  return value;
}

// Which route computes the samples. Every route gives the same bytes (tests compare
// them with the plain per-sample formula): Best stands for the fastest route this
// processor has (or the one a tool chose with SelectSamplerKernel); Avx512 and
// Avx2 are the vectorised kernels, taken only where the processor has them and the
// source fits their bounds (sides up to 2^24 pixels, 2 GiB of pixels), the
// portable route otherwise; Portable is the routine for any processor.
enum class SamplerKernel { Best, Avx512, Avx2, Portable };

// The route's name as tools write it: "best", "avx512", "avx2", "portable".
const char* SamplerKernelName(SamplerKernel kernel);

// Whether this build and this processor have the route (Best and Portable always).
bool HaveSamplerKernel(SamplerKernel kernel);

// The route that Best stands for in this process.
SamplerKernel BestSamplerKernel();

// For tools and benchmarks that compare routes on whole exports: from now on Best
// stands for `kernel` in this process (Best itself restores the fastest). Throws
// platform::ArgumentError, changing nothing, when the processor lacks the route.
void SelectSamplerKernel(SamplerKernel kernel);

// What the per-column routine reads from its renderer.
struct SamplerContext {
  platform::CancellationToken cancellationToken;
  std::int32_t rotationDegrees = 180;
  std::span<const std::uint8_t> sourceBytes;
  std::span<std::uint8_t> faceBytes;
  // Raises the renderer's Updated event with a new report over its faces; empty
  // when nobody is subscribed.
  std::function<void()> raiseUpdated;
  SamplerKernel kernel = SamplerKernel::Best;
};

// One face's sampling state, filled by the renderer before the face's loop starts.
struct FaceSamplingState {
  Face* face = nullptr;
  std::int32_t sampleWidth = 0;
  std::int32_t sampleHeight = 0;
  double sourceWidth = 0;
  double sourceHeight = 0;
  std::int32_t bytesPerPixel = 4;
  std::atomic<std::int32_t> i{0};  // samples taken so far
  platform::Stopwatch timer;
};

// Samples column x of the face's grid: for every row, top to bottom, the nearest
// source pixel in the direction the sample looks, copied into the face buffer.
// Returns at once, writing and counting nothing, when cancellation has been
// requested; a column that has started runs to its last row.
//
// Counting: the column adds its samples to face->ProcessedPixels and then to i with
// one atomic increment each, once its rows are done (so the counters of a column in
// progress lag by at most one column). For every multiple of 100,000 that this
// increment of i reaches or passes, it raises Updated (through raiseUpdated, when
// set) and then stores the timer's whole milliseconds into face->ProcessingTime.
// Every multiple is thus raised exactly once, by the worker whose increment reached
// it, and both counters end at sampleWidth × sampleHeight.
//
// The results are those of the plain per-sample formula to the bit: IEEE double in
// the written order, halves rounded to even. Throws platform::IndexOutOfRangeError
// when a sample's byte range falls outside its buffer; the rows before it have been
// copied and counted, that sample copies nothing.
void SampleColumn(const SamplerContext& context, FaceSamplingState& state, std::int32_t x);

// Columns x0 to x1 − 1, as SampleColumn would sample them one after another, but in
// groups of up to eight neighbouring columns sampled side by side, so that their
// rows share cache lines: the columns of a group test the token when the group
// starts, the group's columns that start are sampled completely, and their samples
// are counted with one increment when the group is done. Returns the number of
// columns sampled: those before the first whose test found the token set.
std::int32_t SampleColumns(const SamplerContext& context, FaceSamplingState& state, std::int32_t x0, std::int32_t x1);

// Whether SampleColumnsInto can sample this face: a named face, four-byte pixels,
// whole source sizes and a source buffer that holds them.
bool CanSampleInto(const SamplerContext& context, const FaceSamplingState& state);

// The same as SampleColumns, but sample (x, y) goes to target + y × stride + (x − x0)
// × 4 instead of the face buffer, which stays untouched: the caller's buffer holds
// sampleHeight rows of (x1 − x0) pixels. With `opaque`, each sample's fourth byte
// (alpha) is stored as 255: the sampled pixel drawn over opaque black. Only when
// CanSampleInto holds.
std::int32_t SampleColumnsInto(const SamplerContext& context, FaceSamplingState& state, std::int32_t x0,
                               std::int32_t x1, std::uint8_t* target, std::ptrdiff_t stride, bool opaque = false);

}  // namespace orvane::engine
