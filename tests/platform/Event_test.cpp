/*
 * Exercises Event by subscribing small handlers that change the argument given to Raise, so the
 * final text or number shows which handlers ran and in what order. Tokens from Add are what Remove
 * uses to pick out a single subscription.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"

namespace orvane::platform {
namespace {

TEST(EventTest, RaisesInOrderOfSubscriptionAndRemovesOnlyTheGivenOne) {
  Event<std::string&> event;
  std::string log;
  event.Raise(log);  // nobody subscribed: nothing happens
  const EventToken a = event.Add([](std::string& s) { s += "a"; });
  const EventToken b = event.Add([](std::string& s) { s += "b"; });
  event.Add([](std::string& s) { s += "c"; });
  event.Raise(log);
  EXPECT_EQ(log, "abc");

  event.Remove(b);
  event.Remove(b);                 // already gone: unchanged
  event.Remove(EventToken{9999});  // never there: unchanged
  log.clear();
  event.Raise(log);
  EXPECT_EQ(log, "ac");

  event.Remove(a);
  log.clear();
  event.Raise(log);
  EXPECT_EQ(log, "c");
  // The third handler's token was not kept, so that subscription is still there.
  EXPECT_TRUE(event.HasSubscribers());
}

TEST(EventTest, AHandlerThatThrowsStopsTheRaise) {
  Event<int&> event;
  event.Add([](int& n) { ++n; });
  event.Add([](int&) { throw std::runtime_error("handler"); });
  event.Add([](int& n) { n += 100; });
  int n = 0;
  EXPECT_THROW(event.Raise(n), std::runtime_error);
  // Handlers add 1, throw, or add 100: a result of 1 shows the first ran and the third was not
  // reached.
  EXPECT_EQ(n, 1);
}

// Subscriptions made on several threads at once are all kept.
TEST(EventTest, ConcurrentSubscriptionsAreAllKept) {
  Event<std::atomic<int>&> event;
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // Adds and removals interleave across threads; an extra handler left behind would add a
        // million, far above the expected 8 * 200 = 1600.
        const EventToken extra = event.Add([](std::atomic<int>& n) { n += 1000000; });
        event.Add([](std::atomic<int>& n) { ++n; });
        event.Remove(extra);
      }
    });
  // All threads must finish first, so that the single raise sees the final set of handlers.
  for (auto& thread : threads) thread.join();
  std::atomic<int> n{0};
  event.Raise(n);
  EXPECT_EQ(n.load(), kThreads * kEach);
}

}  // namespace
}  // namespace orvane::platform
