#include "platform/Dispatcher.h"

#include <exception>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPromise>
#include <QThread>
#include <QtDebug>

#include "platform/Errors.h"

namespace orvane::platform {

namespace {
// Taken by the queueing thread around posting an item and by the item before it
// reads what it carries: the hand-over in the language's own terms. Qt's event
// queue orders the two as well, but through locks that race detectors cannot see
// into. Held only for the posting itself, never while a handler runs.
std::mutex& HandOver() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

QFuture<void> CoreDispatcher::RunAsync(CoreDispatcherPriority priority, DispatchedHandler handler) const {
  // One priority serves all: the queue keeps the order of the calls, which is what
  // the callers rely on.
  (void)priority;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) throw PlatformError("The dispatcher needs the application object: there is no user-interface thread yet.");
  std::lock_guard handOver(HandOver());
  auto promise = std::make_shared<QPromise<void>>();
  QFuture<void> future = promise->future();
  promise->start();
  // Queued calls to one receiver are posted under the receiver thread's queue lock,
  // so items from several threads run in the order in which they were posted.
  const bool queued = QMetaObject::invokeMethod(
      app,
      [promise, handler = std::move(handler)]() {
        { std::lock_guard received(HandOver()); }
        try {
          handler();
        } catch (const std::exception& e) {
          qCritical("A dispatched handler failed: %s", e.what());
          promise->setException(std::current_exception());
        } catch (...) {
          qCritical("A dispatched handler failed with an unknown error.");
          promise->setException(std::current_exception());
        }
        promise->finish();
      },
      Qt::QueuedConnection);
  if (!queued) throw PlatformError("The dispatcher could not queue the handler.");
  return future;
}

bool CoreDispatcher::HasThreadAccess() const {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

CoreApplicationView& CoreApplication::MainView() {
  static CoreApplicationView view;
  return view;
}

}  // namespace orvane::platform
