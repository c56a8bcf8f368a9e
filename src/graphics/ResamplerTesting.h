#pragma once

// The resampler's route choice, for the tests: its hand-written AVX2 kernels (the
// horizontal pass and the narrow-strip passes) run wherever the processor has AVX2,
// so the generic kernels that other processors take are reached here only by
// turning the AVX2 ones off.

namespace orvane::graphics::testing {

// Whether this build and this processor have the resampler's AVX2 kernels.
bool ResamplerHasAvx2Kernels();

// Lets the resampler take its AVX2 kernels (the default) or not, for every call
// from now on, on every thread. Set only while no resampling is under way.
void AllowResamplerAvx2ForTesting(bool allowed);

}  // namespace orvane::graphics::testing
