// Taking over the pixels of a bitmap that is released right after: the pixels of a
// copy, without the copy where the memory is the other bitmap's alone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "GraphicsTestSupport.h"
#include "graphics/CanvasBitmap.h"
#include "graphics/CanvasDevice.h"
#include "graphics/CanvasRenderTarget.h"
#include "graphics/SoftwareBitmap.h"
#include "platform/ByteBuffer.h"
#include "platform/Errors.h"

namespace orvane::graphics {
namespace {

using namespace orvane::graphics::testing;

std::shared_ptr<CanvasBitmap> Preview(int w, int h) {
  return CanvasBitmap::CreateFromSoftwareBitmap(
      *CanvasDevice::GetSharedDevice(), SoftwareBitmap(BitmapPixelFormat::Bgra8, w, h, BitmapAlphaMode::Premultiplied));
}

std::vector<std::uint8_t> Bytes(const CanvasBitmap& b) {
  const auto bytes = b.GetPixelBytes();
  return {bytes->data(), bytes->data() + bytes->size()};
}

TEST(TakePixels, GivesTheOthersPixelsAndClosesIt) {
  const std::vector<std::uint8_t> pattern = MakePattern(37, 23, true).ToBgraPremultiplied();
  // A render target's own memory changes hands.
  auto target = CanvasRenderTarget::Create(*CanvasDevice::GetSharedDevice(), 37.0f, 23.0f, 96.0f);
  std::memcpy(target->MutablePixels().data, pattern.data(), pattern.size());
  auto preview = Preview(37, 23);
  preview->TakePixelsFrom(*target);
  EXPECT_TRUE(Bytes(*preview) == pattern);
  EXPECT_THROW(target->GetPixelBytes(), platform::PlatformError);

  // Pixels over a buffer that the caller also holds are copied: the preview does
  // not change when that buffer does.
  const platform::ByteArray shared = platform::MakeByteArray(pattern.size());
  std::memcpy(shared->data(), pattern.data(), pattern.size());
  auto view = CanvasBitmap::CreateFromBytes(*CanvasDevice::GetSharedDevice(), shared, 37, 23,
                                            DirectXPixelFormat::B8G8R8A8UIntNormalized);
  auto second = Preview(37, 23);
  second->TakePixelsFrom(*view);
  std::memset(shared->data(), 0x11, shared->size());
  EXPECT_TRUE(Bytes(*second) == pattern);
  EXPECT_THROW(view->GetPixelBytes(), platform::PlatformError);

  auto other = CanvasRenderTarget::Create(*CanvasDevice::GetSharedDevice(), 36.0f, 23.0f, 96.0f);
  EXPECT_THROW(Preview(37, 23)->TakePixelsFrom(*other), platform::ArgumentError);
}

}  // namespace
}  // namespace orvane::graphics
