#include "platform/Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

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
#if defined(__SANITIZE_THREAD__)
  // oneTBB is not built with ThreadSanitizer, which then cannot see the ordering
  // its scheduler provides; under TSan the same loop runs on plain threads.
  std::atomic<std::int32_t> next{fromInclusive};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex errorLock;
  auto worker = [&] {
    while (!failed.load()) {
      const std::int32_t i = next.fetch_add(1);
      if (i >= toExclusive) return;
      try {
        body(i);
      } catch (...) {
        std::lock_guard lock(errorLock);
        if (!error) error = std::current_exception();
        failed.store(true);
      }
    }
  };
  std::vector<std::thread> helpers;
  for (int t = 1; t < degree; ++t) helpers.emplace_back(worker);
  worker();
  for (auto& t : helpers) t.join();
  if (error) std::rethrow_exception(error);
#else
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
#endif
}

}  // namespace orvane::platform
