#include "graphics/Resampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "graphics/PixelOps.h"
#include "graphics/ResamplerTesting.h"
#include "platform/Errors.h"

// The generic inner loops are built twice on x86-64, for AVX2 and for the baseline,
// and the loader picks one for the processor at hand.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define ORVANE_KERNEL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVANE_KERNEL_CLONES
#endif

// The horizontal pass and the narrow-strip kernels (strips of a supersampled grid)
// have a hand-written AVX2 form too, with the sums held in registers; it runs only
// where the processor reports AVX2, chosen at run time (and under the sanitizers).
#if defined(__x86_64__) && defined(__GNUC__)
#define ORVANE_RESAMPLER_AVX2 1
#include <immintrin.h>
#define ORVANE_AVX2 __attribute__((target("avx2")))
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

#if defined(ORVANE_RESAMPLER_AVX2)

// Tests turn the hand-written AVX2 kernels off to reach the generic ones on this
// processor too.
std::atomic<bool> avx2Allowed{true};

bool ProcessorHasAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

bool HaveAvx2() { return ProcessorHasAvx2() && avx2Allowed.load(std::memory_order_relaxed); }

// HorizontalRows with AVX2: an output pixel takes its taps four at a time, two
// source pixels' four channels to a register, each channel times its tap's weight;
// the lanes are summed at the end, then rounded, clamped and stored as Store does
// (the clamp to 0..255 as two saturating packs).
ORVANE_AVX2
void HorizontalRowsAvx2(const std::uint8_t* in, std::ptrdiff_t inStride, std::uint8_t* out, std::ptrdiff_t outStride,
                        int rows, const int* first, const int* count, const std::int32_t* weights, int taps,
                        int outSize) {
  const __m256i lowPair = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m256i highPair = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
  const __m128i half = _mm_set1_epi32(kHalf);
  const __m128i alphaOf = _mm_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* s = in + y * inStride;
    std::uint8_t* d = out + y * outStride;
    for (int i = 0; i < outSize; ++i, d += 4) {
      const std::uint8_t* p = s + static_cast<std::ptrdiff_t>(first[i]) * 4;
      const std::int32_t* k = weights + static_cast<std::ptrdiff_t>(i) * taps;
      const int n = count[i];
      __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
      int t = 0;
      for (; t + 4 <= n; t += 4) {
        const __m256i px01 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4 * t)));
        const __m256i px23 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4 * t + 8)));
        const __m256i w = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k + t)));
        acc0 = _mm256_add_epi32(acc0, _mm256_mullo_epi32(px01, _mm256_permutevar8x32_epi32(w, lowPair)));
        acc1 = _mm256_add_epi32(acc1, _mm256_mullo_epi32(px23, _mm256_permutevar8x32_epi32(w, highPair)));
      }
      if (t + 2 <= n) {
        const __m128i px = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4 * t));
        const __m256i w = _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(k + t)));
        acc0 = _mm256_add_epi32(acc0,
                                _mm256_mullo_epi32(_mm256_cvtepu8_epi32(px), _mm256_permutevar8x32_epi32(w, lowPair)));
        t += 2;
      }
      const __m256i both = _mm256_add_epi32(acc0, acc1);
      __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
      if (t < n) {
        std::int32_t one;
        std::memcpy(&one, p + 4 * t, 4);
        sum = _mm_add_epi32(sum, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(one)), _mm_set1_epi32(k[t])));
      }
      const __m128i v = _mm_srai_epi32(_mm_add_epi32(sum, half), kBits);
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
      const int pixel = _mm_cvtsi128_si32(_mm_min_epu8(bytes, _mm_shuffle_epi8(bytes, alphaOf)));
      std::memcpy(d, &pixel, 4);
    }
  }
}

#endif

