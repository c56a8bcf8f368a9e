#pragma once

#include <cstdint>

namespace orvane::graphics {

enum class BitmapPixelFormat { Bgra8 };
enum class BitmapAlphaMode { Premultiplied };

// A size and format for bitmaps to be made from; its pixels are never read.
// (Inside the class the two enum types are named qualified: the accessors of the
// same names hide them.)
class SoftwareBitmap {
 public:
  SoftwareBitmap(graphics::BitmapPixelFormat format, std::int32_t width, std::int32_t height,
                 graphics::BitmapAlphaMode alpha)
      : format_(format), alpha_(alpha), width_(width), height_(height) {}

  graphics::BitmapPixelFormat BitmapPixelFormat() const { return format_; }
  graphics::BitmapAlphaMode BitmapAlphaMode() const { return alpha_; }
  std::int32_t PixelWidth() const { return width_; }
  std::int32_t PixelHeight() const { return height_; }
  void Close() {}

 private:
  graphics::BitmapPixelFormat format_;
  graphics::BitmapAlphaMode alpha_;
  std::int32_t width_;
  std::int32_t height_;
};

}  // namespace orvane::graphics
