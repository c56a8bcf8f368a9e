/*
 * Turns encoded images, raw byte arrays and package files into bitmaps that belong to a device,
 * and copies, hands over, encodes and releases their pixels. The loaders get the device from the
 * creator first, then read the bytes, decode them within the device's size limit and wrap the
 * result; the asynchronous forms run the same synchronous loaders on a pool thread. A bitmap is a
 * view (offset, size, stride) into a byte array that others may hold too. Copying, taking over,
 * saving and closing go through lock_, shared for reading and exclusive for changes. Once the
 * array is gone the bitmap counts as closed, and asking for its pixels throws.
 */
#include "graphics/CanvasBitmap.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "graphics/CodecSupport.h"
#include "graphics/ImageCodecs.h"
#include "graphics/PixelOps.h"
#include "graphics/SoftwareBitmap.h"
#include "platform/Package.h"

namespace orvane::graphics {

namespace {

std::shared_ptr<CanvasDevice> DeviceOf(const ICanvasResourceCreator& creator) {
  auto device = creator.Device();
  if (!device) throw platform::ArgumentError("The resource creator has no device.");
  return device;
}

// Decoded rows lie without gaps, 4 bytes a pixel, so the offset is 0 and the stride is the width
// times 4: an image 5 pixels wide has rows 20 bytes apart.
std::shared_ptr<CanvasBitmap> FromDecoded(std::shared_ptr<CanvasDevice> device, DecodedImage image) {
  const BitmapSize size{static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height)};
  return std::make_shared<CanvasBitmap>(std::move(device), std::move(image.pixels), 0, size,
                                        static_cast<std::ptrdiff_t>(image.width) * 4);
}

std::shared_ptr<CanvasBitmap> Decode(std::shared_ptr<CanvasDevice> device, std::span<const std::uint8_t> bytes) {
  // The limit is read in a statement of its own because the next one moves device away; argument
  // evaluation order is not fixed, so reading it there could dereference an empty pointer.
  const std::int32_t limit = device->MaximumBitmapSizeInPixels();
  return FromDecoded(std::move(device), DecodeImage(bytes, limit));
}

// Width and height of a new bitmap, checked against the device.
void CheckNewSize(const CanvasDevice& device, std::int64_t width, std::int64_t height) {
  // Negative sizes must stop here: the callers multiply in unsigned 64-bit, where −1 would become
  // 2^64 − 1. Zero passes this test.
  if (width < 0 || height < 0) throw platform::ArgumentError("A bitmap cannot have a negative size.");
  detail::CheckSize(width, height, device.MaximumBitmapSizeInPixels());
}

// What a pool-thread load hands back to the awaiting coroutine: the bitmap, or the
// error, rethrown on the awaiting thread.
struct LoadResult {
  std::shared_ptr<CanvasBitmap> bitmap;
  std::exception_ptr error;
};

// Suspends the caller's coroutine instead of blocking its thread. The future is taken by value, so
// it lives in the coroutine frame for as long as the wait lasts.
QCoro::Task<std::shared_ptr<CanvasBitmap>> AwaitLoad(QFuture<LoadResult> future) {
  LoadResult result = co_await future;
  if (result.error) std::rethrow_exception(result.error);
  co_return result.bitmap;
}

}  // namespace