void HorizontalPass(const ConstPixelView& in, const AxisWeights& wx, const PixelView& out) {
  const int rowsPerBand = std::max(1, 65536 / std::max(1, wx.taps * out.width / 16));
  ForEachRowBand(out.height, rowsPerBand, [&](int y0, int y1) {
#if defined(ORVANE_RESAMPLER_AVX2)
    if (HaveAvx2()) {
      HorizontalRowsAvx2(in.Row(y0), in.stride, out.Row(y0), out.stride, y1 - y0, wx.first.data(), wx.count.data(),
                         wx.weights.data(), wx.taps, wx.outSize);
      return;
    }
#endif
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

namespace {

// What ResampleCubic does for a source and output size: a copy or a single pass
// where an axis maps pixels one to one, else both passes in the cheaper order.
struct CubicPlan {
  enum Kind { Nothing, Copy, VerticalOnly, HorizontalOnly, VerticalFirst, HorizontalFirst } kind = Nothing;
  int ox = 0, oy = 0;  // identity axes: the first source column or row
  AxisWeights wx, wy;
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // source columns and rows that the weights read
};

CubicPlan PlanCubic(int srcWidth, int srcHeight, int dstWidth, int dstHeight, const ResampleAxis& x,
                    const ResampleAxis& y) {
  CubicPlan p;
  if (dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return p;
  const bool idX = x.IsIdentity() && x.offset >= 0 && x.offset + dstWidth <= srcWidth;
  const bool idY = y.IsIdentity() && y.offset >= 0 && y.offset + dstHeight <= srcHeight;
  p.ox = idX ? static_cast<int>(x.offset) : 0;
  p.oy = idY ? static_cast<int>(y.offset) : 0;
  if (idX && idY) {
    p.kind = CubicPlan::Copy;
    return p;
  }
  if (idX) {
    p.wy = ComputeCubicWeights(srcHeight, dstHeight, y);
    p.kind = CubicPlan::VerticalOnly;
    return p;
  }
  p.wx = ComputeCubicWeights(srcWidth, dstWidth, x);
  if (idY) {
    p.kind = CubicPlan::HorizontalOnly;
    return p;
  }
  p.wy = ComputeCubicWeights(srcHeight, dstHeight, y);
  ReadRange(p.wx, p.x0, p.x1);
  ReadRange(p.wy, p.y0, p.y1);
  // Either order gives the same kind of result; take the cheaper one. A vertical
  // tap costs about half a horizontal one (whole rows at a time).
  const double costHv = 2.0 * (p.y1 - p.y0) * dstWidth * p.wx.taps + 1.0 * dstHeight * dstWidth * p.wy.taps;
  const double costVh = 1.0 * dstHeight * (p.x1 - p.x0) * p.wy.taps + 2.0 * dstHeight * dstWidth * p.wx.taps;
  p.kind = costVh <= costHv ? CubicPlan::VerticalFirst : CubicPlan::HorizontalFirst;
  return p;
}

}  // namespace

void ResampleCubic(const ConstPixelView& src, const PixelView& dst, const ResampleAxis& x, const ResampleAxis& y) {
  CubicPlan p = PlanCubic(src.width, src.height, dst.width, dst.height, x, y);
  switch (p.kind) {
    case CubicPlan::Nothing:
      return;
    case CubicPlan::Copy:
      CopyPixels(SubView(src, p.ox, p.oy, dst.width, dst.height), dst);
      return;
    case CubicPlan::VerticalOnly:
      VerticalPass(SubView(src, p.ox, 0, dst.width, src.height), p.wy, dst);
      return;
    case CubicPlan::HorizontalOnly:
      HorizontalPass(SubView(src, 0, p.oy, src.width, dst.height), p.wx, dst);
      return;
    case CubicPlan::VerticalFirst: {
      Buffer mid(p.x1 - p.x0, dst.height);
      VerticalPass(SubView(src, p.x0, 0, p.x1 - p.x0, src.height), p.wy, mid.view);
      Rebase(p.wx, p.x0);
      HorizontalPass(mid.view, p.wx, dst);
      return;
    }
    case CubicPlan::HorizontalFirst: {
      Buffer mid(dst.width, p.y1 - p.y0);
      HorizontalPass(SubView(src, 0, p.y0, src.width, p.y1 - p.y0), p.wx, mid.view);
      Rebase(p.wy, p.y0);
      VerticalPass(mid.view, p.wy, dst);
      return;
    }
  }
}

// Rows [0, rows) of a strip `n` bytes wide: the start of each run of equal rows,
// then `rows`, into starts[0..runs] (room for rows + 1 values). Returns the number
// of runs, or −1 (leaving `starts` incomplete) once they would be more than half the
// rows, when summing them stops paying.
ORVANE_KERNEL_CLONES
int FindRuns(const std::uint8_t* in, std::ptrdiff_t stride, int rows, int n, int* starts) {
  const int limit = rows / 2;
  int runs = 1;
  starts[0] = 0;
  for (int r = 1; r < rows; ++r) {
    const std::uint8_t* a = in + r * stride;
    const std::uint8_t* b = a - stride;
    std::uint64_t diff = 0;
    int j = 0;
    for (; j + 8 <= n; j += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a + j, 8);
      std::memcpy(&y, b + j, 8);
      diff |= x ^ y;
    }
    for (; j < n; ++j) diff |= static_cast<std::uint64_t>(a[j] ^ b[j]);
    // Written either way, counted only at a new run: no branch on the data.
    starts[runs] = r;
    runs += diff != 0;
    if (runs > limit) return -1;
  }
  starts[runs] = rows;
  return runs;
}

// The vertical pass of a strip `width` pixels wide (at most kRunStripWidth) whose
// rows come in the runs `starts`: each output sums its taps run by run, a run's
// weight being the difference of two running sums of the output's weights.
constexpr int kRunStripWidth = 64;

ORVANE_KERNEL_CLONES
void VerticalRuns(const std::uint8_t* in, std::ptrdiff_t stride, int width, const int* starts, const AxisWeights& wy,
                  const std::int32_t* prefix, const PixelView& out, int outX) {
  const int n = width * 4;
  const std::size_t sumsStride = static_cast<std::size_t>(wy.taps) + 1;
  std::int32_t acc[kRunStripWidth * 4];
  std::size_t run = 0;
  for (int i = 0; i < out.height; ++i) {
    const int f = wy.first[i], e = f + wy.count[i];
    const std::int32_t* sums = prefix + static_cast<std::size_t>(i) * sumsStride;
    while (starts[run + 1] <= f) ++run;
    for (int j = 0; j < n; ++j) acc[j] = 0;
    for (std::size_t k = run; starts[k] < e; ++k) {
      const int a = std::max(starts[k], f), b = std::min(starts[k + 1], e);
      const std::int32_t w = sums[b - f] - sums[a - f];
      const std::uint8_t* row = in + starts[k] * stride;
      for (int j = 0; j < n; ++j) acc[j] += row[j] * w;
    }
    std::uint8_t* o = out.Row(i) + static_cast<std::ptrdiff_t>(outX) * 4;
    for (int x = 0; x < width; ++x) Store(o + 4 * x, acc[4 * x], acc[4 * x + 1], acc[4 * x + 2], acc[4 * x + 3]);
  }
}

namespace {

#if defined(ORVANE_RESAMPLER_AVX2)

// 1 if the 32 bytes at `row` differ from `above`, which then becomes them.
ORVANE_AVX2 inline int RowDiffers32(const std::uint8_t* row, __m256i& above) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
  const int same = _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, above));
  above = bytes;
  return same != -1;
}

// FindRuns for rows of exactly 32 bytes (8 pixels): one compare of whole rows, the
// row above kept in a register, four rows a turn.
ORVANE_AVX2
int FindRuns32Avx2(const std::uint8_t* in, std::ptrdiff_t stride, int rows, int* starts) {
  const int limit = rows / 2;
  int runs = 1;
  starts[0] = 0;
  __m256i above = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  int r = 1;
  for (; r + 4 <= rows; r += 4) {
    const int d0 = RowDiffers32(in + r * stride, above), d1 = RowDiffers32(in + (r + 1) * stride, above),
              d2 = RowDiffers32(in + (r + 2) * stride, above), d3 = RowDiffers32(in + (r + 3) * stride, above);
    starts[runs] = r;
    runs += d0;
    starts[runs] = r + 1;
    runs += d1;
    starts[runs] = r + 2;
    runs += d2;
    starts[runs] = r + 3;
    runs += d3;
    if (runs > limit) return -1;
  }
  for (; r < rows; ++r) {
    starts[runs] = r;
    runs += RowDiffers32(in + r * stride, above);
    if (runs > limit) return -1;
  }
  starts[runs] = rows;
  return runs;
}

// FindRuns for rows of at least 32 bytes: 32 at a time, the last 32 overlapping the
// ones before where `n` is no multiple of 32.
ORVANE_AVX2
int FindRunsAvx2(const std::uint8_t* in, std::ptrdiff_t stride, int rows, int n, int* starts) {
  const int limit = rows / 2;
  int runs = 1;
  starts[0] = 0;
  for (int r = 1; r < rows; ++r) {
    const std::uint8_t* a = in + r * stride;
    const std::uint8_t* b = a - stride;
    __m256i same = _mm256_set1_epi8(-1);
    for (int j = 0; j < n; j += 32) {
      const int o = std::min(j, n - 32);
      same = _mm256_and_si256(same, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + o)),
                                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + o))));
    }
    starts[runs] = r;
    runs += _mm256_movemask_epi8(same) != -1;
    if (runs > limit) return -1;
  }
  starts[runs] = rows;
  return runs;
}

