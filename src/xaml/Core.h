#pragma once

#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>

#include "platform/Color.h"
#include "platform/Errors.h"
#include "platform/Event.h"

class QWidget;

namespace orvane::xaml {

class NameScope;

// The identity of a property that ClearValue can reset to its default.
class DependencyProperty {
 public:
  explicit constexpr DependencyProperty(const char* name) : name_(name) {}
  const char* Name() const { return name_; }
  friend bool operator==(const DependencyProperty& a, const DependencyProperty& b) { return a.name_ == b.name_; }

 private:
  const char* name_;
};

// The root of everything the markup makes.
class DependencyObject {
 public:
  virtual ~DependencyObject() = default;
};

enum class Visibility { Visible, Collapsed };

class RoutedEventArgs {
 public:
  virtual ~RoutedEventArgs() = default;
};

using RoutedEventHandler = std::function<void(DependencyObject& sender, RoutedEventArgs& e)>;

// A key, by its Qt key code; ToString gives the platform's key name ("F12", "A",
// "Number1", "Enter", "Escape", "Shift", ...), the number itself for a key without one.
class VirtualKey {
 public:
  explicit VirtualKey(int qtKey) : key_(qtKey) {}
  int QtKey() const { return key_; }
  std::string ToString() const;
  friend bool operator==(const VirtualKey&, const VirtualKey&) = default;

 private:
  int key_;
};

class KeyRoutedEventArgs : public RoutedEventArgs {
 public:
  explicit KeyRoutedEventArgs(VirtualKey key) : key_(key) {}
  VirtualKey Key() const { return key_; }
  bool Handled() const { return handled_; }
  void Handled(bool v) { handled_ = v; }

 private:
  VirtualKey key_;
  bool handled_ = false;
};

using KeyEventHandler = std::function<void(DependencyObject& sender, KeyRoutedEventArgs& e)>;

// A visual element: a thin layer over its Qt widget.
class UIElement : public DependencyObject {
 public:
  // The Qt widget that shows this element; null for an element without a widget of
  // its own (a list item).
  virtual QWidget* Widget() const = 0;

  // Collapsed is "explicitly hidden"; an element whose window is not shown yet is
  // still Visible.
  xaml::Visibility Visibility() const;
  void Visibility(xaml::Visibility v);

  // Runs every pending layout pass now, so sizes and scroll ranges are up to date.
  void UpdateLayout();
  // Asks for a new layout and repaint of the element.
  void InvalidateArrange();

  // Key presses in this element or any element inside it, in bubbling order: the
  // focused element first, then its ancestors; a handler that sets Handled stops
  // the bubbling. Every key-down event arrives, auto-repeated ones included.
  platform::EventToken KeyDown(KeyEventHandler handler);
  bool HasKeyDownHandlers() const { return keyDown_.HasSubscribers(); }
  void RaiseKeyDown(KeyRoutedEventArgs& e);

 private:
  platform::Event<DependencyObject&, KeyRoutedEventArgs&> keyDown_;
};

class FrameworkElement : public UIElement {
 public:
  const std::string& Name() const { return name_; }
  void Name(std::string v);

  // The size set on the element in layout units (pixels); NaN when none was set.
  double Width() const { return width_; }
  void Width(double v);
  double Height() const { return height_; }
  void Height(double v);

  // The element of that name in this element's page (list items included), or null.
  FrameworkElement* FindName(const std::string& name) const;
  // The same for callers that rely on the element: throws platform::PlatformError
  // naming the element when it is missing or not a T.
  template <typename T>
  T& FindElement(const std::string& name) const {
    FrameworkElement* found = FindName(name);
    if (!found) throw platform::PlatformError("The page has no element named \"" + name + "\".");
    T* typed = dynamic_cast<T*>(found);
    if (!typed)
      throw platform::PlatformError("The element \"" + name + "\" is not of the expected type " +
                                    std::string(typeid(T).name()) + ".");
    return *typed;
  }

  // Raised once, when the element's page is first shown in its window.
  platform::EventToken Loaded(RoutedEventHandler handler) { return loaded_.Add(std::move(handler)); }
  bool IsLoaded() const { return isLoaded_; }
  // Raises Loaded if it has not been raised yet.
  void RaiseLoaded();

  void Scope(std::shared_ptr<NameScope> scope) { scope_ = std::move(scope); }
  const std::shared_ptr<NameScope>& Scope() const { return scope_; }

 protected:
  // Runs after the Loaded handlers (the canvas makes its resources here).
  virtual void OnLoaded() {}

 private:
  std::string name_;
  double width_ = std::numeric_limits<double>::quiet_NaN();
  double height_ = std::numeric_limits<double>::quiet_NaN();
  std::shared_ptr<NameScope> scope_;
  platform::Event<DependencyObject&, RoutedEventArgs&> loaded_;
  bool isLoaded_ = false;
};

// The named elements of one page.
class NameScope {
 public:
  // Throws platform::PlatformError for an empty or repeated name.
  void Register(const std::string& name, FrameworkElement& element);
  FrameworkElement* Find(const std::string& name) const;

 private:
  std::vector<std::pair<std::string, FrameworkElement*>> entries_;
};

class Brush {
 public:
  virtual ~Brush() = default;
};

class SolidColorBrush : public Brush {
 public:
  explicit SolidColorBrush(platform::Color color) : color_(color) {}
  platform::Color Color() const { return color_; }

 private:
  platform::Color color_;
};

class Control : public FrameworkElement {
 public:
  static const DependencyProperty& BorderBrushProperty();

  bool IsEnabled() const;
  void IsEnabled(bool v);

  // A local border brush replaces the control's default border until cleared.
  const std::shared_ptr<Brush>& BorderBrush() const { return borderBrush_; }
  void BorderBrush(std::shared_ptr<Brush> brush);
  // Resets a local value to its default (BorderBrushProperty: the default border).
  void ClearValue(const DependencyProperty& property);

 protected:
  // The Qt style-sheet selector of the widget, e.g. "QLineEdit".
  virtual const char* StyleSelector() const { return "QWidget"; }

 private:
  void ApplyBorder();
  std::shared_ptr<Brush> borderBrush_;
};

// Errors that escape an event handler or an asynchronous method that nobody waits
// for end up here: they are reported on stderr (and to the hook, if one is set), and
// the application goes on running.
void ReportUnhandledError(std::string_view where, std::exception_ptr error);
// Test seam: receives the text of every reported error; empty to restore stderr only.
void SetUnhandledErrorHook(std::function<void(const std::string&)> hook);

// Starts nothing new: keeps a started task's errors from vanishing. The task runs
// to its end whether or not anybody holds it; an error it ends with is reported.
void FireAndForget(QCoro::Task<> task, std::string_view what);

// Calls an event's handlers from a Qt signal: an error a handler throws is reported
// instead of unwinding through Qt's event loop.
template <typename F>
void InvokeHandlers(std::string_view what, F&& raise) {
  try {
    raise();
  } catch (...) {
    ReportUnhandledError(what, std::current_exception());
  }
}

// The text of an error, with the errors nested in it.
std::string DescribeError(std::exception_ptr error);

}  // namespace orvane::xaml
