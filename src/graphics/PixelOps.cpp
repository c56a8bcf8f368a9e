/*
 * Whole-image pixel loops: format conversion in place, an opacity test, compositing and copying.
 * All but the conversion, which walks its pixels on the calling thread, hand a lambda to one band
 * splitter, so a lambda may run concurrently with itself and writes only its own rows. Two-view
 * operations cover the overlap of both sizes from the top left.
 */
#include "graphics/PixelOps.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/Parallel.h"

namespace orvane::graphics {

void ForEachRowBand(int rows, int minRowsPerBand, const std::function<void(int, int)>& body) {
  if (rows <= 0) return;
  const int threads = platform::ProcessorCount();
  const int minRows = std::max(1, minRowsPerBand);
  // About four bands a thread balances uneven rows without much scheduling cost.
  const int bands = std::clamp(rows / minRows, 1, threads * 4);
  if (bands == 1 || threads == 1) {
    body(0, rows);
    return;
  }
  platform::ParallelFor(0, bands, threads, [&](std::int32_t band) {
    // Both bounds use one formula, so bands meet without gaps: 10 rows in 4 bands split at 0, 2,
    // 5, 7, 10. The 64-bit product cannot overflow.
    const int y0 = static_cast<int>(static_cast<std::int64_t>(rows) * band / bands);
    const int y1 = static_cast<int>(static_cast<std::int64_t>(rows) * (band + 1) / bands);
    if (y1 > y0) body(y0, y1);
  });
}

void RgbaStraightToBgraPremultiplied(std::uint8_t* p, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    // All four bytes are read before any write, because red and blue trade places in the same
    // memory.
    const std::uint8_t r = p[0], g = p[1], b = p[2], a = p[3];
    if (a == 255) {
      p[0] = b;
      p[2] = r;
    } else {
      p[0] = Premultiply(b, a);
      p[1] = Premultiply(g, a);
      p[2] = Premultiply(r, a);
    }
  }
}

bool IsOpaque(const ConstPixelView& view) {
  // Bands of rows on all processors; a band stops early once any band has found a
  // translucent pixel.
  std::atomic<bool> translucent{false};
  ForEachRowBand(view.height, std::max(1, 262144 / std::max(1, view.width)), [&](int y0, int y1) {
    for (int y = y0; y < y1 && !translucent.load(std::memory_order_relaxed); ++y) {
      const std::uint8_t* row = view.Row(y);
      // The AND stays 255 only if every alpha in the row is 255, with no branch per pixel. A view
      // without rows counts as opaque.
      std::uint8_t all = 255;
      for (int x = 0; x < view.width; ++x) all &= row[4 * x + 3];
      if (all != 255) translucent.store(true, std::memory_order_relaxed);
    }
  });
  return !translucent.load();
}

void SourceOver(const ConstPixelView& src, const PixelView& dst) {
  const int w = std::min(src.width, dst.width);
  const int h = std::min(src.height, dst.height);
  ForEachRowBand(h, std::max(1, 65536 / std::max(1, w)), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* s = src.Row(y);
      std::uint8_t* d = dst.Row(y);
      for (int x = 0; x < w; ++x, s += 4, d += 4) {
        const std::uint8_t a = s[3];
        // An opaque source replaces the pixel; an all-zero one leaves it unchanged. Zero alpha
        // with colour still adds light, so it is blended.
        if (a == 255) {
          std::memcpy(d, s, 4);
        } else if (a != 0 || s[0] | s[1] | s[2]) {
          OverPixel(d, s[0], s[1], s[2], a);
        }
      }
    }
  });
}

void CopyPixels(const ConstPixelView& src, const PixelView& dst) {
  const int w = std::min(src.width, dst.width);
  const int h = std::min(src.height, dst.height);
  if (w <= 0 || h <= 0) return;
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
  // Unpadded rows are contiguous, so a band is one memcpy. Otherwise rows go singly, leaving the
  // padding in dst untouched.
  if (src.stride == dst.stride && static_cast<std::size_t>(src.stride) == rowBytes) {
    ForEachRowBand(h, std::max(1, (1 << 20) / static_cast<int>(rowBytes)), [&](int y0, int y1) {
      std::memcpy(dst.Row(y0), src.Row(y0), rowBytes * static_cast<std::size_t>(y1 - y0));
    });
    return;
  }
  ForEachRowBand(h, std::max(1, (1 << 20) / static_cast<int>(rowBytes)), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) std::memcpy(dst.Row(y), src.Row(y), rowBytes);
  });
}

}  // namespace orvane::graphics
