#include "engine/Vector3.h"

#include <charconv>

namespace orvane::engine {

namespace {
// The shortest text that reads back as the same double ("-0" for negative zero).
std::string Shortest(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}
}  // namespace

std::string Vector3::ToString() const {
  return "{x: " + Shortest(x_) + ", y: " + Shortest(y_) + ", z:" + Shortest(z_) + "}";
}

}  // namespace orvane::engine
