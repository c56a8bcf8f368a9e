#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace orvane::platform {

// A monotonic stopwatch read in whole milliseconds. Start() may be called once by
// one thread while others read ElapsedMilliseconds() (0 until started).
class Stopwatch {
 public:
  void Start() noexcept {
    start_.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    running_.store(true, std::memory_order_release);
  }
  bool IsRunning() const noexcept { return running_.load(std::memory_order_acquire); }

  // Whole milliseconds since Start(), truncated; 0 while not started.
  std::int64_t ElapsedMilliseconds() const noexcept {
    if (!IsRunning()) return 0;
    auto elapsed = Clock::now().time_since_epoch() - Clock::duration(start_.load(std::memory_order_acquire));
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::atomic<Clock::rep> start_{0};
  std::atomic<bool> running_{false};
};

}  // namespace orvane::platform
