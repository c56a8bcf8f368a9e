// Taking over the pixels of a bitmap that is released right after: the pixels of a
// copy, without the copy where the memory is the other bitmap's alone; and the
// exclusive hold of a bitmap's pixels for writing them directly.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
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
  std::memcpy(PixelWriteLock(*target).Pixels().data, pattern.data(), pattern.size());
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

// Direct writes hold the bitmap's lock exclusively for as long as the view is used,
// and a closed bitmap leaves the lock free.
TEST(PixelWriteLock, HoldsThePixelLockExclusivelyWhileItLives) {
  auto target = CanvasRenderTarget::Create(*CanvasDevice::GetSharedDevice(), 4.0f, 3.0f, 96.0f);
  {
    const PixelWriteLock access(*target);
    EXPECT_EQ(access.Pixels().width, 4);
    EXPECT_EQ(access.Pixels().height, 3);
    // Asked from another thread: the holder's own thread may not ask.
    bool readable = true;
    std::thread([&] {
      readable = target->PixelLock().try_lock_shared();
      if (readable) target->PixelLock().unlock_shared();
    }).join();
    EXPECT_FALSE(readable);
    access.Pixels().data[0] = 7;
  }
  ASSERT_TRUE(target->PixelLock().try_lock());
  target->PixelLock().unlock();
  EXPECT_EQ(target->GetPixelBytes()->data()[0], 7);

  target->Close();
  EXPECT_THROW(PixelWriteLock{*target}, platform::PlatformError);
  ASSERT_TRUE(target->PixelLock().try_lock());
  target->PixelLock().unlock();
}

}  // namespace
}  // namespace orvane::graphics
