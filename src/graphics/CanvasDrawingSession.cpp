#include "graphics/CanvasDrawingSession.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "graphics/PixelOps.h"
#include "graphics/Resampler.h"
#include "graphics/ScaleEffect.h"
#include "platform/Errors.h"

namespace orvane::graphics {

namespace {

// The whole pixels whose centres lie in [start, start + length), clipped to [0, limit).
void PixelSpan(double start, double length, int limit, int& first, int& end) {
  first = 0;
  end = 0;
  if (!(length > 0) || !std::isfinite(start) || !std::isfinite(length)) return;
  const double a = std::ceil(start - 0.5), b = std::ceil(start + length - 0.5);
  first = static_cast<int>(std::clamp(a, 0.0, static_cast<double>(limit)));
  end = static_cast<int>(std::clamp(b, 0.0, static_cast<double>(limit)));
}

// How much of pixel [p, p + 1) the interval [a, b) covers, 0..1.
inline double Overlap(int p, double a, double b) {
  return std::max(0.0, std::min(b, p + 1.0) - std::max(a, static_cast<double>(p)));
}

// Per-pixel overlap of [start, start + length) with the pixels [from, to).
std::vector<float> Overlaps(int from, int to, double start, double length) {
  std::vector<float> v(static_cast<std::size_t>(std::max(0, to - from)), 0.0f);
  if (!(length > 0)) return v;
  for (int p = from; p < to; ++p)
    v[static_cast<std::size_t>(p - from)] = static_cast<float>(Overlap(p, start, start + length));
  return v;
}

}  // namespace

CanvasDrawingSession::CanvasDrawingSession(std::shared_ptr<CanvasBitmap> target) : target_(std::move(target)) {
  if (!target_) throw platform::ArgumentError("A drawing session needs a target.");
  target_->PixelLock().lock();
  try {
    (void)target_->MutablePixels();  // a closed target fails here
  } catch (...) {
    target_->PixelLock().unlock();
    throw;
  }
}

CanvasDrawingSession::~CanvasDrawingSession() { Close(); }

void CanvasDrawingSession::Close() {
  if (closed_) return;
  closed_ = true;
  target_->PixelLock().unlock();
}

void CanvasDrawingSession::Flush() {
  // Every call draws at once; there is nothing queued.
}

PixelView CanvasDrawingSession::Target() const {
  if (closed_) throw platform::PlatformError("The drawing session has been closed.");
  return target_->MutablePixels();
}

void CanvasDrawingSession::Clear(platform::Color color) {
  const PixelView t = Target();
  const PremultipliedPixel p = ToPremultiplied(color);
  std::uint8_t px[4] = {p.b, p.g, p.r, p.a};
  std::uint32_t word;
  std::memcpy(&word, px, 4);
  ForEachRowBand(t.height, std::max(1, 65536 / std::max(1, t.width)), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* row = t.Row(y);
      if (word == 0) {
        std::memset(row, 0, static_cast<std::size_t>(t.width) * 4);
      } else {
        for (int x = 0; x < t.width; ++x) std::memcpy(row + 4 * x, &word, 4);
      }
    }
  });
}

void CanvasDrawingSession::DrawImage(const ICanvasImage& image) {
  if (const auto* effect = dynamic_cast<const ScaleEffect*>(&image)) {
    DrawScaleEffect(*effect);
    return;
  }
  if (const auto* bitmap = dynamic_cast<const CanvasBitmap*>(&image)) {
    const PixelView t = Target();
    if (bitmap == target_.get()) throw platform::ArgumentError("A bitmap cannot be drawn onto itself.");
    std::shared_lock lock(bitmap->PixelLock());
    const ConstPixelView s = bitmap->Pixels();
    SourceOver(ConstPixelView(s.data, std::min(s.width, t.width), std::min(s.height, t.height), s.stride, s.format), t);
    return;
  }
  throw platform::ArgumentError("This kind of image cannot be drawn.");
}

void CanvasDrawingSession::DrawScaleEffect(const ScaleEffect& effect) {
  const PixelView t = Target();
  if (!effect.Source) throw platform::ArgumentError("The scale effect has no source.");
  if (effect.Source.get() == target_.get()) throw platform::ArgumentError("A bitmap cannot be drawn onto itself.");
  const double sx = effect.Scale.X, sy = effect.Scale.Y;
  if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy))
    throw platform::ArgumentError("The scale effect's factors must be positive.");
  std::shared_lock lock(effect.Source->PixelLock());
  const ConstPixelView s = effect.Source->Pixels();
  const int outW = std::min(ScaledLength(s.width, sx), t.width);
  const int outH = std::min(ScaledLength(s.height, sy), t.height);
  if (outW <= 0 || outH <= 0) return;
  // Both interpolation modes use the antialiased cubic: the plain 4 × 4 form would
  // drop most of the source pixels when shrinking (a supersampled grid to its face).
  DrawResampled(s, 0, 0, outW, outH, ResampleAxis{0.0, sx}, ResampleAxis{0.0, sy});
}

