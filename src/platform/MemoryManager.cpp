/*
 * Keeps two independent process-wide atomics: a recorded mode that nothing here acts on, and a
 * tally that grows by one after each heap trim.
 */
#include "platform/MemoryManager.h"

#include <atomic>

#include <malloc.h>

namespace orvane::platform {

namespace {
std::atomic<GCLatencyMode> currentMode{GCLatencyMode::Interactive};
std::atomic<std::uint64_t> collections{0};
}  // namespace

GCLatencyMode GCSettings::LatencyMode() noexcept { return currentMode.load(std::memory_order_acquire); }

void GCSettings::LatencyMode(GCLatencyMode mode) noexcept { currentMode.store(mode, std::memory_order_release); }

void GC::Collect() noexcept {
  ::malloc_trim(0);
  // Counts calls, not successes: the trim's result is ignored.
  collections.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t GC::CollectionCount() noexcept { return collections.load(std::memory_order_relaxed); }

}  // namespace orvane::platform
