#include "xaml/Core.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QWidget>
#include <QWindow>

namespace orvane::xaml {

// ---- keys ----

std::string VirtualKey::ToString() const {
  if (key_ >= Qt::Key_F1 && key_ <= Qt::Key_F24) {
    std::string name = "F";
    name += std::to_string(key_ - Qt::Key_F1 + 1);
    return name;
  }
  if (key_ >= Qt::Key_A && key_ <= Qt::Key_Z) return std::string(1, static_cast<char>('A' + (key_ - Qt::Key_A)));
  if (key_ >= Qt::Key_0 && key_ <= Qt::Key_9) {
    std::string name = "Number";
    name += std::to_string(key_ - Qt::Key_0);
    return name;
  }
  // The other keys by their names; any key not named here is shown by its code.
  static constexpr std::pair<int, const char*> kNames[] = {
      {Qt::Key_Return, "Enter"},
      {Qt::Key_Enter, "Enter"},
      {Qt::Key_Escape, "Escape"},
      {Qt::Key_Space, "Space"},
      {Qt::Key_Tab, "Tab"},
      {Qt::Key_Backspace, "Back"},
      {Qt::Key_Delete, "Delete"},
      {Qt::Key_Insert, "Insert"},
      {Qt::Key_Home, "Home"},
      {Qt::Key_End, "End"},
      {Qt::Key_PageUp, "PageUp"},
      {Qt::Key_PageDown, "PageDown"},
      {Qt::Key_Left, "Left"},
      {Qt::Key_Right, "Right"},
      {Qt::Key_Up, "Up"},
      {Qt::Key_Down, "Down"},
      {Qt::Key_Shift, "Shift"},
      {Qt::Key_Control, "Control"},
      {Qt::Key_Alt, "Menu"},
      {Qt::Key_Meta, "LeftWindows"},
      {Qt::Key_CapsLock, "CapitalLock"},
      {Qt::Key_NumLock, "NumberKeyLock"},
      {Qt::Key_ScrollLock, "Scroll"},
      {Qt::Key_Pause, "Pause"},
      {Qt::Key_Print, "Snapshot"},
      {Qt::Key_Menu, "Application"},
  };
  for (const auto& [key, name] : kNames)
    if (key_ == key) return name;
  return std::to_string(key_);
}

namespace {

// Delivers key presses to the UIElements that subscribed to KeyDown. Qt hands a key
// press first to the window (once per press), then to the focus widget and, while
// widgets ignore it, to their parents; the window stage is the one place that sees
// every press exactly once, whatever the widgets do with it.
class KeyRouter final : public QObject {
 public:
  static void Install() {
    static KeyRouter* router = nullptr;
    if (router || !qApp) return;
    router = new KeyRouter(qApp);
    qApp->installEventFilter(router);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !watched->isWindowType()) return false;
    auto* window = static_cast<QWindow*>(watched);
    QWidget* target = qobject_cast<QWidget*>(window->focusObject());
    if (!target) return false;
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    KeyRoutedEventArgs args{VirtualKey(keyEvent->key())};
    InvokeHandlers("a key-down handler", [&] {
      for (QWidget* w = target; w; w = w->parentWidget()) {
        auto* element = dynamic_cast<UIElement*>(w);
        if (!element || !element->HasKeyDownHandlers()) continue;
        element->RaiseKeyDown(args);
        if (args.Handled()) break;
      }
    });
    return false;  // the widgets still get the key
  }

 private:
  explicit KeyRouter(QObject* parent) : QObject(parent) {}
};

}  // namespace

// ---- UIElement ----

xaml::Visibility UIElement::Visibility() const {
  QWidget* w = Widget();
  if (!w) return Visibility::Visible;
  // A widget whose window has not been shown yet is hidden too, but not explicitly.
  return w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide) ? Visibility::Collapsed
                                                                           : Visibility::Visible;
}

void UIElement::Visibility(xaml::Visibility v) {
  if (QWidget* w = Widget()) w->setVisible(v == Visibility::Visible);
}

void UIElement::UpdateLayout() {
  QWidget* w = Widget();
  if (!w) return;
  // Layout requests are posted events: deliver those of this element and of the
  // elements inside it now, then settle its own layout. Asking for them by
  // receiver matters: delivering every posted layout request would scan the whole
  // posted-event queue on each call, and during an export that queue holds
  // thousands of progress items.
  const auto deliver = [w] {
    QCoreApplication::sendPostedEvents(w, QEvent::LayoutRequest);
    for (QWidget* child : w->findChildren<QWidget*>()) QCoreApplication::sendPostedEvents(child, QEvent::LayoutRequest);
  };
  deliver();
  if (QLayout* layout = w->layout()) layout->activate();
  deliver();
}

