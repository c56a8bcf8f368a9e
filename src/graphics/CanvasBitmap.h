#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string_view>

#include <QCoro/QCoroTask>

#include "graphics/CanvasDevice.h"
#include "graphics/CanvasImage.h"
#include "graphics/Geometry.h"
#include "graphics/PixelFormat.h"
#include "platform/ByteBuffer.h"
#include "platform/Errors.h"
#include "platform/Streams.h"

namespace orvane::graphics {

class SoftwareBitmap;

// A source image that cannot be decoded: damaged, truncated, of an unknown kind.
class DecodeError : public platform::PlatformError {
 public:
  using platform::PlatformError::PlatformError;
};

// An image or target whose side exceeds its device's maximum bitmap size. Raised
// from the header alone, before any pixel memory is allocated.
class BitmapTooLargeError : public platform::PlatformError {
 public:
  using platform::PlatformError::PlatformError;
};

// A bitmap of four bytes a pixel, blue-green-red-alpha, premultiplied, on a device.
// Pixel reads (drawing, GetPixelBytes, saving) and writes (CopyPixelsFromBitmap, a
// drawing session on a render target) may come from different threads: a bitmap
// guards its pixels with a reader-writer lock.
class CanvasBitmap : public ICanvasImage,
                     public ICanvasResourceCreator,
                     public std::enable_shared_from_this<CanvasBitmap> {
 public:
  // Decodes a JPEG, PNG or BMP image from a stream (from its current position to
  // its end) or from a package address ("ms-appx:///Assets/1x1.png"). Throws
  // BitmapTooLargeError for a side above the device's maximum and DecodeError for
  // anything that does not decode.
  static std::shared_ptr<CanvasBitmap> Load(const ICanvasResourceCreator& creator,
                                            platform::IRandomAccessStream& stream);
  static std::shared_ptr<CanvasBitmap> Load(const ICanvasResourceCreator& creator, std::string_view packageUri);
  // The same, decoding on the thread pool and resuming on the awaiting thread.
  static QCoro::Task<std::shared_ptr<CanvasBitmap>> LoadAsync(const ICanvasResourceCreator& creator,
                                                              platform::IRandomAccessStream& stream);
  static QCoro::Task<std::shared_ptr<CanvasBitmap>> LoadAsync(const ICanvasResourceCreator& creator,
                                                              std::string_view packageUri);

  // A bitmap of the first width × height × 4 bytes of `bytes`, rows packed. The
  // bitmap shares the buffer instead of copying it: the caller leaves those bytes
  // unchanged while the bitmap lives.
  static std::shared_ptr<CanvasBitmap> CreateFromBytes(const ICanvasResourceCreator& creator, platform::ByteArray bytes,
                                                       std::int32_t width, std::int32_t height,
                                                       DirectXPixelFormat format);
  // The same from bytes held elsewhere: these are copied.
  static std::shared_ptr<CanvasBitmap> CreateFromBytes(const ICanvasResourceCreator& creator,
                                                       std::span<const std::uint8_t> bytes, std::int32_t width,
                                                       std::int32_t height, DirectXPixelFormat format);
  // A bitmap of the software bitmap's size and format (its content is not used).
  static std::shared_ptr<CanvasBitmap> CreateFromSoftwareBitmap(const ICanvasResourceCreator& creator,
                                                                const SoftwareBitmap& softwareBitmap);

  BitmapSize SizeInPixels() const { return size_; }
  std::shared_ptr<CanvasDevice> Device() const override { return device_; }

  // A copy of the pixels: rows top to bottom, packed, blue-green-red-alpha,
  // premultiplied; width × height × 4 bytes.
  platform::ByteArray GetPixelBytes() const;

  // Copies every pixel of `other` into this bitmap with its top-left corner at
  // (destX, destY); `other` must fit inside (an equal size at (0, 0) is the usual
  // case). Throws ArgumentError when it does not fit.
  void CopyPixelsFromBitmap(const CanvasBitmap& other, std::int32_t destX = 0, std::int32_t destY = 0);
  // For a bitmap `other` of equal size that is released right after: this bitmap
  // ends with exactly the pixels that CopyPixelsFromBitmap(other) would give it, but
  // takes over other's pixel memory instead of copying it, and `other` is closed.
  // Throws ArgumentError for another size.
  void TakePixelsFrom(CanvasBitmap& other);

  // Encodes the bitmap into the stream (JPEG quality 90; lossless 8-bit PNG;
  // uncompressed BMP). Throws on a failing write.
  void Save(platform::IRandomAccessStream& stream, CanvasBitmapFileFormat format) const;

  // Direct access for the drawing code: hold the matching lock while using the view
  // (shared for reading, exclusive for writing; PixelWriteLock holds it for writing
  // and hands out the view). Throws PlatformError once closed. The lock is not
  // recursive: a thread that holds it exclusively (a drawing session on this bitmap,
  // a PixelWriteLock) must not call the locking members above.
  ConstPixelView Pixels() const;
  PixelView MutablePixels();
  std::shared_mutex& PixelLock() const { return lock_; }

  // Releases the pixels (Win2D's Close/Dispose); the bitmap must not be drawn after.
  void Close();

  CanvasBitmap(std::shared_ptr<CanvasDevice> device, platform::ByteArray bytes, std::size_t offset, BitmapSize size,
               std::ptrdiff_t stride);
  ~CanvasBitmap() override;

 protected:
  std::shared_ptr<CanvasDevice> device_;
  platform::ByteArray bytes_;
  std::size_t offset_ = 0;
  BitmapSize size_;
  std::ptrdiff_t stride_ = 0;
  mutable std::shared_mutex lock_;
};

// Writes a bitmap's pixels directly: holds its pixel lock exclusively from
// construction to destruction and gives the writable view. Workers that the holder
// waits for may write through the view meanwhile (a render target filled by the
// sampling workers before anyone else can see it). Throws PlatformError for a
// closed bitmap, leaving the lock free.
class PixelWriteLock {
 public:
  explicit PixelWriteLock(CanvasBitmap& bitmap) : lock_(bitmap.PixelLock()), pixels_(bitmap.MutablePixels()) {}
  PixelWriteLock(const PixelWriteLock&) = delete;
  PixelWriteLock& operator=(const PixelWriteLock&) = delete;

  const PixelView& Pixels() const { return pixels_; }

 private:
  std::unique_lock<std::shared_mutex> lock_;
  PixelView pixels_;
};

}  // namespace orvane::graphics
