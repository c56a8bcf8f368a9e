#pragma once

#include <cstdint>
#include <memory>

#include <QFuture>
#include <QImage>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "graphics/CanvasDevice.h"
#include "graphics/CanvasDrawingSession.h"
#include "graphics/CanvasRenderTarget.h"
#include "xaml/Core.h"

namespace orvane::xaml {

class CanvasControl;

class CanvasDrawEventArgs {
 public:
  explicit CanvasDrawEventArgs(graphics::CanvasDrawingSession& session) : session_(&session) {}
  graphics::CanvasDrawingSession& DrawingSession() const { return *session_; }

 private:
  graphics::CanvasDrawingSession* session_;
};

enum class CanvasCreateResourcesReason { FirstTime, NewDevice, DpiChanged };

class CanvasCreateResourcesEventArgs {
 public:
  CanvasCreateResourcesEventArgs(CanvasControl& control, CanvasCreateResourcesReason reason)
      : control_(&control), reason_(reason) {}
  CanvasCreateResourcesReason Reason() const { return reason_; }
  // Holds back the control's Draw events until the action has ended (also when it
  // fails: the failure is reported, and drawing goes on).
  void TrackAsyncAction(QCoro::Task<> action);
  void TrackAsyncAction(QFuture<void> action);

 private:
  CanvasControl* control_;
  CanvasCreateResourcesReason reason_;
};

using CanvasDrawEventHandler = std::function<void(CanvasControl& sender, CanvasDrawEventArgs& args)>;
using CanvasCreateResourcesEventHandler =
    std::function<void(CanvasControl& sender, CanvasCreateResourcesEventArgs& args)>;

// A widget that its owner draws on with the graphics layer. It keeps a backing
// render target of its own size (four bytes a pixel, BGRA premultiplied, which is
// QImage::Format_ARGB32_Premultiplied on a little-endian machine). Draw is raised
// on the user-interface thread, outside Qt's paint pass, when the control is first
// shown, when its size changes and after Invalidate(), and only while the control is
// visible; the target is cleared to transparent before each Draw, and paintEvent
// then shows it. All its resources are on the shared graphics device.
class CanvasControl : public QWidget, public FrameworkElement, public graphics::ICanvasResourceCreator {
 public:
  explicit CanvasControl(QWidget* parent = nullptr);
  ~CanvasControl() override;
  QWidget* Widget() const override { return const_cast<CanvasControl*>(this); }

  std::shared_ptr<graphics::CanvasDevice> Device() const override;

  platform::EventToken Draw(CanvasDrawEventHandler handler) { return draw_.Add(std::move(handler)); }
  platform::EventToken CreateResources(CanvasCreateResourcesEventHandler handler) {
    return createResources_.Add(std::move(handler));
  }

  // Asks for a Draw; several requests before it runs give one Draw.
  void Invalidate();

  // Test seams: how many Draw events have been raised, whether a tracked action
  // still holds drawing back, and a copy of the last drawn picture.
  std::int64_t DrawCount() const { return drawCount_; }
  bool IsDrawHeldBack() const { return pendingActions_ > 0; }
  QImage Snapshot() const;

  QSize sizeHint() const override;

 protected:
  void OnLoaded() override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class CanvasCreateResourcesEventArgs;
  void Track(QCoro::Task<> action);
  void TrackedActionEnded();
  void ScheduleRender();
  void Render();

  platform::Event<CanvasControl&, CanvasDrawEventArgs&> draw_;
  platform::Event<CanvasControl&, CanvasCreateResourcesEventArgs&> createResources_;
  std::shared_ptr<graphics::CanvasRenderTarget> target_;
  int pendingActions_ = 0;
  bool needsDraw_ = true;
  bool renderQueued_ = false;
  std::int64_t drawCount_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvane::xaml
