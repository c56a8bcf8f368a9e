#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "graphics/PixelFormat.h"
#include "platform/Color.h"

namespace orvane::graphics {

// Small pixel arithmetic shared by the codecs, the resampler and the drawing code.
// All values are 8-bit; premultiplied means colour = straight colour × alpha / 255.

// round(x / 255) for 0 <= x <= 255 × 255, without a division.
constexpr std::uint32_t Div255(std::uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// The premultiplied form of a straight colour channel: round(c × a / 255).
constexpr std::uint8_t Premultiply(std::uint8_t c, std::uint8_t a) { return static_cast<std::uint8_t>(Div255(c * a)); }

// The straight form of a premultiplied channel: round(c × 255 / a), at most 255; 0
// for a fully transparent pixel. Premultiply(Unpremultiply(c, a), a) == c for every
// valid premultiplied pair (c <= a), so an encode/decode round trip through a
// straight-alpha format loses nothing.
constexpr std::uint8_t Unpremultiply(std::uint8_t c, std::uint8_t a) {
  if (a == 0) return 0;
  const std::uint32_t v = (c * 255u + a / 2u) / a;
  return static_cast<std::uint8_t>(v > 255u ? 255u : v);
}

// A colour as one premultiplied blue-green-red-alpha pixel.
struct PremultipliedPixel {
  std::uint8_t b, g, r, a;
};
constexpr PremultipliedPixel ToPremultiplied(platform::Color c) {
  return {Premultiply(c.B, c.A), Premultiply(c.G, c.A), Premultiply(c.R, c.A), c.A};
}

// Converts `count` pixels of red-green-blue-alpha straight bytes in place into
// blue-green-red-alpha premultiplied.
void RgbaStraightToBgraPremultiplied(std::uint8_t* pixels, std::size_t count);

// True when every pixel of the view has alpha 255.
bool IsOpaque(const ConstPixelView& view);

// Composites `src` over `dst` (both premultiplied, same size): dst = src + dst × (1 − αs).
// Rows are processed in parallel for large images.
void SourceOver(const ConstPixelView& src, const PixelView& dst);

// Copies `src` into `dst` (same size), row by row.
void CopyPixels(const ConstPixelView& src, const PixelView& dst);

// Runs body(firstRow, endRow) over [0, rows) in bands on all processors; bands hold at
// least `minRowsPerBand` rows, and a small job runs on the calling thread alone.
void ForEachRowBand(int rows, int minRowsPerBand, const std::function<void(int, int)>& body);

// dst = src + dst × (255 − αs) / 255 on one pixel. Saturates, so that bytes that are
// not valid premultiplied pixels (colour above alpha) cannot wrap around.
inline void OverPixel(std::uint8_t* d, std::uint32_t sb, std::uint32_t sg, std::uint32_t sr, std::uint32_t sa) {
  const std::uint32_t inv = 255u - sa;
  const auto sat = [](std::uint32_t v) { return static_cast<std::uint8_t>(v > 255u ? 255u : v); };
  d[0] = sat(sb + Div255(d[0] * inv));
  d[1] = sat(sg + Div255(d[1] * inv));
  d[2] = sat(sr + Div255(d[2] * inv));
  d[3] = sat(sa + Div255(d[3] * inv));
}

// Composites one premultiplied colour scaled by a coverage of 0..1 over a pixel.
inline void BlendPixel(std::uint8_t* d, const PremultipliedPixel& p, std::uint32_t coverage256) {
  // coverage256: 0..256, where 256 is full coverage.
  if (coverage256 == 0) return;
  std::uint32_t sb = p.b, sg = p.g, sr = p.r, sa = p.a;
  if (coverage256 < 256) {
    sb = (sb * coverage256 + 128) >> 8;
    sg = (sg * coverage256 + 128) >> 8;
    sr = (sr * coverage256 + 128) >> 8;
    sa = (sa * coverage256 + 128) >> 8;
  }
  OverPixel(d, sb, sg, sr, sa);
}

}  // namespace orvane::graphics
