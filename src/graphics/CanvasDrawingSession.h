#pragma once

#include <memory>

#include "graphics/CanvasBitmap.h"
#include "graphics/Geometry.h"
#include "platform/Color.h"

namespace orvane::graphics {

class ScaleEffect;
struct ResampleAxis;

// Draws onto a target bitmap (a render target, or the backing store of a canvas
// control on screen), compositing source-over in premultiplied alpha. Holds the
// target's pixel lock for writing from creation until Close().
class CanvasDrawingSession {
 public:
  explicit CanvasDrawingSession(std::shared_ptr<CanvasBitmap> target);
  ~CanvasDrawingSession();  // closes
  CanvasDrawingSession(const CanvasDrawingSession&) = delete;
  CanvasDrawingSession& operator=(const CanvasDrawingSession&) = delete;

  // Sets every pixel to the colour (premultiplied); no blending.
  void Clear(platform::Color color);
  // Draws the image (bitmap or effect) with its top-left corner at the origin: a
  // bitmap unscaled, a scale effect at its scaled size. Drawing a bitmap onto
  // itself throws ArgumentError.
  void DrawImage(const ICanvasImage& image);
  // Draws the whole bitmap scaled into the rectangle, each axis on its own, with the
  // antialiased cubic resampler. The pixels whose centres lie inside the
  // rectangle are drawn.
  void DrawImage(const CanvasBitmap& bitmap, const Rect& destination);
  // Antialiased: pixels partly inside the rectangle are blended by their coverage.
  void FillRectangle(const Rect& rect, platform::Color color);
  // The rectangle's outline, one unit wide and centred on the rectangle's edges
  // (antialiased like FillRectangle: on whole-pixel edges the outline covers half a
  // pixel on each side of the edge).
  void DrawRectangle(const Rect& rect, platform::Color color);
  // Drawing happens at each call; Flush has nothing left to do.
  void Flush();
  // Releases the target's pixel lock; later drawing calls throw PlatformError.
  void Close();

 private:
  PixelView Target() const;
  void DrawScaleEffect(const ScaleEffect& effect);
  void DrawResampled(const ConstPixelView& source, int x0, int y0, int width, int height, const ResampleAxis& x,
                     const ResampleAxis& y);
  void Coverage(const PixelView& target, const Rect& outer, const Rect* inner, platform::Color color);

  std::shared_ptr<CanvasBitmap> target_;
  bool closed_ = false;
};

}  // namespace orvane::graphics
