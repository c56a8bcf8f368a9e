#pragma once

#include <cstdint>
#include <functional>

namespace orvane::platform {

// The number of logical processors this process may run on (at least 1).
int ProcessorCount();

// Runs body(i) once for every i in [fromInclusive, toExclusive), in any order, on at
// most maxDegreeOfParallelism threads at once, the calling thread being one of them.
// Returns when every started call has returned. When a call throws, no further
// index is started, and the first exception is rethrown once the running calls
// have returned.
void ParallelFor(std::int32_t fromInclusive, std::int32_t toExclusive, int maxDegreeOfParallelism,
                 const std::function<void(std::int32_t)>& body);

}  // namespace orvane::platform
