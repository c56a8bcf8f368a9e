/*
 * Keeps one process-wide device behind a mutex, created on first request, and makes separate
 * devices with their own size limit.
 */
#include "graphics/CanvasDevice.h"

#include <mutex>

#include "platform/Errors.h"

namespace orvane::graphics {

namespace {
std::mutex& SharedMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<CanvasDevice>& SharedSlot() {
  static std::shared_ptr<CanvasDevice> device;
  return device;
}
}  // namespace

std::shared_ptr<CanvasDevice> CanvasDevice::GetSharedDevice() {
  std::lock_guard lock(SharedMutex());
  auto& slot = SharedSlot();
  // Testing and creating under one lock gives concurrent first callers the same device; a slot
  // reset to null refills here.
  if (!slot) slot = Create();
  return slot;
}

void CanvasDevice::SetSharedDevice(std::shared_ptr<CanvasDevice> device) {
  std::lock_guard lock(SharedMutex());
  SharedSlot() = std::move(device);
}

std::shared_ptr<CanvasDevice> CanvasDevice::Create(std::int32_t maximumBitmapSizeInPixels) {
  if (maximumBitmapSizeInPixels <= 0) throw platform::ArgumentError("A device's maximum bitmap size must be positive.");
  return std::make_shared<CanvasDevice>(maximumBitmapSizeInPixels);
}

std::shared_ptr<CanvasDevice> CanvasDevice::Device() const {
  // Needs a shared_ptr owner already: shared_from_this throws std::bad_weak_ptr otherwise.
  return std::const_pointer_cast<CanvasDevice>(shared_from_this());
}

}  // namespace orvane::graphics
