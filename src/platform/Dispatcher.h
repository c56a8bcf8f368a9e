#pragma once

#include <functional>

#include <QFuture>

namespace orvane::platform {

enum class CoreDispatcherPriority { Low, Normal, High };

// The user-interface thread's queue. RunAsync may be called from any thread: it
// queues the handler and returns at once; the handlers run later on the
// user-interface thread (the thread of the Qt application object), one after
// another in the order in which they were queued. Every call queues its own item.
class CoreDispatcher {
 public:
  using DispatchedHandler = std::function<void()>;

  // The returned future finishes once the handler has run (with the handler's
  // exception, if it threw; such an exception is also reported on stderr, and the
  // queue goes on). Waiting for it is optional.
  QFuture<void> RunAsync(CoreDispatcherPriority priority, DispatchedHandler handler) const;

  // True on the user-interface thread.
  bool HasThreadAccess() const;
};

class CoreWindow {
 public:
  CoreDispatcher& Dispatcher() { return dispatcher_; }

 private:
  CoreDispatcher dispatcher_;
};

class CoreApplicationView {
 public:
  platform::CoreWindow& CoreWindow() { return window_; }

 private:
  platform::CoreWindow window_;
};

class CoreApplication {
 public:
  // The application's main view; its window's dispatcher serves the user-interface
  // thread. Safe to call from any thread.
  static CoreApplicationView& MainView();
};

}  // namespace orvane::platform
