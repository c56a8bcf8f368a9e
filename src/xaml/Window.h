#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "xaml/Controls.h"
#include "xaml/Core.h"

namespace orvane::xaml {

// A page type: its full name ("orvane::app::MainPage") and how to make one.
struct TypeName {
  std::string Name;
  std::function<std::unique_ptr<Page>()> Factory;
};

class NavigationFailedEventArgs {
 public:
  NavigationFailedEventArgs(TypeName sourcePageType, std::exception_ptr exception)
      : sourcePageType_(std::move(sourcePageType)), exception_(std::move(exception)) {}
  const TypeName& SourcePageType() const { return sourcePageType_; }
  std::exception_ptr Exception() const { return exception_; }
  bool Handled() const { return handled_; }
  void Handled(bool v) { handled_ = v; }

 private:
  TypeName sourcePageType_;
  std::exception_ptr exception_;
  bool handled_ = false;
};

using NavigationFailedEventHandler = std::function<void(DependencyObject& sender, NavigationFailedEventArgs& e)>;

// Shows one page at a time.
class Frame : public QWidget, public FrameworkElement {
 public:
  explicit Frame(QWidget* parent = nullptr);
  QWidget* Widget() const override { return const_cast<Frame*>(this); }

  // The page shown, or null while the frame is empty.
  Page* Content() const { return content_; }

  // Makes a page of the type and shows it. When making it fails, NavigationFailed
  // is raised; an error a handler throws propagates, and so does the page's own
  // error when no handler marks the failure handled. Returns false for a handled
  // failure.
  bool Navigate(const TypeName& sourcePageType, const std::string& parameter);

  platform::EventToken NavigationFailed(NavigationFailedEventHandler handler);
  int NavigationFailedSubscriptions() const { return navigationFailedSubscriptions_; }

 private:
  Page* content_ = nullptr;
  platform::Event<DependencyObject&, NavigationFailedEventArgs&> navigationFailed_;
  int navigationFailedSubscriptions_ = 0;
};

// The application's one window (a top-level widget).
class Window {
 public:
  static Window& Current();
  // Destroys the window and what it shows (tests; Application::Shutdown).
  static void ResetCurrent();

  UIElement* Content() const { return content_; }
  // Shows the element in the window, which takes ownership of it.
  void Content(UIElement* element);

  // Shows the window and brings it to the front. The first time, it takes the
  // preferred launch size, raises Loaded on the content's page and gives the
  // keyboard to the page's root.
  void Activate();
  int ActivationCount() const { return activations_; }

  QWidget* Widget() const { return widget_; }

 private:
  Window();
  QWidget* widget_;
  UIElement* content_ = nullptr;
  int activations_ = 0;
};

struct Size {
  double Width = 0;
  double Height = 0;
};

enum class ApplicationViewWindowingMode { Auto, PreferredLaunchViewSize, FullScreen, Maximized };

// The launch size of the window, read by the window's first Activate().
class ApplicationView {
 public:
  static Size PreferredLaunchViewSize();
  static void PreferredLaunchViewSize(Size size);
  static ApplicationViewWindowingMode PreferredLaunchWindowingMode();
  static void PreferredLaunchWindowingMode(ApplicationViewWindowingMode mode);
};

}  // namespace orvane::xaml