void UIElement::InvalidateArrange() {
  if (QWidget* w = Widget()) {
    w->updateGeometry();
    w->update();
  }
}

platform::EventToken UIElement::KeyDown(KeyEventHandler handler) {
  KeyRouter::Install();
  return keyDown_.Add(std::move(handler));
}

void UIElement::RaiseKeyDown(KeyRoutedEventArgs& e) { keyDown_.Raise(*this, e); }

// ---- FrameworkElement ----

void FrameworkElement::Name(std::string v) {
  name_ = std::move(v);
  if (QWidget* w = Widget()) w->setObjectName(QString::fromStdString(name_));
}

void FrameworkElement::Width(double v) {
  width_ = v;
  if (QWidget* w = Widget(); w && std::isfinite(v)) w->setFixedWidth(static_cast<int>(std::lround(v)));
}

void FrameworkElement::Height(double v) {
  height_ = v;
  if (QWidget* w = Widget(); w && std::isfinite(v)) w->setFixedHeight(static_cast<int>(std::lround(v)));
}

FrameworkElement* FrameworkElement::FindName(const std::string& name) const {
  if (scope_) return scope_->Find(name);
  return name == name_ ? const_cast<FrameworkElement*>(this) : nullptr;
}

void FrameworkElement::RaiseLoaded() {
  if (isLoaded_) return;
  isLoaded_ = true;
  RoutedEventArgs args;
  loaded_.Raise(*this, args);
  OnLoaded();
}

// ---- NameScope ----

void NameScope::Register(const std::string& name, FrameworkElement& element) {
  if (name.empty()) throw platform::PlatformError("A named element of the page markup has an empty name.");
  if (Find(name)) throw platform::PlatformError("The page markup names two elements \"" + name + "\".");
  entries_.emplace_back(name, &element);
}

FrameworkElement* NameScope::Find(const std::string& name) const {
  for (const auto& [key, element] : entries_)
    if (key == name) return element;
  return nullptr;
}

// ---- Control ----

const DependencyProperty& Control::BorderBrushProperty() {
  static const DependencyProperty property("BorderBrush");
  return property;
}

bool Control::IsEnabled() const {
  QWidget* w = Widget();
  return w && w->isEnabled();
}

void Control::IsEnabled(bool v) {
  if (QWidget* w = Widget()) w->setEnabled(v);
}

void Control::BorderBrush(std::shared_ptr<Brush> brush) {
  borderBrush_ = std::move(brush);
  ApplyBorder();
}

void Control::ClearValue(const DependencyProperty& property) {
  if (property == BorderBrushProperty()) {
    borderBrush_.reset();
    ApplyBorder();
  }
}

void Control::ApplyBorder() {
  QWidget* w = Widget();
  if (!w) return;
  const auto* solid = dynamic_cast<const SolidColorBrush*>(borderBrush_.get());
  if (!solid) {
    w->setStyleSheet(QString());
    return;
  }
  const platform::Color c = solid->Color();
  w->setStyleSheet(
      QStringLiteral("%1 { border: 2px solid rgba(%2, %3, %4, %5); border-radius: 3px; padding: 2px 4px; }")
          .arg(QLatin1String(StyleSelector()))
          .arg(c.R)
          .arg(c.G)
          .arg(c.B)
          .arg(c.A));
}

// ---- errors ----

namespace {
std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& Hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

void Describe(const std::exception& e, std::string& out) {
  out += e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    out += "\n  because: ";
    Describe(inner, out);
  } catch (...) {
    out += "\n  because of an unknown error";
  }
}
}  // namespace

std::string DescribeError(std::exception_ptr error) {
  if (!error) return "no error";
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    Describe(e, text);
  } catch (...) {
    text = "an unknown error";
  }
  return text;
}

void ReportUnhandledError(std::string_view where, std::exception_ptr error) {
  const std::string text = "Unhandled error in " + std::string(where) + ": " + DescribeError(error);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(HookMutex());
    hook = Hook();
  }
  if (hook) hook(text);
}

void SetUnhandledErrorHook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(HookMutex());
  Hook() = std::move(hook);
}

namespace {
QCoro::Task<> Guard(QCoro::Task<> task, std::string what) {
  try {
    co_await task;
  } catch (...) {
    ReportUnhandledError(what, std::current_exception());
  }
}
}  // namespace

void FireAndForget(QCoro::Task<> task, std::string_view what) {
  // The guard starts at once and runs to its end on its own: a QCoro task whose
  // Task object is dropped keeps its frame until the coroutine finishes.
  [[maybe_unused]] QCoro::Task<> running = Guard(std::move(task), std::string(what));
}

}  // namespace orvane::xaml
