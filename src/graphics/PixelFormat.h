#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::graphics {

// Channel order and premultiplication of a pixel buffer. Every bitmap of this
// layer holds four bytes a pixel in blue, green, red, alpha order, premultiplied.
enum class PixelFormat { Bgra8Premultiplied, Bgra8Straight };

// The format name that bitmap creation takes.
enum class DirectXPixelFormat { B8G8R8A8UIntNormalized };

enum class CanvasBitmapFileFormat { Bmp = 1, Png = 2, Jpeg = 3 };

// A view of pixels owned elsewhere: rows top to bottom, `stride` bytes apart.
struct PixelView {
  std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;  // bytes from one row to the next
  PixelFormat format = PixelFormat::Bgra8Premultiplied;

  std::uint8_t* Row(int y) const { return data + y * stride; }
};

struct ConstPixelView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;
  PixelFormat format = PixelFormat::Bgra8Premultiplied;

  ConstPixelView() = default;
  ConstPixelView(const std::uint8_t* d, int w, int h, std::ptrdiff_t s, PixelFormat f)
      : data(d), width(w), height(h), stride(s), format(f) {}
  ConstPixelView(const PixelView& v)  // NOLINT: a mutable view is also a read-only one
      : data(v.data), width(v.width), height(v.height), stride(v.stride), format(v.format) {}
  const std::uint8_t* Row(int y) const { return data + y * stride; }
};

}  // namespace orvane::graphics
