#pragma once

#include <memory>

#include "graphics/CanvasBitmap.h"
#include "graphics/Geometry.h"
#include "platform/Color.h"

namespace orvane::graphics {

// Draws onto a target bitmap (a render target, or the backing store of a canvas
// control on screen), compositing source-over in premultiplied alpha. Holds the
// target's pixel lock for writing from creation until Close().
class CanvasDrawingSession {
 public:
  explicit CanvasDrawingSession(std::shared_ptr<CanvasBitmap> target);
  ~CanvasDrawingSession();  // closes
  CanvasDrawingSession(const CanvasDrawingSession&) = delete;
  CanvasDrawingSession& operator=(const CanvasDrawingSession&) = delete;

  void Clear(platform::Color color);
  // Draws the image (bitmap or effect) unscaled with its top-left corner at the origin.
  void DrawImage(const ICanvasImage& image);
  // Draws the whole bitmap scaled into the rectangle, each axis on its own.
  void DrawImage(const CanvasBitmap& bitmap, const Rect& destination);
  void FillRectangle(const Rect& rect, platform::Color color);
  // The rectangle's outline, one unit wide.
  void DrawRectangle(const Rect& rect, platform::Color color);
  void Flush();
  void Close();

 private:
  std::shared_ptr<CanvasBitmap> target_;
  bool closed_ = false;
};

}  // namespace orvane::graphics
