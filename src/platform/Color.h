#pragma once

#include <cstdint>

namespace orvane::platform {

// A colour of four bytes: alpha, red, green, blue, not premultiplied.
struct Color {
  std::uint8_t A = 0;
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

namespace Colors {
inline constexpr Color Black{255, 0, 0, 0};
inline constexpr Color Gray{255, 128, 128, 128};
inline constexpr Color Red{255, 255, 0, 0};
inline constexpr Color Transparent{0, 255, 255, 255};
inline constexpr Color White{255, 255, 255, 255};
}  // namespace Colors

}  // namespace orvane::platform
