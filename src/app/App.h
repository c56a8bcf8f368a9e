#pragma once

#include "xaml/Application.h"
#include "xaml/Window.h"

namespace orvane::app {

// The application object: puts a frame into the window at launch, shows the main
// page in it, lets suspension proceed, and turns a failed navigation into an error.
class App final : public xaml::Application {
 public:
  App();
  void InitializeComponent();

 protected:
  void OnLaunched(xaml::LaunchActivatedEventArgs& e) override;

 private:
  void OnSuspending(xaml::Application& sender, xaml::SuspendingEventArgs& e);
  void OnNavigationFailed(xaml::DependencyObject& sender, xaml::NavigationFailedEventArgs& e);

  bool _contentLoaded = false;
};

}  // namespace orvane::app
