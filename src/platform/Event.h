#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::platform {

// Identifies one subscription, for removing it again.
struct EventToken {
  std::uint64_t value = 0;
  friend bool operator==(const EventToken&, const EventToken&) = default;
};

// A multicast event whose subscriber list is never changed in place: Add and Remove
// build a new list and install it in one step, so a Raise that already read the old
// list calls exactly that list. Raise reads the list once and calls every
// subscriber in order of subscription on the raising thread, so handlers may run on
// several threads at once. A handler's exception propagates out of Raise and stops it.
//
// The list pointer is swapped under a small mutex rather than through
// std::atomic<std::shared_ptr>: libstdc++ 12's implementation of the latter releases
// its internal lock with a relaxed store, which ThreadSanitizer rightly flags. The
// lock is held only to copy or swap one pointer, never while a handler runs.
template <typename... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  EventToken Add(Handler handler) {
    EventToken token{next_.fetch_add(1, std::memory_order_relaxed) + 1};
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<List>(list_ ? *list_ : List{});
    next->push_back({token, std::move(handler)});
    list_ = std::move(next);
    return token;
  }

  // Removes the last subscription with this token; unchanged when it is absent.
  void Remove(EventToken token) {
    std::lock_guard lock(mutex_);
    if (!list_) return;
    auto it = std::find_if(list_->rbegin(), list_->rend(), [&](const Entry& e) { return e.token == token; });
    if (it == list_->rend()) return;
    auto next = std::make_shared<List>(*list_);
    next->erase(next->begin() + (std::distance(it, list_->rend()) - 1));
    list_ = std::move(next);
  }

  bool HasSubscribers() const {
    auto current = Snapshot();
    return current && !current->empty();
  }

  void Raise(Args... args) const {
    auto current = Snapshot();
    if (!current) return;
    for (const auto& entry : *current) entry.handler(args...);
  }

 private:
  struct Entry {
    EventToken token;
    Handler handler;
  };
  using List = std::vector<Entry>;

  std::shared_ptr<const List> Snapshot() const {
    std::lock_guard lock(mutex_);
    return list_;
  }

  mutable std::mutex mutex_;
  std::shared_ptr<const List> list_;
  std::atomic<std::uint64_t> next_{0};
};

}  // namespace orvane::platform