// Checks the layout once, so that the views handed out later need no range checks. The byte array
// is shared, not copied.
CanvasBitmap::CanvasBitmap(std::shared_ptr<CanvasDevice> device, platform::ByteArray bytes, std::size_t offset,
                           BitmapSize size, std::ptrdiff_t stride)
    : device_(std::move(device)), bytes_(std::move(bytes)), offset_(offset), size_(size), stride_(stride) {
  if (!device_) throw platform::ArgumentError("A bitmap needs a device.");
  if (!bytes_) throw platform::ArgumentError("A bitmap needs pixel bytes.");
  const std::uint64_t rowBytes = std::uint64_t{size.Width} * 4;
  // A stride below the row's length would make rows overlap. With no rows, only a negative stride
  // is refused.
  if (stride_ < 0 || (size.Height > 0 && static_cast<std::uint64_t>(stride_) < rowBytes))
    throw platform::ArgumentError("The bitmap's row stride is too small.");
  // The last row needs its pixels only, not the padding up to the stride: 3 × 2 pixels at stride
  // 16 and offset 0 need 16 × 1 + 12 = 28 bytes, not 32. The case of height 0 is apart because
  // Height − 1 would wrap.
  const std::uint64_t needed =
      size.Height == 0 ? 0 : offset_ + static_cast<std::uint64_t>(stride_) * (size.Height - 1) + rowBytes;
  if (needed > bytes_->size()) throw platform::ArgumentError("The buffer is too small for the bitmap.");
}

CanvasBitmap::~CanvasBitmap() = default;

std::shared_ptr<CanvasBitmap> CanvasBitmap::Load(const ICanvasResourceCreator& creator,
                                                 platform::IRandomAccessStream& stream) {
  auto device = DeviceOf(creator);
  const std::vector<std::uint8_t> bytes = stream.ReadToEnd();
  return Decode(std::move(device), bytes);
}

std::shared_ptr<CanvasBitmap> CanvasBitmap::Load(const ICanvasResourceCreator& creator, std::string_view packageUri) {
  auto device = DeviceOf(creator);
  const std::vector<std::uint8_t> bytes = platform::ReadPackageFile(packageUri);
  return Decode(std::move(device), bytes);
}

// Both forms read and decode on the thread pool. The coroutine frame keeps what it
// needs (the device, a copy of the address); the stream is the caller's, who keeps
// it open until the load has completed.
QCoro::Task<std::shared_ptr<CanvasBitmap>> CanvasBitmap::LoadAsync(const ICanvasResourceCreator& creator,
                                                                   platform::IRandomAccessStream& stream) {
  // This function is not itself a coroutine, so a creator without a device throws here, at the
  // call, and not when the task is awaited.
  auto device = DeviceOf(creator);
  platform::IRandomAccessStream* source = &stream;
  // The lambda holds the device by shared pointer, so the creator may go away once this call
  // returns. Errors are caught and travel inside the result, to be rethrown by AwaitLoad.
  return AwaitLoad(QtConcurrent::run([device, source]() {
    LoadResult r;
    try {
      r.bitmap = Load(*device, *source);
    } catch (...) {
      r.error = std::current_exception();
    }
    return r;
  }));
}

QCoro::Task<std::shared_ptr<CanvasBitmap>> CanvasBitmap::LoadAsync(const ICanvasResourceCreator& creator,
                                                                   std::string_view packageUri) {
  auto device = DeviceOf(creator);
  // The address is copied into a string because the caller's view may point at text that is gone
  // by the time the pool thread runs.
  return AwaitLoad(QtConcurrent::run([device, uri = std::string(packageUri)]() {
    LoadResult r;
    try {
      r.bitmap = Load(*device, uri);
    } catch (...) {
      r.error = std::current_exception();
    }
    return r;
  }));
}

// Wraps the caller's array without copying: later writes to that array show in the bitmap, and
// while the caller keeps it TakePixelsFrom has to copy. A longer array is accepted and its tail
// ignored.
std::shared_ptr<CanvasBitmap> CanvasBitmap::CreateFromBytes(const ICanvasResourceCreator& creator,
                                                            platform::ByteArray bytes, std::int32_t width,
                                                            std::int32_t height, DirectXPixelFormat format) {
  (void)format;  // the one format: blue-green-red-alpha, 8 bits a channel
  auto device = DeviceOf(creator);
  CheckNewSize(*device, width, height);
  if (!bytes) throw platform::ArgumentError("No bytes to make a bitmap of.");
  const std::uint64_t needed = std::uint64_t(width) * std::uint64_t(height) * 4;
  if (bytes->size() < needed)
    throw platform::ArgumentError("The buffer holds " + std::to_string(bytes->size()) + " bytes; a " +
                                  std::to_string(width) + " × " + std::to_string(height) + " bitmap needs " +
                                  std::to_string(needed) + ".");
  const BitmapSize size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  return std::make_shared<CanvasBitmap>(std::move(device), std::move(bytes), 0, size,
                                        static_cast<std::ptrdiff_t>(width) * 4);
}

