#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <QObject>

class QIODevice;

#include "xaml/Core.h"

namespace orvane::xaml {

enum class ApplicationExecutionState { NotRunning, Running, Suspended, Terminated, ClosedByUser };

class LaunchActivatedEventArgs {
 public:
  LaunchActivatedEventArgs(bool prelaunchActivated, std::string arguments,
                           ApplicationExecutionState previous = ApplicationExecutionState::NotRunning)
      : prelaunch_(prelaunchActivated), arguments_(std::move(arguments)), previous_(previous) {}
  bool PrelaunchActivated() const { return prelaunch_; }
  const std::string& Arguments() const { return arguments_; }
  ApplicationExecutionState PreviousExecutionState() const { return previous_; }

 private:
  bool prelaunch_;
  std::string arguments_;
  ApplicationExecutionState previous_;
};

// One suspension. It proceeds once every deferral taken from it has completed.
class SuspendingOperation {
 public:
  class Deferral {
   public:
    void Complete();

   private:
    friend class SuspendingOperation;
    explicit Deferral(std::shared_ptr<int> outstanding) : outstanding_(std::move(outstanding)) {}
    std::shared_ptr<int> outstanding_;
    bool completed_ = false;
  };

  SuspendingOperation() : outstanding_(std::make_shared<int>(0)) {}
  std::shared_ptr<Deferral> GetDeferral();
  int OutstandingDeferrals() const { return *outstanding_; }
  int DeferralsTaken() const { return taken_; }
  bool CanProceed() const { return *outstanding_ == 0; }

 private:
  std::shared_ptr<int> outstanding_;
  int taken_ = 0;
};

using SuspendingDeferral = SuspendingOperation::Deferral;

class SuspendingEventArgs {
 public:
  explicit SuspendingEventArgs(xaml::SuspendingOperation& operation) : operation_(&operation) {}
  xaml::SuspendingOperation& SuspendingOperation() const { return *operation_; }

 private:
  xaml::SuspendingOperation* operation_;
};

class Application;
using SuspendingEventHandler = std::function<void(Application& sender, SuspendingEventArgs& e)>;

class ApplicationInitializationCallbackParams {};
using ApplicationInitializationCallback = std::function<void(ApplicationInitializationCallbackParams& p)>;

enum class ComponentResourceLocation { Application, Nested };

// What the markup loader calls for every element that carries a connection id.
class IComponentConnector {
 public:
  virtual ~IComponentConnector() = default;
  virtual void Connect(int connectionId, DependencyObject* target) = 0;
};

class IComponentConnector2 {
 public:
  virtual ~IComponentConnector2() = default;
  virtual IComponentConnector* GetBindingConnector(int connectionId, DependencyObject* target) = 0;
};

// The application object. One exists at a time; it lives until the process ends
// (or a test shuts it down). Built on the Qt application object, which must exist
// before it.
class Application : public QObject {
 public:
  Application();
  ~Application() override;

  static Application* Current();

  // Makes the application object through the callback, launches it (no pre-launch,
  // no arguments) and runs the user-interface thread's event loop until the last
  // window closes. An error that escapes the launch or the loop is reported on
  // stderr and ends the run with exit code 1.
  static int Start(ApplicationInitializationCallback callback);

  // The steps of Start, for tests and embedders: Initialize makes the application
  // object (replacing any earlier one), Launch delivers a launch to it.
  static void Initialize(const ApplicationInitializationCallback& callback);
  static void Launch(LaunchActivatedEventArgs& e);
  // Raises Suspending on the current application (Qt's ApplicationSuspended state
  // does the same) and returns the operation, whose deferrals tell whether the
  // suspension may proceed.
  static xaml::SuspendingOperation RaiseSuspending();
  // Destroys the current window and application object (tests).
  static void Shutdown();

  // Builds the page's elements from its markup, a Qt Designer .ui file of the
  // application package ("ms-appx:///MainPage.ui"), and calls the page's Connect
  // for every element that carries a connection id. Throws platform::PlatformError
  // when the markup is missing or does not load, or an element breaks its rules.
  static void LoadComponent(DependencyObject* component, const std::string& uri, ComponentResourceLocation location);
  // The same from markup already open; `address` names it in errors.
  static void LoadComponentFrom(DependencyObject* component, QIODevice& markup, const std::string& address);

  platform::EventToken Suspending(SuspendingEventHandler handler) { return suspending_.Add(std::move(handler)); }

 protected:
  virtual void OnLaunched(LaunchActivatedEventArgs& e) { (void)e; }

 private:
  platform::Event<Application&, SuspendingEventArgs&> suspending_;
};

}  // namespace orvane::xaml