void CanvasDrawingSession::DrawImage(const CanvasBitmap& bitmap, const Rect& destination) {
  const PixelView t = Target();
  if (&bitmap == target_.get()) throw platform::ArgumentError("A bitmap cannot be drawn onto itself.");
  std::shared_lock lock(bitmap.PixelLock());
  const ConstPixelView s = bitmap.Pixels();
  if (s.width <= 0 || s.height <= 0) return;
  int x0, x1, y0, y1;
  PixelSpan(destination.X, destination.Width, t.width, x0, x1);
  PixelSpan(destination.Y, destination.Height, t.height, y0, y1);
  if (x1 <= x0 || y1 <= y0) return;
  const ResampleAxis ax{x0 - destination.X, destination.Width / s.width};
  const ResampleAxis ay{y0 - destination.Y, destination.Height / s.height};
  DrawResampled(s, x0, y0, x1 - x0, y1 - y0, ax, ay);
}

void CanvasDrawingSession::DrawResampled(const ConstPixelView& s, int x0, int y0, int w, int h, const ResampleAxis& ax,
                                         const ResampleAxis& ay) {
  const PixelView t = Target();
  const PixelView dst{t.data + y0 * t.stride + static_cast<std::ptrdiff_t>(x0) * 4, w, h, t.stride, t.format};
  if (ax.IsIdentity() && ay.IsIdentity() && ax.offset >= 0 && ay.offset >= 0 && ax.offset + w <= s.width &&
      ay.offset + h <= s.height) {
    const auto ox = static_cast<std::ptrdiff_t>(ax.offset), oy = static_cast<std::ptrdiff_t>(ay.offset);
    SourceOver(ConstPixelView(s.data + oy * s.stride + ox * 4, w, h, s.stride, s.format), dst);
    return;
  }
  std::vector<std::uint8_t> scaled(static_cast<std::size_t>(w) * h * 4);
  const PixelView tmp{scaled.data(), w, h, static_cast<std::ptrdiff_t>(w) * 4, PixelFormat::Bgra8Premultiplied};
  ResampleCubic(s, tmp, ax, ay);
  SourceOver(tmp, dst);
}

void CanvasDrawingSession::FillRectangle(const Rect& rect, platform::Color color) {
  const PixelView t = Target();
  Coverage(t, rect, nullptr, color);
}

void CanvasDrawingSession::DrawRectangle(const Rect& rect, platform::Color color) {
  const PixelView t = Target();
  // A stroke one unit wide centred on the outline: the area between the rectangle
  // grown by half a unit and the rectangle shrunk by half a unit.
  const Rect outer{rect.X - 0.5, rect.Y - 0.5, rect.Width + 1.0, rect.Height + 1.0};
  const Rect inner{rect.X + 0.5, rect.Y + 0.5, rect.Width - 1.0, rect.Height - 1.0};
  Coverage(t, outer, &inner, color);
}

void CanvasDrawingSession::Coverage(const PixelView& t, const Rect& outer, const Rect* inner, platform::Color color) {
  if (!(outer.Width > 0) || !(outer.Height > 0)) return;
  const PremultipliedPixel p = ToPremultiplied(color);
  if (p.a == 0 && p.r == 0 && p.g == 0 && p.b == 0) return;  // transparent: source-over changes nothing
  const auto clampTo = [](double v, int limit) { return static_cast<int>(std::clamp(v, 0.0, double(limit))); };
  const int x0 = clampTo(std::floor(outer.X), t.width), x1 = clampTo(std::ceil(outer.X + outer.Width), t.width);
  const int y0 = clampTo(std::floor(outer.Y), t.height), y1 = clampTo(std::ceil(outer.Y + outer.Height), t.height);
  if (x1 <= x0 || y1 <= y0) return;
  // Antialiased: each pixel is blended by the share of its area that the shape
  // covers. An axis-aligned rectangle covers overlapX × overlapY of a pixel, and the
  // outline is the outer rectangle less the inner one.
  const std::vector<float> ox = Overlaps(x0, x1, outer.X, outer.Width), oy = Overlaps(y0, y1, outer.Y, outer.Height);
  const bool hasInner = inner && inner->Width > 0 && inner->Height > 0;
  std::vector<float> ix(ox.size(), 0.0f), iy(oy.size(), 0.0f);
  if (hasInner) {
    ix = Overlaps(x0, x1, inner->X, inner->Width);
    iy = Overlaps(y0, y1, inner->Y, inner->Height);
  }
  // Columns where the outer and inner rectangles differ: on a row that both cover
  // alike, only these can be touched (the outline's left and right sides).
  std::vector<int> edgeColumns;
  for (int x = x0; x < x1; ++x)
    if (ox[static_cast<std::size_t>(x - x0)] != ix[static_cast<std::size_t>(x - x0)]) edgeColumns.push_back(x);
  const auto blend = [&](std::uint8_t* row, int x, float cov) {
    const float c = std::clamp(cov, 0.0f, 1.0f);
    BlendPixel(row + 4 * x, p, static_cast<std::uint32_t>(std::lround(c * 256.0f)));
  };
  ForEachRowBand(y1 - y0, std::max(1, 65536 / (x1 - x0)), [&](int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const std::size_t yi = static_cast<std::size_t>(r);
      std::uint8_t* row = t.Row(y0 + r);
      if (oy[yi] == iy[yi]) {
        for (int x : edgeColumns)
          blend(row, x, oy[yi] * (ox[static_cast<std::size_t>(x - x0)] - ix[static_cast<std::size_t>(x - x0)]));
        continue;
      }
      for (int x = x0; x < x1; ++x) {
        const std::size_t xi = static_cast<std::size_t>(x - x0);
        blend(row, x, ox[xi] * oy[yi] - ix[xi] * iy[yi]);
      }
    }
  });
}

}  // namespace orvane::graphics
