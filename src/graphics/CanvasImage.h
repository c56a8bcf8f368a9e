#pragma once

namespace orvane::graphics {

// Something a drawing session can draw: a bitmap, or an effect over one.
class ICanvasImage {
 public:
  virtual ~ICanvasImage() = default;
};

}  // namespace orvane::graphics
