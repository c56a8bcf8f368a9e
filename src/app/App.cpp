#include "app/App.h"

#include <stdexcept>
#include <string>

#include "app/MainPage.h"

namespace orvane::app {

App::App() {
  InitializeComponent();
  Suspending([this](xaml::Application& sender, xaml::SuspendingEventArgs& e) { OnSuspending(sender, e); });
}

void App::InitializeComponent() {
  // The application object has no markup, resources or handlers of its own.
  if (!_contentLoaded) _contentLoaded = true;
}

void App::OnLaunched(xaml::LaunchActivatedEventArgs& e) {
  xaml::Window& window = xaml::Window::Current();
  auto* rootFrame = dynamic_cast<xaml::Frame*>(window.Content());
  if (!rootFrame) {
    rootFrame = new xaml::Frame();
    rootFrame->NavigationFailed([this](xaml::DependencyObject& sender, xaml::NavigationFailedEventArgs& args) {
      OnNavigationFailed(sender, args);
    });
    window.Content(rootFrame);
  }
  if (e.PrelaunchActivated()) return;
  if (rootFrame->Content() == nullptr) rootFrame->Navigate(MainPage::Type(), e.Arguments());
  window.Activate();
}

void App::OnSuspending(xaml::Application& sender, xaml::SuspendingEventArgs& e) {
  (void)sender;
  // Nothing to save: the settings are saved at the start of every export.
  auto deferral = e.SuspendingOperation().GetDeferral();
  deferral->Complete();
}

void App::OnNavigationFailed(xaml::DependencyObject& sender, xaml::NavigationFailedEventArgs& e) {
  (void)sender;
  const std::string message = "Failed to load Page " + e.SourcePageType().Name;
  // The page's own error travels along, nested, for whoever reports this one.
  if (e.Exception()) {
    try {
      std::rethrow_exception(e.Exception());
    } catch (...) {
      std::throw_with_nested(std::runtime_error(message));
    }
  }
  throw std::runtime_error(message);
}

}  // namespace orvane::app
