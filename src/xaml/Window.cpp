/*
 * Holds the single top-level window, the frame that swaps pages inside it, and the launch
 * preferences. Content is placed in the window first; Activate then shows it, raises the loaded
 * notifications and settles the focus. Replaced content is deleted through the event loop, not on
 * the spot, so code still running in it can return.
 */
#include "xaml/Window.h"

#include <cmath>

#include <QApplication>
#include <QVBoxLayout>

namespace orvane::xaml {

// ---- Frame ----

Frame::Frame(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

bool Frame::Navigate(const TypeName& sourcePageType, const std::string& parameter) {
  (void)parameter;  // the pages here take no navigation parameter
  std::unique_ptr<Page> page;
  // A missing factory, a null page and an exception from the page itself all end in the same
  // handler. The old page is not touched until a new one exists, so a failed navigation leaves it
  // showing.
  try {
    if (!sourcePageType.Factory)
      throw platform::PlatformError("The page type " + sourcePageType.Name + " cannot be made.");
    page = sourcePageType.Factory();
    if (!page) throw platform::PlatformError("The page type " + sourcePageType.Name + " made no page.");
  } catch (...) {
    NavigationFailedEventArgs args(sourcePageType, std::current_exception());
    navigationFailed_.Raise(*this, args);
    if (args.Handled()) return false;
    // Rethrows the page's original exception, not a copy of the arguments.
    throw;
  }
  if (content_) content_->deleteLater();
  // Ownership passes from the unique_ptr to Qt: addWidget makes the page a child of the frame.
  content_ = page.release();
  layout()->addWidget(content_);
  return true;
}

platform::EventToken Frame::NavigationFailed(NavigationFailedEventHandler handler) {
  ++navigationFailedSubscriptions_;
  return navigationFailed_.Add(std::move(handler));
}

// ---- Window ----

namespace {
// Not owned by a static object: the window must go before the Qt application
// object, so Application::Shutdown (or ResetCurrent) removes it explicitly.
Window* g_current = nullptr;

Size g_preferredSize{0, 0};
ApplicationViewWindowingMode g_preferredMode = ApplicationViewWindowingMode::Auto;
}  // namespace

Window::Window() : widget_(new QWidget(nullptr)) {
  widget_->setWindowTitle(QStringLiteral("Orvane"));
  auto* layout = new QVBoxLayout(widget_);
  layout->setContentsMargins(0, 0, 0, 0);
}

Window& Window::Current() {
  if (!g_current) g_current = new Window();
  return *g_current;
}

void Window::ResetCurrent() {
  if (!g_current) return;
  // Window has no destructor that deletes the widget, so it goes first, taking its child widgets
  // along. The next Current() call builds a new window, and older references are invalid.
  delete g_current->widget_;
  delete g_current;
  g_current = nullptr;
}

void Window::Content(UIElement* element) {
  // Without this check, setting the same element again would schedule the deletion of the widget
  // being shown.
  if (element == content_) return;
  if (content_ && content_->Widget()) content_->Widget()->deleteLater();
  content_ = element;
  if (element && element->Widget()) widget_->layout()->addWidget(element->Widget());
}

void Window::Activate() {
  ++activations_;
  // Applied before show, and only on the first activation, so later ones keep the user's size. A
  // zero width or height means no preference.
  if (activations_ == 1 && g_preferredMode == ApplicationViewWindowingMode::PreferredLaunchViewSize &&
      g_preferredSize.Width > 0 && g_preferredSize.Height > 0) {
    widget_->resize(static_cast<int>(std::lround(g_preferredSize.Width)),
                    static_cast<int>(std::lround(g_preferredSize.Height)));
  }
  widget_->show();
  widget_->raise();
  widget_->activateWindow();

  // The content may be a page itself or a frame around one; an empty frame gives null and skips
  // the rest.
  Page* page = dynamic_cast<Page*>(content_);
  if (auto* frame = dynamic_cast<Frame*>(content_)) {
    frame->RaiseLoaded();
    page = frame->Content();
  }
  if (page) {
    page->RaiseLoadedRecursively();
    // Focus already held by a widget in the window is left alone.
    if (!widget_->focusWidget())
      if (auto* grid = page->findChild<Grid*>()) grid->setFocus(Qt::OtherFocusReason);
  }
}

// ---- ApplicationView ----

Size ApplicationView::PreferredLaunchViewSize() { return g_preferredSize; }
// Only stored: a size set after the first activation no longer changes the window.
void ApplicationView::PreferredLaunchViewSize(Size size) { g_preferredSize = size; }
ApplicationViewWindowingMode ApplicationView::PreferredLaunchWindowingMode() { return g_preferredMode; }
void ApplicationView::PreferredLaunchWindowingMode(ApplicationViewWindowingMode mode) { g_preferredMode = mode; }

}  // namespace orvane::xaml
