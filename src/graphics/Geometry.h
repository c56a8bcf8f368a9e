#pragma once

#include <cstdint>

namespace orvane::graphics {

struct BitmapSize {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  friend bool operator==(const BitmapSize&, const BitmapSize&) = default;
};

// A rectangle in layout units (device-independent pixels at 96 dpi: one unit is one
// pixel here).
struct Rect {
  double X = 0;
  double Y = 0;
  double Width = 0;
  double Height = 0;
};

struct Vector2 {
  float X = 0;
  float Y = 0;
};

}  // namespace orvane::graphics