// acc += the 8 pixels at `row`, widened to 32 bits, × w: two pixels per register.
ORVANE_AVX2 inline void AddRow8(const std::uint8_t* row, __m256i w, __m256i acc[4]) {
  for (int q = 0; q < 4; ++q) {
    const __m256i px = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 8 * q)));
    acc[q] = _mm256_add_epi32(acc[q], _mm256_mullo_epi32(px, w));
  }
}

// Store for 8 pixels at once: the same rounding shift, the clamp to 0..255 as two
// saturating packs (to 16 bits, then to 8 bits unsigned), colour at most alpha.
ORVANE_AVX2 inline void Store8(std::uint8_t* d, const __m256i acc[4]) {
  const __m256i half = _mm256_set1_epi32(kHalf);
  __m256i v[4];
  for (int q = 0; q < 4; ++q) v[q] = _mm256_srai_epi32(_mm256_add_epi32(acc[q], half), kBits);
  // acc[q] holds pixels 2q (low lane) and 2q + 1 (high lane); the packs work per
  // lane, which leaves the pixels in the order 0 2 4 6 | 1 3 5 7.
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
  const __m256i alpha =
      _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7,
                                                  7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15));
  const __m256i pixels =
      _mm256_permutevar8x32_epi32(_mm256_min_epu8(bytes, alpha), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), pixels);
}