// Copies exactly the bytes needed, so the bitmap does not depend on the span's lifetime, then
// hands the copy to the overload above.
std::shared_ptr<CanvasBitmap> CanvasBitmap::CreateFromBytes(const ICanvasResourceCreator& creator,
                                                            std::span<const std::uint8_t> bytes, std::int32_t width,
                                                            std::int32_t height, DirectXPixelFormat format) {
  auto device = DeviceOf(creator);
  CheckNewSize(*device, width, height);
  const std::uint64_t needed = std::uint64_t(width) * std::uint64_t(height) * 4;
  if (bytes.size() < needed) throw platform::ArgumentError("The buffer is too small for the bitmap.");
  auto copy = platform::MakeByteArray(static_cast<std::size_t>(needed));
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (needed) std::memcpy(copy->data(), bytes.data(), static_cast<std::size_t>(needed));
  return CreateFromBytes(*device, std::move(copy), width, height, format);
}

std::shared_ptr<CanvasBitmap> CanvasBitmap::CreateFromSoftwareBitmap(const ICanvasResourceCreator& creator,
                                                                     const SoftwareBitmap& softwareBitmap) {
  auto device = DeviceOf(creator);
  const std::int32_t w = softwareBitmap.PixelWidth(), h = softwareBitmap.PixelHeight();
  CheckNewSize(*device, w, h);
  auto bytes = platform::MakeByteArray(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  return std::make_shared<CanvasBitmap>(std::move(device), std::move(bytes), 0,
                                        BitmapSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)},
                                        static_cast<std::ptrdiff_t>(w) * 4);
}

// Takes no lock itself: the methods here call it with lock_ already held, and a std::shared_mutex
// must not be locked again by the thread that owns it. The view does not keep the bytes alive.
ConstPixelView CanvasBitmap::Pixels() const {
  if (!bytes_) throw platform::PlatformError("The bitmap has been closed.");
  return {bytes_->data() + offset_, static_cast<int>(size_.Width), static_cast<int>(size_.Height), stride_,
          PixelFormat::Bgra8Premultiplied};
}

PixelView CanvasBitmap::MutablePixels() {
  if (!bytes_) throw platform::PlatformError("The bitmap has been closed.");
  return {bytes_->data() + offset_, static_cast<int>(size_.Width), static_cast<int>(size_.Height), stride_,
          PixelFormat::Bgra8Premultiplied};
}

// The result has no row padding, whatever the bitmap's own stride is, and is independent of later
// changes.
platform::ByteArray CanvasBitmap::GetPixelBytes() const {
  std::shared_lock lock(lock_);
  const ConstPixelView src = Pixels();
  auto out = platform::MakeByteArray(static_cast<std::size_t>(size_.Width) * size_.Height * 4);
  const PixelView dst{out->data(), src.width, src.height, static_cast<std::ptrdiff_t>(src.width) * 4,
                      PixelFormat::Bgra8Premultiplied};
  CopyPixels(src, dst);
  return out;
}

