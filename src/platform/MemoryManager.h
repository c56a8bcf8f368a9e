#pragma once

#include <cstdint>

namespace orvane::platform {

// The latency modes of a collecting memory manager, kept as names of intent. C++
// frees memory deterministically, so there is no collector whose pauses a mode
// could shape: a mode here is a recorded value that code can set and read back
// (and tests can observe), with no effect on allocation.
enum class GCLatencyMode {
  Batch = 0,                // throughput first
  Interactive = 1,          // the default
  LowLatency = 2,           // short-lived: avoid pauses
  SustainedLowLatency = 3,  // long-running work that should not be paused
};

// The process's current latency mode. Starts as Interactive; reads and writes are
// atomic and may come from any thread.
class GCSettings {
 public:
  static GCLatencyMode LatencyMode() noexcept;
  static void LatencyMode(GCLatencyMode mode) noexcept;
};

// An explicit, blocking collection. There is no garbage to find: what a collection
// can still do for a process that has just freed large blocks (an export's bitmaps,
// render target and encoder buffers) is hand the allocator's free memory back to
// the kernel, so the next face starts from a small resident set. Collect() does that
// with malloc_trim(0): every arena's top is trimmed and whole free pages inside the
// heap are released (memory handed out by ByteBuffer's own mappings is unaffected).
class GC {
 public:
  static void Collect() noexcept;
  // How many times Collect() has run in this process.
  static std::uint64_t CollectionCount() noexcept;
};

}  // namespace orvane::platform