// VerticalRuns for 8 pixels (32 bytes) from `in`, into out.Row(i) + outX pixels.
// Neighbouring runs share a bound, so each run reads one more running sum.
ORVANE_AVX2
void VerticalRuns8Avx2(const std::uint8_t* in, std::ptrdiff_t stride, const int* starts, const AxisWeights& wy,
                       const std::int32_t* prefix, const PixelView& out, int outX) {
  const std::size_t sumsStride = static_cast<std::size_t>(wy.taps) + 1;
  std::size_t run = 0;
  for (int i = 0; i < out.height; ++i) {
    const int f = wy.first[i], e = f + wy.count[i];
    const std::int32_t* sums = prefix + static_cast<std::size_t>(i) * sumsStride;
    while (starts[run + 1] <= f) ++run;
    __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    // The runs that end inside the window, each weighing the running sum at its end
    // less the one at its start (0 at the window's first row), then the run that
    // reaches the window's end.
    const std::uint8_t* row = in + starts[run] * stride;
    std::int32_t below = 0;
    for (const int* next = starts + run + 1; *next < e; ++next) {
      const std::int32_t above = sums[*next - f];
      AddRow8(row, _mm256_set1_epi32(above - below), acc);
      below = above;
      row = in + *next * stride;
    }
    AddRow8(row, _mm256_set1_epi32(sums[e - f] - below), acc);
    Store8(out.Row(i) + static_cast<std::ptrdiff_t>(outX) * 4, acc);
  }
}

