#pragma once

// Entry points of the sampler for its tests only: nothing in the application calls
// them.

#include <cstdint>

#include "engine/Sampler.h"

namespace orvane::engine {

// SampleColumns, with every approximate coordinate of the vectorised kernels moved
// by `skew` source pixels before it is checked against the half-way margin, and
// every cosine moved by skew × kBoundMargin / kRoundingMargin before it is checked
// against the row bounds, and every direction's angle by as much before it is
// checked against the column bounds (on every route that reads the bounds, the
// portable one included). An error up to a margin (|skew| < kRoundingMargin) must
// change no byte.
std::int32_t SampleColumnsWithSkewForTesting(const SamplerContext& context, FaceSamplingState& state, std::int32_t x0,
                                             std::int32_t x1, double skew);

// SampleColumns, with every predicted change of row of the side faces' spans moved
// by `rows` rows (a whole number): a wrong prediction, which the spans' tests must
// catch, so that no byte changes.
std::int32_t SampleColumnsWithSpanShiftForTesting(const SamplerContext& context, FaceSamplingState& state,
                                                  std::int32_t x0, std::int32_t x1, double rows);

}  // namespace orvane::engine
