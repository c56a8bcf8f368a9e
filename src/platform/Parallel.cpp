#include "platform/Parallel.h"

#include <algorithm>
#include <thread>

#include <sched.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

namespace orvane::platform {

int ProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void ParallelFor(std::int32_t fromInclusive, std::int32_t toExclusive, int maxDegreeOfParallelism,
                 const std::function<void(std::int32_t)>& body) {
  if (toExclusive <= fromInclusive) return;
  const int degree = std::max(1, maxDegreeOfParallelism);
  if (degree == 1) {
    for (std::int32_t i = fromInclusive; i < toExclusive; ++i) body(i);
    return;
  }
  // An arena of `degree` slots, one of them reserved for the calling thread, which
  // works in the loop. A throwing body cancels the loop's task group: no further
  // index starts, and TBB rethrows the first exception once running bodies return.
  tbb::task_arena arena(degree, 1);
  arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::int32_t>(fromInclusive, toExclusive, 1),
        [&](const tbb::blocked_range<std::int32_t>& range) {
          for (std::int32_t i = range.begin(); i != range.end(); ++i) body(i);
        },
        tbb::simple_partitioner());
  });
}

}  // namespace orvane::platform