// Every tap for 8 pixels (32 bytes) from `in`, into out.Row(i) + outX pixels: the
// route of a narrow strip whose runs are too short to pay.
ORVANE_AVX2
void VerticalTaps8Avx2(const std::uint8_t* in, std::ptrdiff_t stride, const AxisWeights& wy, const PixelView& out,
                       int outX) {
  for (int i = 0; i < out.height; ++i) {
    const std::int32_t* w = wy.weights.data() + static_cast<std::ptrdiff_t>(i) * wy.taps;
    const std::uint8_t* row = in + static_cast<std::ptrdiff_t>(wy.first[i]) * stride;
    __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    for (int t = 0; t < wy.count[i]; ++t, row += stride) AddRow8(row, _mm256_set1_epi32(w[t]), acc);
    Store8(out.Row(i) + static_cast<std::ptrdiff_t>(outX) * 4, acc);
  }
}

#endif

// The run path of AddStrip: eight pixels at a time with AVX2 where the processor
// has it, the generic loop for the rest.
void VerticalRunsAnyWidth(const std::uint8_t* in, std::ptrdiff_t stride, int width, const int* starts,
                          const AxisWeights& wy, const std::int32_t* prefix, const PixelView& out, int outX) {
  int x = 0;
#if defined(ORVANE_RESAMPLER_AVX2)
  if (HaveAvx2())
    for (; x + 8 <= width; x += 8) VerticalRuns8Avx2(in + 4 * x, stride, starts, wy, prefix, out, outX + x);
#endif
  if (x < width) VerticalRuns(in + 4 * x, stride, width - x, starts, wy, prefix, out, outX + x);
}

// The every-tap route of a narrow strip, as far as it goes eight pixels at a time
// with AVX2: returns the pixels done (none in a build without AVX2, which leaves
// the parameters unused).
int VerticalTapsInEights([[maybe_unused]] const std::uint8_t* in, [[maybe_unused]] std::ptrdiff_t stride,
                         [[maybe_unused]] int width, [[maybe_unused]] const AxisWeights& wy,
                         [[maybe_unused]] const PixelView& out, [[maybe_unused]] int outX) {
  int x = 0;
#if defined(ORVANE_RESAMPLER_AVX2)
  if (HaveAvx2())
    for (; x + 8 <= width; x += 8) VerticalTaps8Avx2(in + 4 * x, stride, wy, out, outX + x);
#endif
  return x;
}

int FindRunsAnyWidth(const std::uint8_t* in, std::ptrdiff_t stride, int rows, int n, int* starts) {
#if defined(ORVANE_RESAMPLER_AVX2)
  if (HaveAvx2()) {
    if (n == 32) return FindRuns32Avx2(in, stride, rows, starts);
    if (n > 32) return FindRunsAvx2(in, stride, rows, n, starts);
  }
#endif
  return FindRuns(in, stride, rows, n, starts);
}

}  // namespace

struct StripResampler::State {
  CubicPlan plan;
  int sourceHeight = 0;
  std::unique_ptr<Buffer> mid;  // source columns [plan.x0, plan.x1), outHeight rows
  // For each output row, the running sums of its vertical weights: (taps + 1) values
  // from 0, so that any run of its taps weighs a difference of two of them.
  std::vector<std::int32_t> prefix;
};

