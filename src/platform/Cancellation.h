#pragma once

#include <atomic>
#include <memory>

namespace orvane::platform {

// The observing side of a cancellation source. Cheap to copy; every copy sees the
// same flag. Set on one thread (the user-interface thread), read lock-free by any.
class CancellationToken {
 public:
  // A token that is never cancelled.
  CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  bool IsCancellationRequested() const noexcept { return flag_->load(std::memory_order_acquire); }

 private:
  friend class CancellationTokenSource;
  explicit CancellationToken(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  std::shared_ptr<std::atomic<bool>> flag_;
};

// One export's cancellation: Cancel() sets the flag once and for all.
class CancellationTokenSource {
 public:
  CancellationTokenSource() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  void Cancel() noexcept { flag_->store(true, std::memory_order_release); }
  bool IsCancellationRequested() const noexcept { return flag_->load(std::memory_order_acquire); }
  CancellationToken Token() const { return CancellationToken(flag_); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace orvane::platform
