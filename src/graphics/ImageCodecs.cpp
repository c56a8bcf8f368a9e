#include "graphics/ImageCodecs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "graphics/CanvasBitmap.h"
#include "graphics/CodecSupport.h"
#include "platform/Parallel.h"

namespace orvane::graphics {

namespace detail {

void FailDecode(const std::string& message) { throw DecodeError(message); }

void CheckSize(std::int64_t width, std::int64_t height, std::int32_t maxSide) {
  if (width > maxSide || height > maxSide) {
    throw BitmapTooLargeError("The bitmap is " + std::to_string(width) + " × " + std::to_string(height) +
                              " pixels, larger than the device's maximum bitmap size of " + std::to_string(maxSide) +
                              " pixels.");
  }
}

platform::ByteArray AllocatePixels(std::int64_t width, std::int64_t height, std::int32_t maxSide, const char* kind) {
  if (width <= 0 || height <= 0) FailDecode(std::string("The ") + kind + " image has no pixels.");
  CheckSize(width, height, maxSide);
  // Both sides are at most maxSide (a 32-bit value), so the product fits 64 bits.
  const auto bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4u;
  if (bytes > static_cast<std::uint64_t>(PTRDIFF_MAX)) FailDecode("The image is too large for this system.");
  try {
    return platform::MakeByteArray(static_cast<std::size_t>(bytes));
  } catch (const std::bad_alloc&) {
    FailDecode("Out of memory for a " + std::to_string(width) + " × " + std::to_string(height) + " image.");
  }
}

PageToucher::PageToucher(std::uint8_t* data, std::size_t size) {
  // Small buffers fault in quickly enough on their own.
  if (size < (std::size_t{8} << 20)) return;
  thread_ = std::thread([data, size] {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Chunks are taken in address order by all helpers at once, so the touched
    // front runs well ahead of the writer (one thread alone faults pages about as
    // fast as a decoder writes them). The decoder writes the same pages meanwhile:
    // mapping a page must never change a byte of it. The kernel maps them in
    // without writing (MADV_POPULATE_WRITE); where it cannot, an atomic addition of
    // zero stores back whatever value the byte holds at that instant.
    constexpr std::size_t kChunk = 256 * 1024;
    const std::size_t chunks = (size + kChunk - 1) / kChunk;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> populate{true};
    auto work = [&] {
      for (std::size_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
        const std::size_t begin = c * kChunk;
        const std::size_t end = std::min(size, begin + kChunk);
#if defined(MADV_POPULATE_WRITE)
        if (populate.load(std::memory_order_relaxed)) {
          // The buffer's mapping starts on a page boundary and chunks are whole pages.
          if (madvise(data + begin, end - begin, MADV_POPULATE_WRITE) == 0) continue;
          populate.store(false, std::memory_order_relaxed);
        }
#endif
        for (std::size_t at = begin; at < end; at += page) __atomic_fetch_add(data + at, 0, __ATOMIC_RELAXED);
      }
    };
    const int helpers = std::clamp(platform::ProcessorCount() / 2, 1, 4);
    std::vector<std::thread> threads;
    for (int i = 1; i < helpers; ++i) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
  });
}

PageToucher::~PageToucher() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace detail

ImageKind DetectImageKind(std::span<const std::uint8_t> d) {
  static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return ImageKind::Jpeg;
  if (d.size() >= 8 && std::memcmp(d.data(), kPng, 8) == 0) return ImageKind::Png;
  if (d.size() >= 2 && d[0] == 'B' && d[1] == 'M') return ImageKind::Bmp;
  return ImageKind::Unknown;
}

DecodedImage DecodeImage(std::span<const std::uint8_t> data, std::int32_t maxSide) {
  if (data.empty()) detail::FailDecode("The image file is empty.");
  switch (DetectImageKind(data)) {
    case ImageKind::Jpeg:
      return DecodeJpeg(data, maxSide);
    case ImageKind::Png:
      return DecodePng(data, maxSide);
    case ImageKind::Bmp:
      return DecodeBmp(data, maxSide);
    case ImageKind::Unknown:
      break;
  }
  detail::FailDecode("The file is not a JPEG, PNG or BMP image.");
}

}  // namespace orvane::graphics
