#include "graphics/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "graphics/PixelOps.h"

// The two inner loops are built twice on x86-64, for AVX2 and for the baseline, and
// the loader picks one for the processor at hand.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define ORVANE_KERNEL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVANE_KERNEL_CLONES
#endif

namespace orvane::graphics {

namespace {

constexpr double kCubicA = -0.5;
constexpr double kSupport = 2.0;

// Keys' cubic convolution kernel with a = −0.5 (Catmull-Rom).
double Cubic(double x) {
  x = std::fabs(x);
  if (x < 1.0) return ((kCubicA + 2.0) * x - (kCubicA + 3.0)) * x * x + 1.0;
  if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * kCubicA;
  return 0.0;
}

constexpr int kBits = AxisWeights::kWeightBits;
constexpr std::int32_t kHalf = 1 << (kBits - 1);

inline std::uint8_t Clamp8(std::int32_t acc) {
  const std::int32_t v = (acc + kHalf) >> kBits;
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Writes one premultiplied output pixel from four accumulated channels, keeping
// colour at most alpha (the ringing of the kernel's negative lobes can break that).
inline void Store(std::uint8_t* d, std::int32_t b, std::int32_t g, std::int32_t r, std::int32_t a) {
  const std::uint8_t a8 = Clamp8(a);
  d[0] = std::min(Clamp8(b), a8);
  d[1] = std::min(Clamp8(g), a8);
  d[2] = std::min(Clamp8(r), a8);
  d[3] = a8;
}

// Horizontal pass over `rows` rows: out[y][i] = Σ in[y][first(i) + t] × w(i, t).
ORVANE_KERNEL_CLONES
void HorizontalRows(const std::uint8_t* in, std::ptrdiff_t inStride, std::uint8_t* out, std::ptrdiff_t outStride,
                    int rows, const int* first, const int* count, const std::int32_t* weights, int taps, int outSize) {
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* s = in + y * inStride;
    std::uint8_t* d = out + y * outStride;
    for (int i = 0; i < outSize; ++i, d += 4) {
      const std::uint8_t* p = s + static_cast<std::ptrdiff_t>(first[i]) * 4;
      const std::int32_t* k = weights + static_cast<std::ptrdiff_t>(i) * taps;
      std::int32_t acc[4] = {0, 0, 0, 0};
      const int n = count[i];
      for (int t = 0; t < n; ++t, p += 4) {
        const std::int32_t w = k[t];
        acc[0] += p[0] * w;
        acc[1] += p[1] * w;
        acc[2] += p[2] * w;
        acc[3] += p[3] * w;
      }
      Store(d, acc[0], acc[1], acc[2], acc[3]);
    }
  }
}

// Vertical pass for one output row: accumulates whole source rows into `acc`
// (width × 4 values), which vectorises well, then rounds into the output row.
ORVANE_KERNEL_CLONES
void VerticalRow(const std::uint8_t* in, std::ptrdiff_t inStride, int first, int count, const std::int32_t* k,
                 std::int32_t* acc, std::uint8_t* out, int width) {
  const int n = width * 4;
  std::fill(acc, acc + n, 0);
  for (int t = 0; t < count; ++t) {
    const std::uint8_t* s = in + static_cast<std::ptrdiff_t>(first + t) * inStride;
    const std::int32_t w = k[t];
    for (int j = 0; j < n; ++j) acc[j] += s[j] * w;
  }
  for (int x = 0; x < width; ++x) Store(out + 4 * x, acc[4 * x], acc[4 * x + 1], acc[4 * x + 2], acc[4 * x + 3]);
}

// Columns are processed in strips, so that the source rows one output row reads
// stay in cache for the next output rows that read them again.
constexpr int kVerticalStrip = 1024;

void VerticalPass(const ConstPixelView& in, const AxisWeights& wy, const PixelView& out) {
  const int strips = (out.width + kVerticalStrip - 1) / kVerticalStrip;
  constexpr int rowsPerBand = 4;
  const int bandsPerStrip = (out.height + rowsPerBand - 1) / rowsPerBand;
  ForEachRowBand(strips * bandsPerStrip, 1, [&](int job0, int job1) {
    std::unique_ptr<std::int32_t[]> acc(new std::int32_t[kVerticalStrip * 4]);
    for (int job = job0; job < job1; ++job) {
      const int strip = job / bandsPerStrip, band = job % bandsPerStrip;
      const int x0 = strip * kVerticalStrip, x1 = std::min(out.width, x0 + kVerticalStrip);
      const int y0 = band * rowsPerBand, y1 = std::min(out.height, y0 + rowsPerBand);
      for (int y = y0; y < y1; ++y)
        VerticalRow(in.data + static_cast<std::ptrdiff_t>(x0) * 4, in.stride, wy.first[y], wy.count[y],
                    wy.weights.data() + static_cast<std::ptrdiff_t>(y) * wy.taps, acc.get(),
                    out.Row(y) + static_cast<std::ptrdiff_t>(x0) * 4, x1 - x0);
    }
  });
}

void HorizontalPass(const ConstPixelView& in, const AxisWeights& wx, const PixelView& out) {
  const int rowsPerBand = std::max(1, 65536 / std::max(1, wx.taps * out.width / 16));
  ForEachRowBand(out.height, rowsPerBand, [&](int y0, int y1) {
    HorizontalRows(in.Row(y0), in.stride, out.Row(y0), out.stride, y1 - y0, wx.first.data(), wx.count.data(),
                   wx.weights.data(), wx.taps, wx.outSize);
  });
}

// Source pixels [lo, hi) that the weights of an axis read.
void ReadRange(const AxisWeights& w, int& lo, int& hi) {
  lo = w.outSize ? w.first[0] : 0;
  hi = lo;
  for (int i = 0; i < w.outSize; ++i) {
    lo = std::min(lo, w.first[i]);
    hi = std::max(hi, w.first[i] + w.count[i]);
  }
}

void Rebase(AxisWeights& w, int by) {
  for (int& f : w.first) f -= by;
}

struct Buffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  PixelView view;
  Buffer(int width, int height) : bytes(new std::uint8_t[static_cast<std::size_t>(width) * height * 4]) {
    view = {bytes.get(), width, height, static_cast<std::ptrdiff_t>(width) * 4, PixelFormat::Bgra8Premultiplied};
  }
};

ConstPixelView SubView(const ConstPixelView& v, int x, int y, int w, int h) {
  return {v.data + y * v.stride + static_cast<std::ptrdiff_t>(x) * 4, w, h, v.stride, v.format};
}

}  // namespace

