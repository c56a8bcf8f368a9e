#pragma once

#include <memory>

#include "graphics/CanvasBitmap.h"
#include "platform/Color.h"

namespace orvane::graphics {

class CanvasDrawingSession;

// An off-screen bitmap to draw on: premultiplied, 96 dpi (one layout unit per pixel),
// transparent when made. Throws BitmapTooLargeError above the device's maximum.
class CanvasRenderTarget : public CanvasBitmap {
 public:
  static std::shared_ptr<CanvasRenderTarget> Create(const ICanvasResourceCreator& creator, float width, float height,
                                                    float dpi = 96.0f);

  std::unique_ptr<CanvasDrawingSession> CreateDrawingSession();

  using CanvasBitmap::CanvasBitmap;
};

}  // namespace orvane::graphics
