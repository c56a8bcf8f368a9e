#pragma once

#include <cstdint>
#include <memory>

namespace orvane::graphics {

class CanvasDevice;

// Anything bitmaps can be made through: a device, or a canvas control (its device).
class ICanvasResourceCreator {
 public:
  virtual ~ICanvasResourceCreator() = default;
  virtual std::shared_ptr<CanvasDevice> Device() const = 0;
};

// A graphics device. All pixels live in main memory; the device only carries the
// largest bitmap side it accepts.
class CanvasDevice final : public ICanvasResourceCreator, public std::enable_shared_from_this<CanvasDevice> {
 public:
  static constexpr std::int32_t kDefaultMaximumBitmapSize = 16384;

  // The process's one device (limit 16384 unless replaced).
  static std::shared_ptr<CanvasDevice> GetSharedDevice();
  // Replaces the shared device (tests that need a smaller limit); nullptr restores
  // the default one.
  static void SetSharedDevice(std::shared_ptr<CanvasDevice> device);

  static std::shared_ptr<CanvasDevice> Create(std::int32_t maximumBitmapSizeInPixels = kDefaultMaximumBitmapSize);

  std::int32_t MaximumBitmapSizeInPixels() const { return maximumBitmapSize_; }
  std::shared_ptr<CanvasDevice> Device() const override;

  explicit CanvasDevice(std::int32_t maximumBitmapSizeInPixels) : maximumBitmapSize_(maximumBitmapSizeInPixels) {}

 private:
  std::int32_t maximumBitmapSize_;
};

}  // namespace orvane::graphics