bool ResampleAxis::IsIdentity() const { return scale == 1.0 && offset == std::floor(offset); }

int ScaledLength(int side, double scale) {
  if (!(scale > 0) || !std::isfinite(scale)) return 0;
  const double n = std::nearbyint(static_cast<double>(side) * scale);
  return n > 2147483647.0 ? 2147483647 : static_cast<int>(n);
}

AxisWeights ComputeCubicWeights(int sourceSize, int outSize, const ResampleAxis& axis) {
  AxisWeights w;
  w.outSize = outSize;
  const double filterScale = std::max(1.0, 1.0 / axis.scale);
  const double support = kSupport * filterScale;
  w.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
  w.first.resize(static_cast<std::size_t>(outSize));
  w.count.resize(static_cast<std::size_t>(outSize));
  w.weights.assign(static_cast<std::size_t>(outSize) * w.taps, 0);
  std::vector<double> k(static_cast<std::size_t>(w.taps));
  for (int i = 0; i < outSize; ++i) {
    const double center = (axis.offset + i + 0.5) / axis.scale;
    int lo = static_cast<int>(std::max(0.0, std::floor(center - support + 0.5)));
    int hi = static_cast<int>(std::min(static_cast<double>(sourceSize), std::floor(center + support + 0.5)));
    hi = std::min(hi, lo + w.taps);
    double sum = 0;
    for (int x = lo; x < hi; ++x) {
      k[x - lo] = Cubic((x - center + 0.5) / filterScale);
      sum += k[x - lo];
    }
    std::int32_t* out = w.weights.data() + static_cast<std::ptrdiff_t>(i) * w.taps;
    if (hi <= lo || sum == 0.0) {
      // The pixel's centre lies past the image: it takes the nearest border pixel.
      lo = std::clamp(static_cast<int>(std::floor(center)), 0, sourceSize - 1);
      w.first[i] = lo;
      w.count[i] = 1;
      out[0] = 1 << kBits;
      continue;
    }
    // Fixed point, then the rounding residue goes to the largest weight, so that
    // the weights sum to exactly one.
    std::int32_t total = 0;
    int largest = 0;
    for (int t = 0; t < hi - lo; ++t) {
      out[t] = static_cast<std::int32_t>(std::lround(k[t] / sum * (1 << kBits)));
      total += out[t];
      if (out[t] > out[largest]) largest = t;
    }
    out[largest] += (1 << kBits) - total;
    w.first[i] = lo;
    w.count[i] = hi - lo;
  }
  return w;
}

void ResampleCubic(const ConstPixelView& src, const PixelView& dst, const ResampleAxis& x, const ResampleAxis& y) {
  if (dst.width <= 0 || dst.height <= 0 || src.width <= 0 || src.height <= 0) return;
  const bool idX = x.IsIdentity() && x.offset >= 0 && x.offset + dst.width <= src.width;
  const bool idY = y.IsIdentity() && y.offset >= 0 && y.offset + dst.height <= src.height;
  const int ox = idX ? static_cast<int>(x.offset) : 0;
  const int oy = idY ? static_cast<int>(y.offset) : 0;
  if (idX && idY) {
    CopyPixels(SubView(src, ox, oy, dst.width, dst.height), dst);
    return;
  }
  if (idX) {
    AxisWeights wy = ComputeCubicWeights(src.height, dst.height, y);
    VerticalPass(SubView(src, ox, 0, dst.width, src.height), wy, dst);
    return;
  }
  AxisWeights wx = ComputeCubicWeights(src.width, dst.width, x);
  if (idY) {
    HorizontalPass(SubView(src, 0, oy, src.width, dst.height), wx, dst);
    return;
  }
  AxisWeights wy = ComputeCubicWeights(src.height, dst.height, y);
  int x0, x1, y0, y1;
  ReadRange(wx, x0, x1);
  ReadRange(wy, y0, y1);
  // Either order gives the same kind of result; take the cheaper one. A vertical
  // tap costs about half a horizontal one (whole rows at a time).
  const double costHv = 2.0 * (y1 - y0) * dst.width * wx.taps + 1.0 * dst.height * dst.width * wy.taps;
  const double costVh = 1.0 * dst.height * (x1 - x0) * wy.taps + 2.0 * dst.height * dst.width * wx.taps;
  if (costVh <= costHv) {
    Buffer mid(x1 - x0, dst.height);
    VerticalPass(SubView(src, x0, 0, x1 - x0, src.height), wy, mid.view);
    Rebase(wx, x0);
    HorizontalPass(mid.view, wx, dst);
  } else {
    Buffer mid(dst.width, y1 - y0);
    HorizontalPass(SubView(src, 0, y0, src.width, y1 - y0), wx, mid.view);
    Rebase(wy, y0);
    VerticalPass(mid.view, wy, dst);
  }
}

}  // namespace orvane::graphics
