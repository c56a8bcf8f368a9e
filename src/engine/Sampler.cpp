#include "engine/Sampler.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/SamplerKernels.h"
#include "engine/SamplerMath.h"
#include "engine/SamplerTesting.h"
#include "engine/SamplerTileCommon.h"
#include "platform/Errors.h"

namespace orvane::engine {

namespace {

using sampler_math::kPi;
using sampler_math::RoundHalfEven;
using sampler_math::ToInt32;
using sampler_math::TurnedLongitude;

static_assert(sampler_math::kTau == tau);

constexpr std::int64_t kProgressStep = 100000;

// Adds n samples to both counters with one increment each, then, for every multiple
// of kProgressStep that this increment reached, raises Updated and records the
// face's time (after the handlers return, so a handler sees the earlier time).
void CountSamples(const SamplerContext& context, FaceSamplingState& state, std::int32_t n) {
  if (n <= 0) return;
  state.face->AddProcessedPixels(n);
  const std::int64_t before = state.i.fetch_add(n, std::memory_order_relaxed);
  const std::int64_t after = before + n;
  for (std::int64_t step = (before / kProgressStep + 1) * kProgressStep; step <= after; step += kProgressStep) {
    if (context.raiseUpdated) context.raiseUpdated();
    state.face->ProcessingTime(state.timer.ElapsedMilliseconds());
  }
}

// The literal routine, for every case the fast one does not take: a face of no
// known name (the zero direction), pixels of other than four bytes, a size that is
// not a whole number, buffers too small for the grid. Every sample asks the face
// for its direction and checks both byte ranges before copying.
void SampleColumnGeneral(const SamplerContext& context, FaceSamplingState& state, std::int32_t x) {
  const Face& face = *state.face;
  const double sampleWidth = state.sampleWidth;
  const double sampleHeight = state.sampleHeight;
  const double sourceWidth = state.sourceWidth;
  const double sourceHeight = state.sourceHeight;
  const std::int32_t bytesPerPixel = state.bytesPerPixel;
  const std::int32_t maxColumn = ToInt32(std::trunc(sourceWidth)) - 1;
  const std::int32_t maxRow = ToInt32(std::trunc(sourceHeight)) - 1;
  const auto sourceLength = static_cast<std::int64_t>(context.sourceBytes.size());
  const auto faceLength = static_cast<std::int64_t>(context.faceBytes.size());
  const double t = context.rotationDegrees * kPi / 180.0;
  const double a = ((x + 0.5) * 2) / sampleWidth - 1;

  std::int32_t done = 0;
  for (std::int32_t y = 0; y < state.sampleHeight; ++y) {
    const double b = ((y + 0.5) * 2) / sampleHeight - 1;
    const Vector3 v = face.GetOrientation(a, b);
    const double r = std::sqrt((v.X() * v.X() + v.Y() * v.Y()) + v.Z() * v.Z());
    const double theta = std::acos(v.Z() / r);
    const double lambda = std::atan2(v.Y(), v.X());
    const double fy = theta * sourceHeight / kPi - 0.5;
    const double u = std::fmod(std::fmod(lambda + t, tau) + tau, tau);
    const double fx = u * sourceWidth / kPi * 0.5 - 0.5;
    const std::int32_t sx = Clamp(ToInt32(std::nearbyint(fx)), 0, maxColumn);
    const std::int32_t sy = Clamp(ToInt32(std::nearbyint(fy)), 0, maxRow);
    // Byte indexes in 64 bits: no wrap-around can turn a bad index into a good one.
    const double srcValue = (sy * sourceWidth + sx) * bytesPerPixel;
    const bool srcFinite = std::fabs(srcValue) < 9.0e18;
    const std::int64_t src = srcFinite ? static_cast<std::int64_t>(srcValue) : -1;
    const std::int64_t dst = (static_cast<std::int64_t>(state.sampleWidth) * y + x) * bytesPerPixel;
    if (!srcFinite || src < 0 || src + bytesPerPixel - 1 >= sourceLength || dst < 0 ||
        dst + bytesPerPixel - 1 >= faceLength) {
      CountSamples(context, state, done);
      throw platform::IndexOutOfRangeError("Sample (" + std::to_string(x) + ", " + std::to_string(y) +
                                           ") falls outside its buffer: source byte " + std::to_string(src) +
                                           ", face byte " + std::to_string(dst) + ".");
    }
    for (std::int32_t k = 0; k < bytesPerPixel; ++k) context.faceBytes[dst + k] = context.sourceBytes[src + k];
    ++done;
  }
  CountSamples(context, state, done);
}

// Rows handled per batch. A batch goes through four passes: the cosine of each
// row's polar angle (squares, square root, division), the source row (from the row
// bounds, or the arccosine), the source byte index (on the up and down faces the
// column from the column bounds, or the longitude; rounding, clamping), and the
// copies. The first runs two rows at a time, and so does the third on the side
// faces; keeping the copies apart lets their loads, which miss the cache on the up
// and down faces, overlap one another.
constexpr std::int32_t kBatch = 128;

#if defined(__SSE2__)
using Pack = sampler_math::Pack2;
constexpr std::int32_t kLanes = 2;
#else
using Pack = double;
constexpr std::int32_t kLanes = 1;
#endif

// What the tests move on the fast routes (all 0 outside them): every approximate
// coordinate by `skew` source pixels and every bounds test by as much (see
// SamplerTesting.h), and every predicted change of row of a span by `spanRows`.
struct TestShifts {
  double skew = 0;
  double spanRows = 0;
};

// What stays the same down one column of a face.
struct ColumnConstants {
  double a;             // horizontal face coordinate
  double sampleHeight;  // rows of the grid
  double sourceWidth;   // source pixels
  double sourceHeight;
  double maxColumn;  // last source column and row
  double maxRow;
  double t;             // the turn in radians
  double levelSquares;  // side faces: vX^2 + vY^2
  double levelColumn;   // side faces: the source column
  // cos(j π / sourceHeight) at index j (detail::RowBounds), or null for a source
  // taller than the bounds' error analysis covers.
  const double* rowBounds;
  // Up and down faces with the fixed turn (else null): detail::ColumnBounds.
  const double* columnBounds;
  // Tests only: moves each cosine, and each direction's angle, before the bounds tests.
  double boundSkew;
  // Tests only: rows added to every predicted change of row (RowReaching).
  double spanShift;
};

// Pass 1: the cosine of the polar angle of rows y (and the direction's horizontal
// components, which the up and down faces need for the longitude).
template <FaceOrientation O, typename T>
inline void Cosines(const ColumnConstants& c, T y, T& cosine, T& vX, T& vY) {
  constexpr bool kSide = O != FaceOrientation::Up && O != FaceOrientation::Down;
  const T b = ((y + 0.5) * 2.0) / c.sampleHeight - 1.0;
  const DirectionComponents<T> d = DirectionOf<O>(T(c.a), b);
  const T squares = kSide ? T(c.levelSquares) : d.x * d.x + d.y * d.y;
  // The argument is at least 1, since one component is always +-1.
  cosine = d.z / sampler_math::Sqrt(squares + d.z * d.z);
  vX = d.x;
  vY = d.y;
}

// Whether the cosine, moved by the test skew, lies further than kBoundMargin inside
// the interval of source row k, (rowBounds[k + 1], rowBounds[k]].
inline bool InsideRow(const ColumnConstants& c, double cosine, std::int32_t k) {
  const double skewed = cosine + c.boundSkew;
  return skewed > c.rowBounds[k + 1] + detail::kBoundMargin && skewed < c.rowBounds[k] - detail::kBoundMargin;
}

// Pass 2: the source row of a sample from its cosine. Where the cosine lies further
// than kBoundMargin inside a row's interval of cosines, that is the row whatever
// arc function computed the angle (SamplerKernels.h), and no arccosine is needed;
// elsewhere the arccosine as the plain routine takes it. `hint` is the row the
// search starts from (the last sample's) and becomes this sample's row. `decided`,
// where given, tells whether the bounds decided the row (then it is `hint`).
inline double SourceRow(const ColumnConstants& c, double cosine, std::int32_t& hint, bool* decided = nullptr) {
  if (c.rowBounds) {
    const double* bound = c.rowBounds;           // row k holds the cosines in (bound[k + 1], bound[k]]
    const double skewed = cosine + c.boundSkew;  // for the search only: InsideRow decides
    const auto last = static_cast<std::int32_t>(c.maxRow);
    std::int32_t k = hint;
    while (k < last && skewed <= bound[k + 1]) ++k;
    while (k > 0 && skewed > bound[k]) --k;
    hint = k;
    if (InsideRow(c, cosine, k)) {
      if (decided) *decided = true;
      return k;
    }
  }
  const double fy = std::acos(cosine) * c.sourceHeight / kPi - 0.5;
  return sampler_math::ClampIndex(RoundHalfEven(fy), c.maxRow);
}

// Up and down faces: whether the direction (vX, vY) lies further than kBoundMargin in
// angle inside the wedge of source column j (SamplerKernels.h), so that j is the
// plain routine's column.
inline bool InsideColumn(const ColumnConstants& c, std::int32_t j, double vX, double vY) {
  const double* bound = c.columnBounds + static_cast<std::ptrdiff_t>(j) * 4;
  const double size = std::fabs(vX) + std::fabs(vY);
  const double margin = size * detail::kBoundMargin;
  const double skew = size * c.boundSkew;
  return (bound[0] * vY - bound[1] * vX) + skew > margin && (vX * bound[3] - vY * bound[2]) - skew > margin;
}

// Pass 3: the source byte index from the source row and the longitude, as a whole
// double: (sy * sourceWidth + sx) * 4.
template <FaceOrientation O, typename T>
inline T SourceOffset(const ColumnConstants& c, T sy, T lambda) {
  using sampler_math::ClampIndex;
  constexpr bool kSide = O != FaceOrientation::Up && O != FaceOrientation::Down;
  T sx = c.levelColumn;
  if constexpr (!kSide) {
    const T u = TurnedLongitude(lambda + c.t);
    const T fx = u * c.sourceWidth / kPi * 0.5 - 0.5;
    sx = ClampIndex(RoundHalfEven(fx), c.maxColumn);
  }
  return (sy * c.sourceWidth + sx) * 4.0;
}

// What stays the same down column x of a named face: its sizes, bound tables and,
// on the four side faces, vX² + vY² and the source column, which depend on the
// column alone.
template <FaceOrientation O>
ColumnConstants ColumnConstantsOf(const SamplerContext& context, const FaceSamplingState& state, std::int32_t x,
                                  const TestShifts& shifts) {
  constexpr bool kSide = O != FaceOrientation::Up && O != FaceOrientation::Down;
  ColumnConstants c{};
  c.sampleHeight = state.sampleHeight;
  c.sourceWidth = state.sourceWidth;
  c.sourceHeight = state.sourceHeight;
  c.maxColumn = state.sourceWidth - 1;
  c.maxRow = state.sourceHeight - 1;
  c.t = context.rotationDegrees * kPi / 180.0;
  c.a = ((x + 0.5) * 2) / static_cast<double>(state.sampleWidth) - 1;
  c.rowBounds = state.sourceHeight <= detail::kKernelSourceLimit
                    ? detail::RowBounds(static_cast<std::int32_t>(state.sourceHeight))
                    : nullptr;
  c.boundSkew = shifts.skew * (detail::kBoundMargin / detail::kRoundingMargin);
  c.spanShift = shifts.spanRows;
  if (!kSide && c.t == kPi && state.sourceWidth >= 8 && state.sourceWidth <= detail::kKernelSourceLimit)
    c.columnBounds = detail::ColumnBounds(static_cast<std::int32_t>(state.sourceWidth));
  if constexpr (kSide) {
    const Direction level = DirectionOf<O>(c.a, 0.0);  // vX and vY do not depend on b
    c.levelSquares = level.x * level.x + level.y * level.y;
    const double u = TurnedLongitude(std::atan2(level.y, level.x) + c.t);
    const double fx = u * c.sourceWidth / kPi * 0.5 - 0.5;
    c.levelColumn = sampler_math::ClampIndex(RoundHalfEven(fx), c.maxColumn);
  }
  return c;
}

// One batch of rows [y0, y0 + count) of a column, pass by pass: each pass over the
// whole batch, so that the arithmetic of neighbouring rows runs side by side.
struct ColumnBatch {
  alignas(16) double cosine[kBatch];
  alignas(16) double vX[kBatch];
  alignas(16) double vY[kBatch];
  alignas(16) double row[kBatch];
  alignas(16) double offset[kBatch];
  std::int32_t y0 = 0;
  std::int32_t count = 0;
  std::int32_t packed = 0;  // the rows that fill whole packs
};

template <FaceOrientation O>
void BatchCosines(const ColumnConstants& c, ColumnBatch& b) {
  for (std::int32_t k = 0; k < b.packed; k += kLanes) {
#if defined(__SSE2__)
    Pack cosines = 0.0, xs = 0.0, ys = 0.0;
    Cosines<O>(c, Pack::Of(b.y0 + k, b.y0 + k + 1), cosines, xs, ys);
    cosines.Store(b.cosine + k);
    xs.Store(b.vX + k);
    ys.Store(b.vY + k);
#else
    Cosines<O>(c, static_cast<double>(b.y0 + k), b.cosine[k], b.vX[k], b.vY[k]);
#endif
  }
  for (std::int32_t k = b.packed; k < b.count; ++k)
    Cosines<O>(c, static_cast<double>(b.y0 + k), b.cosine[k], b.vX[k], b.vY[k]);
}

// The batch's byte offsets from its rows. `column` (up and down faces) is the last
// sample's source column, or -1, and becomes this batch's last.
template <FaceOrientation O>
void BatchOffsets(const ColumnConstants& c, ColumnBatch& b, std::int32_t& column) {
  constexpr bool kSide = O != FaceOrientation::Up && O != FaceOrientation::Down;
  if constexpr (kSide) {
    for (std::int32_t k = 0; k < b.packed; k += kLanes) {
#if defined(__SSE2__)
      SourceOffset<O>(c, Pack::Load(b.row + k), Pack(0.0)).Store(b.offset + k);
#else
      b.offset[k] = SourceOffset<O>(c, b.row[k], 0.0);
#endif
    }
    for (std::int32_t k = b.packed; k < b.count; ++k) b.offset[k] = SourceOffset<O>(c, b.row[k], 0.0);
  } else {
    // A sample's column is mostly the last sample's: where the column bounds show
    // that, no arctangent is needed.
    for (std::int32_t k = 0; k < b.count; ++k) {
      if (column >= 0 && c.columnBounds && InsideColumn(c, column, b.vX[k], b.vY[k])) {
        b.offset[k] = (b.row[k] * c.sourceWidth + column) * 4.0;
      } else {
        b.offset[k] = SourceOffset<O>(c, b.row[k], std::atan2(b.vY[k], b.vX[k]));
        column = static_cast<std::int32_t>(b.offset[k] / 4.0 - b.row[k] * c.sourceWidth);
      }
    }
  }
}

// Side faces: about the first row at which the column's exact cosine falls to
// `boundary` or below: −b / sqrt(s + b²) = B where b = −B sqrt(s / (1 − B²)), and row
// y has b = (y + 0.5) × 2 / H − 1 (the kernels' prediction). Only a prediction: the
// spans' tests decide.
inline double RowReaching(const ColumnConstants& c, double boundary) {
  const double b = -boundary * std::sqrt(c.levelSquares / (1.0 - boundary * boundary));
  return std::floor((b + 1.0) * (c.sampleHeight * 0.5) - 0.5) + 1.0 + c.spanShift;
}

// A side face's column on a grid whose rows run long over a source row (SpansPay),
// row by row: after a row that the bounds put in source row k, the rows up to the
// one before the predicted change of row (SpanChooser::Before) take that row's pixel
// without their cosines where the cosine of the span's last row lies inside row k's
// interval by the margin too ("Spans", SamplerKernels.h): the column's cosines do not
// increase down the face, so every row between takes row k in the plain routine, and
// the column is fixed. The rows after the span go on as before, from its end.
template <FaceOrientation O>
void SampleSideColumnSpans(const ColumnConstants& c, std::int32_t rows, const std::uint8_t* source,
                           std::uint8_t* target, std::int64_t rowStride, bool opaque, std::int32_t& rowHint) {
  detail::SpanChooser chooser;
  std::int32_t hint = rowHint;
  double lastOffset = -1;
  std::uint8_t* out = target;
  // The cosine of row `pendingRow`, computed beside a span's last one.
  std::int32_t pendingRow = -1;
  double pending = 0;
  // The predicted change out of source row `predictedRow`, made with the last one
  // so that it waits on no cosine.
  std::int32_t predictedRow = -1;
  double predicted = 0;
  for (std::int32_t y = 0; y < rows;) {
    double cosine = pending, vX = 0, vY = 0;
    if (y != pendingRow) Cosines<O>(c, static_cast<double>(y), cosine, vX, vY);
    bool decided = false;
    const double row = SourceRow(c, cosine, hint, &decided);
    if (y == 0) rowHint = hint;
    const double offset = SourceOffset<O>(c, row, 0.0);
    std::uint8_t pixel[4];
    std::memcpy(pixel, source + static_cast<std::int64_t>(offset), 4);
    if (opaque) pixel[3] = 0xFF;
    std::memcpy(out, pixel, 4);
    out += rowStride;
    chooser.Computed(offset != lastOffset);
    lastOffset = offset;
    if (decided && chooser.Worth()) {
      const double first = hint == predictedRow ? predicted : RowReaching(c, c.rowBounds[hint + 1]);
      predictedRow = hint + 1;  // the row bounds end at index sourceHeight + 1
      predicted = RowReaching(c, c.rowBounds[hint + 2]);
      const detail::SpanChooser::Choice choice = chooser.Before(y, first, rows);
      if (choice.end >= 0) {
        double last = 0;
#if defined(__SSE2__)
        // The row after the span, mostly the next one computed, beside it.
        Pack pair = 0.0, xs = 0.0, ys = 0.0;
        Cosines<O>(c, Pack::Of(choice.end, choice.end + 1), pair, xs, ys);
        alignas(16) double pairs[2];
        pair.Store(pairs);
        last = pairs[0];
        pending = pairs[1];
        pendingRow = choice.end + 1;
#else
        Cosines<O>(c, static_cast<double>(choice.end), last, vX, vY);
#endif
        if (InsideRow(c, last, hint)) {
          for (std::int32_t r = y + 1; r <= choice.end; ++r, out += rowStride) std::memcpy(out, pixel, 4);
          y = choice.end;
        } else {
          chooser.Failed();
        }
      }
    }
    ++y;
  }
}

// One column of a named face with four-byte pixels, whole source sizes and buffers
// known to hold every index: the same operations in the same order as the general
// routine, with what is constant down a column computed once. Sample (x, y) goes to
// target + y × rowStride; the caller counts the samples. `rowHint` is the source
// row the first sample's search starts from, and becomes it.
template <FaceOrientation O>
void SampleColumnFast(const SamplerContext& context, const FaceSamplingState& state, std::int32_t x,
                      std::uint8_t* target, std::int64_t rowStride, bool opaque, const TestShifts& shifts,
                      std::int32_t& rowHint) {
  const ColumnConstants c = ColumnConstantsOf<O>(context, state, x, shifts);
  const std::int32_t rows = state.sampleHeight;
  const std::uint8_t* source = context.sourceBytes.data();
  if constexpr (detail::IsSide(O)) {
    // Spans pay here from three grid rows per source row, more than the kernels
    // need: where they are short, rows go one by one, where the batches below take
    // their cosines in pairs.
    if (c.rowBounds && detail::SpansPay(c.sampleHeight, c.sourceHeight, 3)) {
      SampleSideColumnSpans<O>(c, rows, source, target, rowStride, opaque, rowHint);
      return;
    }
  }
  ColumnBatch b;
  std::int32_t hint = rowHint;
  std::int32_t column = -1;
  for (b.y0 = 0; b.y0 < rows; b.y0 += kBatch) {
    b.count = rows - b.y0 < kBatch ? rows - b.y0 : kBatch;
    b.packed = b.count - b.count % kLanes;
    BatchCosines<O>(c, b);
    for (std::int32_t k = 0; k < b.count; ++k) {
      b.row[k] = SourceRow(c, b.cosine[k], hint);
      if (b.y0 == 0 && k == 0) rowHint = hint;
    }
    BatchOffsets<O>(c, b, column);
    std::uint8_t* out = target + b.y0 * rowStride;
    for (std::int32_t k = 0; k < b.count; ++k, out += rowStride) {
      std::memcpy(out, source + static_cast<std::int64_t>(b.offset[k]), 4);
      if (opaque) out[3] = 0xFF;
    }
  }
}

// Whether a named face with four-byte pixels and whole source sizes whose buffer holds
// them: every source index the fast routines can form is in range.
bool SourceApplies(const SamplerContext& context, const FaceSamplingState& state) {
  if (state.face->Orientation() == FaceOrientation::Unknown || state.bytesPerPixel != 4) return false;
  if (state.sampleWidth < 1 || state.sampleHeight < 1) return false;
  const double w = state.sourceWidth;
  const double h = state.sourceHeight;
  if (!(w >= 1 && w <= INT32_MAX && std::trunc(w) == w && h >= 1 && h <= INT32_MAX && std::trunc(h) == h)) return false;
  const auto sourceNeeded = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 4;
  return context.sourceBytes.size() >= sourceNeeded;
}

// Whether the fast routines may take columns up to `last` of the face buffer.
bool FastPathApplies(const SamplerContext& context, const FaceSamplingState& state, std::int32_t last) {
  if (!SourceApplies(context, state) || last < 0) return false;
  const auto faceNeeded =
      (static_cast<std::uint64_t>(state.sampleWidth) * static_cast<std::uint64_t>(state.sampleHeight - 1) +
       static_cast<std::uint64_t>(last) + 1) *
      4;
  return context.faceBytes.size() >= faceNeeded;
}

// The vectorised kernel that takes this face, or null for the portable routine: the
// route chosen, if the processor has it, and a source small enough for the kernels'
// error bound (SamplerKernels.h) and their 32-bit offsets.
detail::TileKernel TileKernelFor(const SamplerContext& context, const FaceSamplingState& state) {
  if (!(state.sourceWidth <= detail::kKernelSourceLimit && state.sourceHeight <= detail::kKernelSourceLimit &&
        state.sourceWidth * state.sourceHeight * 4 <= 2147483648.0))
    return nullptr;
  const SamplerKernel kernel = context.kernel == SamplerKernel::Best ? BestSamplerKernel() : context.kernel;
  if (kernel == SamplerKernel::Avx512 && detail::HaveAvx512TileKernel()) return detail::SampleTileAvx512;
  if (kernel == SamplerKernel::Avx2 && detail::HaveAvx2TileKernel()) return detail::SampleTileAvx2;
  return nullptr;
}

// Columns [x0, x1) of a face that the fast routines may take, into target.
void SampleFast(const SamplerContext& context, const FaceSamplingState& state, std::int32_t x0, std::int32_t x1,
                std::uint8_t* target, std::int64_t rowStride, bool opaque, const TestShifts& shifts) {
  if (const detail::TileKernel kernel = TileKernelFor(context, state)) {
    detail::TileConstants c;
    c.source = context.sourceBytes.data();
    c.sampleWidth = state.sampleWidth;
    c.sampleHeight = state.sampleHeight;
    c.sourceWidth = state.sourceWidth;
    c.sourceHeight = state.sourceHeight;
    c.maxColumn = state.sourceWidth - 1;
    c.maxRow = state.sourceHeight - 1;
    c.t = context.rotationDegrees * kPi / 180.0;
    c.rows = state.sampleHeight;
    c.skew = shifts.skew;
    c.spanShift = shifts.spanRows;
    c.alpha = opaque ? 0xFF000000u : 0u;
    c.rowBounds = detail::RowBounds(static_cast<std::int32_t>(state.sourceHeight));
    const FaceOrientation o = state.face->Orientation();
    if ((o == FaceOrientation::Up || o == FaceOrientation::Down) && c.t == kPi && state.sourceWidth >= 8)
      c.columnBounds = detail::ColumnBounds(static_cast<std::int32_t>(state.sourceWidth));
    for (std::int32_t x = x0; x < x1; x += detail::kTileColumns) {
      const std::int32_t n = x1 - x < detail::kTileColumns ? x1 - x : detail::kTileColumns;
      kernel(state.face->Orientation(), c, x, n, target + static_cast<std::int64_t>(x - x0) * 4, rowStride);
    }
    return;
  }
  WithOrientation(state.face->Orientation(), [&]<FaceOrientation O>() {
    if constexpr (O != FaceOrientation::Unknown) {
      std::int32_t rowHint = 0;  // each column's first row is near the last column's
      for (std::int32_t x = x0; x < x1; ++x)
        SampleColumnFast<O>(context, state, x, target + static_cast<std::int64_t>(x - x0) * 4, rowStride, opaque,
                            shifts, rowHint);
    }
  });
}

// The columns from x0 on, up to x1, whose test of the token finds it unset.
std::int32_t StartedColumns(const SamplerContext& context, std::int32_t x0, std::int32_t x1) {
  std::int32_t n = 0;
  while (x0 + n < x1 && !context.cancellationToken.IsCancellationRequested()) ++n;
  return n;
}

}  // namespace

namespace detail {

namespace {

enum class Bounds { Rows, Columns };

// The table of `size` doubles that `fill` writes, made the first time a face asks
// for it and kept for the process: one of each kind per source size.
template <typename Fill>
const double* KeptTable(Bounds kind, std::int32_t sourceSize, std::size_t size, Fill fill) {
  static std::mutex lock;
  static std::map<std::pair<Bounds, std::int32_t>, std::unique_ptr<std::vector<double>>> tables;
  std::lock_guard guard(lock);
  auto& table = tables[{kind, sourceSize}];
  if (!table) {
    table = std::make_unique<std::vector<double>>(size);
    fill(table->data());
  }
  return table->data();
}

}  // namespace

const double* RowBounds(std::int32_t sourceHeight) {
  const std::size_t size = static_cast<std::size_t>(sourceHeight) + 3;
  const double* table = KeptTable(Bounds::Rows, sourceHeight, size, [&](double* bounds) {
    bounds[0] = 1.0;  // above row 0: no row
    for (std::int32_t j = 0; j <= sourceHeight; ++j)
      bounds[static_cast<std::size_t>(j) + 1] = std::cos(j * kPi / sourceHeight);
    bounds[size - 1] = -1.0;  // below the last row: no row
  });
  return table + 1;
}

const double* ColumnBounds(std::int32_t sourceWidth) {
  return KeptTable(Bounds::Columns, sourceWidth, static_cast<std::size_t>(sourceWidth) * 4, [&](double* bounds) {
    // cos(−π + α) = −cos α and sin(−π + α) = −sin α, with α = 2πj / W.
    const auto boundary = [&](std::int32_t j, double* out) {
      const double angle = j * tau / sourceWidth;
      out[0] = -std::cos(angle);
      out[1] = -std::sin(angle);
    };
    for (std::int32_t j = 0; j < sourceWidth; ++j) {
      boundary(j, bounds + static_cast<std::size_t>(j) * 4);
      boundary(j + 1, bounds + static_cast<std::size_t>(j) * 4 + 2);
    }
  });
}

}  // namespace detail

namespace {

// SampleColumns, with the tests' shifts (none outside the tests).
std::int32_t SampleColumnsShifted(const SamplerContext& context, FaceSamplingState& state, std::int32_t x0,
                                  std::int32_t x1, const TestShifts& shifts) {
  const std::int64_t rowStride = static_cast<std::int64_t>(state.sampleWidth) * 4;
  std::int32_t done = 0;
  for (std::int32_t g = x0; g < x1; g += detail::kTileColumns) {
    const std::int32_t end = x1 - g < detail::kTileColumns ? x1 : g + detail::kTileColumns;
    const std::int32_t n = StartedColumns(context, g, end);
    if (n == 0) break;
    if (g < 0 || !FastPathApplies(context, state, g + n - 1)) {
      for (std::int32_t x = g; x < g + n; ++x) SampleColumnGeneral(context, state, x);
    } else {
      SampleFast(context, state, g, g + n, context.faceBytes.data() + static_cast<std::int64_t>(g) * 4, rowStride,
                 false, shifts);
      CountSamples(context, state, n * state.sampleHeight);
    }
    done += n;
    if (n < end - g) break;
  }
  return done;
}

// The fastest route this processor has, unless a tool chose another.
std::atomic<SamplerKernel> selectedKernel{SamplerKernel::Best};

}  // namespace

const char* SamplerKernelName(SamplerKernel kernel) {
  switch (kernel) {
    case SamplerKernel::Best:
      return "best";
    case SamplerKernel::Avx512:
      return "avx512";
    case SamplerKernel::Avx2:
      return "avx2";
    case SamplerKernel::Portable:
      break;
  }
  return "portable";
}

bool HaveSamplerKernel(SamplerKernel kernel) {
  switch (kernel) {
    case SamplerKernel::Avx512:
      return detail::HaveAvx512TileKernel();
    case SamplerKernel::Avx2:
      return detail::HaveAvx2TileKernel();
    case SamplerKernel::Best:
    case SamplerKernel::Portable:
      break;
  }
  return true;
}

SamplerKernel BestSamplerKernel() {
  const SamplerKernel selected = selectedKernel.load(std::memory_order_relaxed);
  if (selected != SamplerKernel::Best) return selected;
  if (detail::HaveAvx512TileKernel()) return SamplerKernel::Avx512;
  if (detail::HaveAvx2TileKernel()) return SamplerKernel::Avx2;
  return SamplerKernel::Portable;
}

void SelectSamplerKernel(SamplerKernel kernel) {
  if (!HaveSamplerKernel(kernel))
    throw platform::ArgumentError(std::string("This processor or build has no ") + SamplerKernelName(kernel) +
                                  " sampling kernel.");
  selectedKernel.store(kernel, std::memory_order_relaxed);
}

void SampleColumn(const SamplerContext& context, FaceSamplingState& state, std::int32_t x) {
  SampleColumns(context, state, x, x + 1);
}

std::int32_t SampleColumns(const SamplerContext& context, FaceSamplingState& state, std::int32_t x0, std::int32_t x1) {
  return SampleColumnsShifted(context, state, x0, x1, TestShifts{});
}

std::int32_t SampleColumnsWithSkewForTesting(const SamplerContext& context, FaceSamplingState& state, std::int32_t x0,
                                             std::int32_t x1, double skew) {
  return SampleColumnsShifted(context, state, x0, x1, TestShifts{.skew = skew});
}

std::int32_t SampleColumnsWithSpanShiftForTesting(const SamplerContext& context, FaceSamplingState& state,
                                                  std::int32_t x0, std::int32_t x1, double rows) {
  return SampleColumnsShifted(context, state, x0, x1, TestShifts{.spanRows = rows});
}

bool CanSampleInto(const SamplerContext& context, const FaceSamplingState& state) {
  return SourceApplies(context, state);
}

std::int32_t SampleColumnsInto(const SamplerContext& context, FaceSamplingState& state, std::int32_t x0,
                               std::int32_t x1, std::uint8_t* target, std::ptrdiff_t stride, bool opaque) {
  if (!CanSampleInto(context, state) || x0 < 0 || x1 > state.sampleWidth)
    throw platform::ArgumentError("These columns cannot be sampled into a buffer of their own.");
  std::int32_t done = 0;
  for (std::int32_t g = x0; g < x1; g += detail::kTileColumns) {
    const std::int32_t end = x1 - g < detail::kTileColumns ? x1 : g + detail::kTileColumns;
    const std::int32_t n = StartedColumns(context, g, end);
    if (n == 0) break;
    SampleFast(context, state, g, g + n, target + static_cast<std::int64_t>(g - x0) * 4, stride, opaque, TestShifts{});
    CountSamples(context, state, n * state.sampleHeight);
    done += n;
    if (n < end - g) break;
  }
  return done;
}

}  // namespace orvane::engine
