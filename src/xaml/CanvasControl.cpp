/*
 * Draws in two stages. Invalidate, a resize, a show or the end of a tracked action leads to
 * ScheduleRender, which posts one Render to the event loop; Render lets the draw handlers fill an
 * off-screen target and asks Qt for a repaint, and paintEvent copies the target to the widget. A
 * flag remembers that the picture is stale while the control is hidden or held back, and a counter
 * of running resource actions does the holding back.
 */
#include "xaml/CanvasControl.h"

#include <mutex>
#include <shared_mutex>

#include <QPainter>
#include <QPointer>

#include <QCoro/QCoroFuture>

namespace orvane::xaml {

void CanvasCreateResourcesEventArgs::TrackAsyncAction(QCoro::Task<> action) { control_->Track(std::move(action)); }

void CanvasCreateResourcesEventArgs::TrackAsyncAction(QFuture<void> action) {
  // The future is a parameter, so it lives in the coroutine's frame; a captured one would be gone
  // with the temporary lambda once this statement ends.
  control_->Track([](QFuture<void> future) -> QCoro::Task<> { co_await future; }(std::move(action)));
}

CanvasControl::CanvasControl(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent, false); }

CanvasControl::~CanvasControl() { *alive_ = false; }

std::shared_ptr<graphics::CanvasDevice> CanvasControl::Device() const {
  return graphics::CanvasDevice::GetSharedDevice();
}

QSize CanvasControl::sizeHint() const {
  const double w = Width();
  const double h = Height();
  // A size that is not finite falls back to 100: a NaN width and a height of 250 give 100 by 250.
  return {std::isfinite(w) ? static_cast<int>(w) : 100, std::isfinite(h) ? static_cast<int>(h) : 100};
}

void CanvasControl::Invalidate() {
  needsDraw_ = true;
  ScheduleRender();
}

void CanvasControl::OnLoaded() {
  CanvasCreateResourcesEventArgs args(*this, CanvasCreateResourcesReason::FirstTime);
  InvokeHandlers("a create-resources handler", [&] { createResources_.Raise(*this, args); });
  // Actions tracked by the handlers are already counted here, so the queued Render waits for them.
  Invalidate();
}

namespace {
QCoro::Task<> AwaitTracked(QCoro::Task<> action, QPointer<CanvasControl> control, std::shared_ptr<bool> alive,
                           std::function<void()> ended) {
  try {
    co_await action;
  } catch (...) {
    ReportUnhandledError("a canvas's tracked resource action", std::current_exception());
  }
  // The control may have died during the wait. The shared flag turns false as its own destructor
  // begins, before the base class clears the QPointer.
  if (control && *alive) ended();
}
}  // namespace

void CanvasControl::Track(QCoro::Task<> action) {
  ++pendingActions_;
  // A QCoro task starts at once and runs on after its Task object is destroyed, so letting this
  // one go does not cancel the wait.
  [[maybe_unused]] QCoro::Task<> waiting =
      AwaitTracked(std::move(action), QPointer<CanvasControl>(this), alive_, [this] { TrackedActionEnded(); });
}

void CanvasControl::TrackedActionEnded() {
  if (pendingActions_ > 0) --pendingActions_;
  Invalidate();
}

void CanvasControl::ScheduleRender() {
  if (renderQueued_) return;
  renderQueued_ = true;
  // Draw handlers may change other widgets (the log); running them outside Qt's
  // paint pass keeps layout changes legal.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before Render so that an Invalidate from within a draw handler can queue another
        // pass.
        renderQueued_ = false;
        Render();
      },
      Qt::QueuedConnection);
}

void CanvasControl::Render() {
  // The stale flag stays set on these returns, so a later show or the end of the last action still
  // leads to a Draw.
  if (!isVisible() || pendingActions_ > 0 || !IsLoaded()) return;
  const int w = width();
  const int h = height();
  if (w <= 0 || h <= 0) return;
  if (!target_ ||
      target_->SizeInPixels() != graphics::BitmapSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)}) {
    target_ = graphics::CanvasRenderTarget::Create(*Device(), static_cast<float>(w), static_cast<float>(h), 96.0f);
    needsDraw_ = true;
  }
  if (!needsDraw_) return;
  needsDraw_ = false;
  ++drawCount_;
  InvokeHandlers("a draw handler", [&] {
    auto session = target_->CreateDrawingSession();
    session->Clear(platform::Colors::Transparent);
    CanvasDrawEventArgs args(*session);
    draw_.Raise(*this, args);
    session->Close();
  });
  update();
}

QImage CanvasControl::Snapshot() const {
  if (!target_) return {};
  std::shared_lock lock(target_->PixelLock());
  const graphics::ConstPixelView px = target_->Pixels();
  // The QImage only wraps the target's memory; copy() gives the caller its own pixels before the
  // lock is released.
  return QImage(px.data, px.width, px.height, px.stride, QImage::Format_ARGB32_Premultiplied).copy();
}

void CanvasControl::paintEvent(QPaintEvent*) {
  if (!target_) return;
  const graphics::BitmapSize size = target_->SizeInPixels();
  if (static_cast<int>(size.Width) != width() || static_cast<int>(size.Height) != height()) ScheduleRender();
  QPainter painter(this);
  std::shared_lock lock(target_->PixelLock());
  const graphics::ConstPixelView px = target_->Pixels();
  const QImage image(px.data, px.width, px.height, px.stride, QImage::Format_ARGB32_Premultiplied);
  painter.drawImage(QPoint(0, 0), image);
}

void CanvasControl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  needsDraw_ = true;
  ScheduleRender();
}

void CanvasControl::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A canvas shown outside a window's first activation still gets its resources.
  RaiseLoaded();
  if (needsDraw_) ScheduleRender();
}

}  // namespace orvane::xaml
