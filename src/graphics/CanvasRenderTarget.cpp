/*
 * Turns a size in layout units into a zeroed, tightly packed pixel buffer on the creator's device,
 * and opens drawing sessions that share ownership of the target.
 */
#include "graphics/CanvasRenderTarget.h"

#include <cmath>

#include "graphics/CanvasDrawingSession.h"
#include "graphics/CodecSupport.h"

namespace orvane::graphics {

std::shared_ptr<CanvasRenderTarget> CanvasRenderTarget::Create(const ICanvasResourceCreator& creator, float width,
                                                               float height, float dpi) {
  auto device = creator.Device();
  if (!device) throw platform::ArgumentError("The resource creator has no device.");
  // Zero is allowed and gives an empty bitmap.
  if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0)
    throw platform::ArgumentError("A render target needs a finite, non-negative size.");
  if (!std::isfinite(dpi) || dpi <= 0) throw platform::ArgumentError("A render target needs a positive dpi.");
  // Layout units are 1/96 inch: pixels = units × dpi / 96, rounded.
  const double w = std::nearbyint(static_cast<double>(width) * dpi / 96.0);
  // Ties go to the even neighbour in the default rounding mode: at 144 dpi, 5 units make 7.5, so 8
  // pixels, but 3 units make 4.5, so 4.
  const double h = std::nearbyint(static_cast<double>(height) * dpi / 96.0);
  const double limit = device->MaximumBitmapSizeInPixels();
  // Compared as doubles, since a huge size would overflow an integer cast; the 9e18 cap keeps the
  // int64 conversion in range.
  if (w > limit || h > limit)
    detail::CheckSize(static_cast<std::int64_t>(std::min(w, 9e18)), static_cast<std::int64_t>(std::min(h, 9e18)),
                      device->MaximumBitmapSizeInPixels());
  const auto pw = static_cast<std::uint32_t>(w), ph = static_cast<std::uint32_t>(h);
  // Zeroed bytes: every pixel transparent.
  auto bytes = platform::MakeByteArray(std::size_t{pw} * ph * 4);
  return std::make_shared<CanvasRenderTarget>(std::move(device), std::move(bytes), 0, BitmapSize{pw, ph},
                                              static_cast<std::ptrdiff_t>(pw) * 4);
}

std::unique_ptr<CanvasDrawingSession> CanvasRenderTarget::CreateDrawingSession() {
  // The session holds the exclusive pixel lock until closed, so close it before reading this
  // target on the same thread.
  return std::make_unique<CanvasDrawingSession>(shared_from_this());
}

}  // namespace orvane::graphics
