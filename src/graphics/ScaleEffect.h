#pragma once

#include <memory>

#include "graphics/CanvasBitmap.h"
#include "graphics/CanvasImage.h"
#include "graphics/Geometry.h"

namespace orvane::graphics {

enum class CanvasImageInterpolation { Cubic, HighQualityCubic };

// The source bitmap scaled about the origin by Scale (x, y), resampled with a
// separable cubic kernel. When it shrinks, the kernel widens by the shrink factor so
// that every source pixel contributes (an antialiased reduction); at a scale of
// exactly 1 the result is a byte-exact copy of the source.
class ScaleEffect : public ICanvasImage {
 public:
  std::shared_ptr<CanvasBitmap> Source;
  CanvasImageInterpolation InterpolationMode = CanvasImageInterpolation::Cubic;
  Vector2 Scale{1.0f, 1.0f};
};

}  // namespace orvane::graphics
