#pragma once

#include <cstdint>

namespace orvane::graphics {

enum class BitmapPixelFormat { Bgra8 };
enum class BitmapAlphaMode { Premultiplied };

// A size and format for bitmaps to be made from; its pixels are never read.
class SoftwareBitmap {
 public:
  SoftwareBitmap(BitmapPixelFormat format, std::int32_t width, std::int32_t height, BitmapAlphaMode alpha)
      : format_(format), alpha_(alpha), width_(width), height_(height) {}

  BitmapPixelFormat BitmapPixelFormat() const { return format_; }
  BitmapAlphaMode BitmapAlphaMode() const { return alpha_; }
  std::int32_t PixelWidth() const { return width_; }
  std::int32_t PixelHeight() const { return height_; }
  void Close() {}

 private:
  enum BitmapPixelFormat format_;
  enum BitmapAlphaMode alpha_;
  std::int32_t width_;
  std::int32_t height_;
};

}  // namespace orvane::graphics