StripResampler::StripResampler(int sourceWidth, int sourceHeight, int outWidth, int outHeight, const ResampleAxis& x,
                               const ResampleAxis& y)
    : state_(std::make_unique<State>()) {
  state_->plan = PlanCubic(sourceWidth, sourceHeight, outWidth, outHeight, x, y);
  state_->sourceHeight = sourceHeight;
  applies_ = state_->plan.kind == CubicPlan::VerticalFirst;
  if (!applies_) return;
  state_->mid = std::make_unique<Buffer>(state_->plan.x1 - state_->plan.x0, outHeight);
  Rebase(state_->plan.wx, state_->plan.x0);
  const AxisWeights& wy = state_->plan.wy;
  const std::size_t stride = static_cast<std::size_t>(wy.taps) + 1;
  state_->prefix.assign(static_cast<std::size_t>(wy.outSize) * stride, 0);
  for (int i = 0; i < wy.outSize; ++i) {
    std::int32_t* sums = state_->prefix.data() + static_cast<std::size_t>(i) * stride;
    const std::int32_t* w = wy.weights.data() + static_cast<std::ptrdiff_t>(i) * wy.taps;
    for (int t = 0; t < wy.count[i]; ++t) sums[t + 1] = sums[t] + w[t];
  }
}

StripResampler::~StripResampler() = default;

void StripResampler::AddStrip(const ConstPixelView& strip, int x0) {
  if (!applies_) throw platform::ArgumentError("This scaling cannot be fed in strips.");
  if (strip.height != state_->sourceHeight) throw platform::ArgumentError("A strip must hold every source row.");
  const CubicPlan& p = state_->plan;
  int from = std::max(x0, p.x0);
  const int to = std::min(x0 + strip.width, p.x1);
  if (to <= from) return;
  const AxisWeights& wy = p.wy;
  const PixelView& mid = state_->mid->view;
  const int rows = strip.height;
  const std::ptrdiff_t stride = strip.stride;

  // A narrow strip of a supersampled grid comes in runs of equal rows (neighbouring
  // samples that took the same source pixels). Σ pixel × weight over a run is the
  // pixel × the run's summed weight, exactly, in the same integers: each output then
  // costs a few runs instead of every tap.
  if (to - from <= kRunStripWidth) {
    const std::uint8_t* in = strip.data + static_cast<std::ptrdiff_t>(from - x0) * 4;
    thread_local std::vector<int> starts;
    if (starts.size() < static_cast<std::size_t>(rows) + 1) starts.resize(static_cast<std::size_t>(rows) + 1);
    if (FindRunsAnyWidth(in, stride, rows, (to - from) * 4, starts.data()) >= 0) {
      VerticalRunsAnyWidth(in, stride, to - from, starts.data(), wy, state_->prefix.data(), mid, from - p.x0);
      return;
    }
    from += VerticalTapsInEights(in, stride, to - from, wy, mid, from - p.x0);
    if (from == to) return;
  }

  // Every tap: output row by output row (the strip is narrow: its rows stay in cache
  // between neighbouring outputs).
  std::unique_ptr<std::int32_t[]> acc(new std::int32_t[static_cast<std::size_t>(kVerticalStrip) * 4]);
  for (int c = from; c < to; c += kVerticalStrip) {
    const int width = std::min(kVerticalStrip, to - c);
    const std::uint8_t* in = strip.data + static_cast<std::ptrdiff_t>(c - x0) * 4;
    for (int i = 0; i < mid.height; ++i)
      VerticalRow(in, stride, wy.first[i], wy.count[i], wy.weights.data() + static_cast<std::ptrdiff_t>(i) * wy.taps,
                  acc.get(), mid.Row(i) + static_cast<std::ptrdiff_t>(c - p.x0) * 4, width);
  }
}

void StripResampler::Finish(const PixelView& dst) {
  if (!applies_) throw platform::ArgumentError("This scaling cannot be fed in strips.");
  if (dst.width != state_->plan.wx.outSize || dst.height != state_->mid->view.height)
    throw platform::ArgumentError("The strips' output has another size.");
  HorizontalPass(state_->mid->view, state_->plan.wx, dst);
}

namespace testing {

bool ResamplerHasAvx2Kernels() {
#if defined(ORVANE_RESAMPLER_AVX2)
  return ProcessorHasAvx2();
#else
  return false;
#endif
}

void AllowResamplerAvx2ForTesting(bool allowed) {
#if defined(ORVANE_RESAMPLER_AVX2)
  avx2Allowed.store(allowed, std::memory_order_relaxed);
#else
  (void)allowed;
#endif
}

}  // namespace testing

}  // namespace orvane::graphics