void CanvasBitmap::CopyPixelsFromBitmap(const CanvasBitmap& other, std::int32_t destX, std::int32_t destY) {
  // This must be settled before locking, since one mutex cannot be held both exclusively and
  // shared, and the wait would never end.
  if (&other == this) {
    if (destX == 0 && destY == 0) return;
    throw platform::ArgumentError("A bitmap cannot copy an offset copy of itself.");
  }
  // Both locks at once (std::lock backs off instead of holding one while waiting),
  // so that two copies in opposite directions cannot deadlock.
  std::unique_lock<std::shared_mutex> mine(lock_, std::defer_lock);
  std::shared_lock<std::shared_mutex> theirs(other.lock_, std::defer_lock);
  std::lock(mine, theirs);
  const ConstPixelView src = other.Pixels();
  const PixelView dst = MutablePixels();
  // The sums are 64-bit so that a large destX cannot wrap. A bitmap 4 wide fits into one 10 wide
  // at destX 6 (6 + 4 = 10) but not at 7.
  if (destX < 0 || destY < 0 || std::int64_t{destX} + src.width > dst.width ||
      std::int64_t{destY} + src.height > dst.height)
    throw platform::ArgumentError("The copied bitmap (" + std::to_string(src.width) + " × " +
                                  std::to_string(src.height) + " at " + std::to_string(destX) + ", " +
                                  std::to_string(destY) + ") does not fit into the " + std::to_string(dst.width) +
                                  " × " + std::to_string(dst.height) + " bitmap.");
  // Keeps the destination's stride with the source's size, so each copied row lands below the
  // last. At destX 3, destY 2 and stride 40 it starts 2 × 40 + 3 × 4 = 92 bytes in.
  const PixelView target{dst.data + destY * dst.stride + static_cast<std::ptrdiff_t>(destX) * 4, src.width, src.height,
                         dst.stride, dst.format};
  CopyPixels(src, target);
}

// Moves the array over when possible and copies otherwise; either way other ends up closed. The
// locks are confined to the inner block because the copy and Close take them again.
void CanvasBitmap::TakePixelsFrom(CanvasBitmap& other) {
  if (&other == this) return;
  {
    std::unique_lock<std::shared_mutex> mine(lock_, std::defer_lock);
    std::unique_lock<std::shared_mutex> theirs(other.lock_, std::defer_lock);
    std::lock(mine, theirs);
    (void)other.Pixels();  // a closed bitmap fails here
    (void)MutablePixels();
    if (other.size_.Width != size_.Width || other.size_.Height != size_.Height)
      throw platform::ArgumentError("A bitmap can take over the pixels of a bitmap of its own size only.");
    // Only memory that no one else holds (a render target's own) can change hands.
    if (other.bytes_.use_count() == 1) {
      bytes_ = std::move(other.bytes_);
      // Offset and stride describe the array just taken and must change with it. The move has left
      // other's pointer empty, which is its closed state.
      offset_ = other.offset_;
      stride_ = other.stride_;
      return;
    }
  }
  // Pixels over a buffer that others share: copy, then release as a take would.
  CopyPixelsFromBitmap(other);
  other.Close();
}

// Encodes into memory under the shared lock and writes after releasing it, so a slow stream does
// not hold up changes to the bitmap. If encoding throws, nothing has reached the stream.
void CanvasBitmap::Save(platform::IRandomAccessStream& stream, CanvasBitmapFileFormat format) const {
  std::vector<std::uint8_t> encoded;
  {
    std::shared_lock lock(lock_);
    const ConstPixelView px = Pixels();
    switch (format) {
      case CanvasBitmapFileFormat::Bmp:
        encoded = EncodeBmp(px);
        break;
      case CanvasBitmapFileFormat::Png:
        encoded = EncodePng(px);
        break;
      case CanvasBitmapFileFormat::Jpeg:
        encoded = EncodeJpeg(px, 90);
        break;
      default:
        throw platform::ArgumentError("Unknown image file format.");
    }
  }
  stream.Write(encoded);
}

// Waits for running copies and encodings to release the lock. Only this bitmap's hold on the array
// is dropped; other holders keep it alive. Closing twice does no harm.
void CanvasBitmap::Close() {
  std::unique_lock lock(lock_);
  bytes_.reset();
}

}  // namespace orvane::graphics
