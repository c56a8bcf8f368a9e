#pragma once

#include <string>

namespace orvane::engine {

// A direction on the sphere, not normalised. Z points up; the back face looks along
// +X, the front along -X, the left along +Y, the right along -Y.
class Vector3 {
 public:
  Vector3() = default;
  Vector3(double x, double y, double z) : x_(x), y_(y), z_(z) {}

  double X() const { return x_; }
  double Y() const { return y_; }
  double Z() const { return z_; }
  void X(double v) { x_ = v; }
  void Y(double v) { y_ = v; }
  void Z(double v) { z_ = v; }

  // "{x: 1, y: -0.5, z:0.25}": shortest round-trip digits of each component.
  std::string ToString() const;

 private:
  double x_ = 0;
  double y_ = 0;
  double z_ = 0;
};

}  // namespace orvane::engine
