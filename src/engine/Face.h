#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/OutputConfiguration.h"
#include "engine/Vector3.h"
#include "graphics/CanvasBitmap.h"

namespace orvane::engine {

// The six orientations, resolved once from the face name so that the sampler's hot
// loop never compares texts. Unknown is any other name: the zero direction.
enum class FaceOrientation { Front, Back, Left, Right, Up, Down, Unknown };

// Exact, case-sensitive: "Front" is Unknown.
FaceOrientation OrientationForName(const std::string& name);

// The direction in which point (x, y) of a face of orientation O looks, component by
// component: the one definition that GetOrientation and the sampler share, so both
// give the same bits. T is double, or a pack of doubles with the same operations
// lane by lane (the sampler's). Negation flips the sign, so a coordinate of 0 gives -0.
template <typename T>
struct DirectionComponents {
  T x;
  T y;
  T z;
};
using Direction = DirectionComponents<double>;

template <FaceOrientation O, typename T>
constexpr DirectionComponents<T> DirectionOf(T x, T y) {
  if constexpr (O == FaceOrientation::Front) return {T(-1.0), -x, -y};
  if constexpr (O == FaceOrientation::Back) return {T(1.0), x, -y};
  if constexpr (O == FaceOrientation::Left) return {-x, T(1.0), -y};
  if constexpr (O == FaceOrientation::Right) return {x, T(-1.0), -y};
  if constexpr (O == FaceOrientation::Up) return {-y, -x, T(1.0)};
  if constexpr (O == FaceOrientation::Down) return {y, -x, T(-1.0)};
  if constexpr (O == FaceOrientation::Unknown) return {T(0.0), T(0.0), T(0.0)};
}

// Calls f.template operator()<O>() with O the compile-time value of `orientation`:
// the one switch over the orientations, shared by the face and by every sampling
// kernel, which take a template lambda ([&]<FaceOrientation O>() { ... }).
template <typename F>
constexpr decltype(auto) WithOrientation(FaceOrientation orientation, F&& f) {
  switch (orientation) {
    case FaceOrientation::Front:
      return f.template operator()<FaceOrientation::Front>();
    case FaceOrientation::Back:
      return f.template operator()<FaceOrientation::Back>();
    case FaceOrientation::Left:
      return f.template operator()<FaceOrientation::Left>();
    case FaceOrientation::Right:
      return f.template operator()<FaceOrientation::Right>();
    case FaceOrientation::Up:
      return f.template operator()<FaceOrientation::Up>();
    case FaceOrientation::Down:
      return f.template operator()<FaceOrientation::Down>();
    case FaceOrientation::Unknown:
      break;
  }
  return f.template operator()<FaceOrientation::Unknown>();
}

constexpr Direction DirectionOf(FaceOrientation orientation, double x, double y) {
  return WithOrientation(orientation, [&]<FaceOrientation O>() { return DirectionOf<O>(x, y); });
}

// One cube face while one export runs: name, cell in the 4 × 3 cross, preview
// bitmap (the page's), output file name, and the progress figures that the export's
// threads write while the user-interface thread reads them.
class Face {
 public:
  // Throws platform::ArgumentError without a bitmap; the file-name derivation's
  // failure passes through.
  Face(const std::string& name, std::int32_t x, std::int32_t y, std::shared_ptr<graphics::CanvasBitmap> bitmap,
       const OutputConfiguration& outputConfiguration);

  // Direction in which the face point (x, y) looks; x from the left edge (-1) to the
  // right (1), y from the top (-1) to the bottom (1). Not normalised.
  Vector3 GetOrientation(double x, double y) const;
  FaceOrientation Orientation() const { return orientation_; }

  // Drops the reference to the preview bitmap (which stays its owner's).
  void Dispose() { bitmap_.reset(); }

  const std::string& Name() const { return name_; }
  void Name(std::string v);
  std::int32_t X() const { return x_; }
  void X(std::int32_t v) { x_ = v; }
  std::int32_t Y() const { return y_; }
  void Y(std::int32_t v) { y_ = v; }
  const std::shared_ptr<graphics::CanvasBitmap>& Bitmap() const { return bitmap_; }
  void Bitmap(std::shared_ptr<graphics::CanvasBitmap> v) { bitmap_ = std::move(v); }
  const std::string& FileName() const { return fileName_; }
  void FileName(std::string v) { fileName_ = std::move(v); }
  const std::string& Dimensions() const { return dimensions_; }
  void Dimensions(std::string v) { dimensions_ = std::move(v); }

  std::int32_t TotalPixels() const { return totalPixels_.load(std::memory_order_relaxed); }
  void TotalPixels(std::int32_t v) { totalPixels_.store(v, std::memory_order_relaxed); }
  std::int32_t ProcessedPixels() const { return processedPixels_.load(std::memory_order_relaxed); }
  void ProcessedPixels(std::int32_t v) { processedPixels_.store(v, std::memory_order_relaxed); }
  // Adds n samples at once; the sampler counts a run of samples with one increment.
  void AddProcessedPixels(std::int32_t n) { processedPixels_.fetch_add(n, std::memory_order_relaxed); }
  std::int64_t ProcessingTime() const { return processingTime_.load(std::memory_order_relaxed); }
  void ProcessingTime(std::int64_t v) { processingTime_.store(v, std::memory_order_relaxed); }

 private:
  std::string name_;
  FaceOrientation orientation_ = FaceOrientation::Unknown;
  std::int32_t x_ = 0;
  std::int32_t y_ = 0;
  std::shared_ptr<graphics::CanvasBitmap> bitmap_;
  std::string fileName_;
  std::string dimensions_;
  std::atomic<std::int32_t> totalPixels_{0};
  std::atomic<std::int32_t> processedPixels_{0};
  std::atomic<std::int64_t> processingTime_{0};
};

}  // namespace orvane::engine
