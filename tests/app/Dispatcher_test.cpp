// The main view's dispatcher: items from any thread run on the user-interface
// thread, in the order in which they were queued.
#include <atomic>
#include <thread>
#include <vector>

#include <QThread>

#include "AppTestSupport.h"
#include "platform/Dispatcher.h"

namespace orvane::app::testing {
namespace {

TEST(DispatcherTest, RunsItemsFromSeveralThreadsInQueueOrderOnTheUiThread) {
  constexpr int kThreads = 6;
  constexpr int kItems = 2000;
  platform::CoreDispatcher& dispatcher = platform::CoreApplication::MainView().CoreWindow().Dispatcher();
  EXPECT_TRUE(dispatcher.HasThreadAccess());
  std::vector<std::pair<int, int>> ran;  // touched on the UI thread only
  std::atomic<int> offThread{0};
  QThread* ui = QThread::currentThread();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      EXPECT_FALSE(dispatcher.HasThreadAccess());
      for (int i = 0; i < kItems; ++i) {
        dispatcher.RunAsync(platform::CoreDispatcherPriority::Normal, [&, t, i] {
          if (QThread::currentThread() != ui) ++offThread;
          ran.emplace_back(t, i);
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(ran.empty());  // queued, not run by the callers
  ASSERT_TRUE(WaitUntil([&] { return ran.size() == kThreads * kItems; }));
  EXPECT_EQ(offThread.load(), 0);
  std::vector<int> next(kThreads, 0);
  for (const auto& [t, i] : ran) {
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
}

TEST(DispatcherTest, ItemsQueuedOnTheUiThreadRunLaterInOrderAndTheFutureFinishes) {
  platform::CoreDispatcher& dispatcher = platform::CoreApplication::MainView().CoreWindow().Dispatcher();
  std::vector<int> ran;
  QFuture<void> last;
  for (int i = 0; i < 10; ++i)
    last = dispatcher.RunAsync(platform::CoreDispatcherPriority::Normal, [&, i] { ran.push_back(i); });
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(WaitUntil([&] { return last.isFinished(); }));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // A failing item is reported through its future; the queue goes on.
  QFuture<void> failing = dispatcher.RunAsync(platform::CoreDispatcherPriority::Normal,
                                              [] { throw platform::PlatformError("item failed"); });
  bool after = false;
  dispatcher.RunAsync(platform::CoreDispatcherPriority::Normal, [&] { after = true; });
  ASSERT_TRUE(WaitUntil([&] { return after; }));
  EXPECT_TRUE(failing.isFinished());
  EXPECT_THROW(failing.waitForFinished(), platform::PlatformError);
}

}  // namespace
}  // namespace orvane::app::testing
