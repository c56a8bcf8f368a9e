#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

namespace orvane::platform {

// Identifies one subscription, for removing it again.
struct EventToken {
  std::uint64_t value = 0;
  friend bool operator==(const EventToken&, const EventToken&) = default;
};

// A multicast event whose subscriber list is never changed in place: Add and Remove
// build a new list and install it with compare-and-swap, retrying when another
// thread installed one first. Raise reads the list once and calls every subscriber
// in order of subscription on the raising thread, so handlers may run on several
// threads at once. A handler's exception propagates out of Raise and stops it.
template <typename... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  EventToken Add(Handler handler) {
    EventToken token{next_.fetch_add(1, std::memory_order_relaxed) + 1};
    auto current = list_.load();
    for (;;) {
      auto next = std::make_shared<List>(current ? *current : List{});
      next->push_back({token, handler});
      if (list_.compare_exchange_weak(current, std::shared_ptr<const List>(std::move(next)))) break;
    }
    return token;
  }

  // Removes the last subscription with this token; unchanged when it is absent.
  void Remove(EventToken token) {
    auto current = list_.load();
    for (;;) {
      if (!current) return;
      auto next = std::make_shared<List>(*current);
      auto it = std::find_if(next->rbegin(), next->rend(), [&](const Entry& e) { return e.token == token; });
      if (it == next->rend()) return;
      next->erase(std::next(it).base());
      if (list_.compare_exchange_weak(current, std::shared_ptr<const List>(std::move(next)))) break;
    }
  }

  bool HasSubscribers() const {
    auto current = list_.load();
    return current && !current->empty();
  }

  void Raise(Args... args) const {
    auto current = list_.load();
    if (!current) return;
    for (const auto& entry : *current) entry.handler(args...);
  }

 private:
  struct Entry {
    EventToken token;
    Handler handler;
  };
  using List = std::vector<Entry>;
  std::atomic<std::shared_ptr<const List>> list_;
  std::atomic<std::uint64_t> next_{0};
};

}  // namespace orvane::platform
