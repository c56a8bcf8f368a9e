#pragma once

// The scalar pieces that every tile kernel shares (one file per instruction set,
// SamplerAvx512.cpp and SamplerAvx2.cpp). A kernel file includes this header before
// its instruction-set region, so these functions are built for the baseline
// processor in every file and any copy the linker keeps runs everywhere.

#include <cmath>
#include <cstdint>

#include "engine/Face.h"
#include "engine/SamplerKernels.h"
#include "engine/SamplerMath.h"

namespace orvane::engine::detail {

constexpr bool IsSide(FaceOrientation o) { return o != FaceOrientation::Up && o != FaceOrientation::Down; }

// Per-column values of one tile, for each of its lanes.
struct TileColumns {
  alignas(64) double a[kTileColumns];        // horizontal face coordinate
  alignas(64) double squares[kTileColumns];  // side faces: vX² + vY²
  alignas(64) double column[kTileColumns];   // side faces: the source column
};

// The per-column values of the tile of n columns from x0. Lanes past the tile repeat
// its last column: valid values, never stored.
template <FaceOrientation O>
void FillTileColumns(const TileConstants& c, std::int32_t x0, std::int32_t n, TileColumns& k) {
  using sampler_math::kPi;
  for (int j = 0; j < kTileColumns; ++j) {
    const std::int32_t x = x0 + (j < n ? j : n - 1);
    k.a[j] = ((x + 0.5) * 2) / c.sampleWidth - 1;
    k.squares[j] = k.column[j] = 0;
    if constexpr (IsSide(O)) {
      // On a side face vX and vY, hence the longitude and the source column, do not
      // depend on the row.
      const Direction level = DirectionOf<O>(k.a[j], 0.0);
      k.squares[j] = level.x * level.x + level.y * level.y;
      const double u = sampler_math::TurnedLongitude(std::atan2(level.y, level.x) + c.t);
      const double fx = u * c.sourceWidth / kPi * 0.5 - 0.5;
      k.column[j] = sampler_math::ClampIndex(sampler_math::RoundHalfEven(fx), c.maxColumn);
    }
  }
}

// The plain routine's byte offset for a sample whose cosine is known, with the
// standard library's arc functions (the fallback of a lane near a half-way point).
template <FaceOrientation O>
double ExactOffset(const TileConstants& c, double cosine, double vX, double vY, double column) {
  using namespace sampler_math;
  const double theta = std::acos(cosine);
  const double fy = theta * c.sourceHeight / kPi - 0.5;
  const double sy = ClampIndex(RoundHalfEven(fy), c.maxRow);
  double sx = column;
  if constexpr (!IsSide(O)) {
    const double u = TurnedLongitude(std::atan2(vY, vX) + c.t);
    const double fx = u * c.sourceWidth / kPi * 0.5 - 0.5;
    sx = ClampIndex(RoundHalfEven(fx), c.maxColumn);
  }
  return (sy * c.sourceWidth + sx) * 4.0;
}

// The source rows that a lane of the tile took in its recent rows. A row is
// expected on from the row kDistance before it by as much as that row moved on from
// the one kDistance before it: the expectation waits on no recent result, so that
// neighbouring rows are worked on side by side.
struct RowTrack {
  static constexpr int kDistance = 4;
  int rows[2 * kDistance] = {};  // by row number modulo 2 × kDistance
  int seen = 0;                  // rows of the tile so far

  // -1 when there is no expectation (too few rows yet, or a row above the first).
  int Expected() const {
    if (seen < 2 * kDistance) return -1;
    const int back = rows[(seen - kDistance) % (2 * kDistance)];
    return 2 * back - rows[seen % (2 * kDistance)];  // the row 2 × kDistance back
  }
  void Add(int row) { rows[seen++ % (2 * kDistance)] = row; }
  // The last row again, `count` times: the rows of a span, which all keep it.
  void Repeat(int count) {
    const int row = rows[(seen - 1) % (2 * kDistance)];
    const int recorded = count < 2 * kDistance ? count : 2 * kDistance;
    seen += count - recorded;  // rows that the expectation no longer reaches
    for (int j = 0; j < recorded; ++j) Add(row);
  }
};

// Whether a side face's rows run long enough over a source row for spans to pay: a
// source row spans π / sourceHeight in polar angle, and the angle moves at most 1 per
// unit of b (its derivative, sqrt(1 + a²) / (1 + a² + b²), lies between 0.47 and 1),
// so a source row covers at least sampleHeight × π / (2 × sourceHeight) grid rows.
inline bool SpansPay(const TileConstants& c) { return c.sampleHeight * sampler_math::kPi >= 4 * c.sourceHeight; }

// Side faces: the spans of rows that a tile writes without computing their cosines
// (SamplerKernels.h, "Spans"). After a row whose every lane took its row from the
// bounds, the kernel predicts from the last two cosines it computed how many rows
// further each lane's cosine stays inside its row's interval (less its margin); the
// chooser turns the fewest of these into the last row of a span, whose cosines the
// kernel then tests. The prediction only saves work: the test decides.
class SpanChooser {
 public:
  // Row y was computed; `changed`: some lane's pixel differs from the row before's.
  void Computed(std::int32_t y, bool changed) {
    if (!changed) return;
    lastRun_ = y - runStart_;
    runStart_ = y;
    failed_ = false;
  }
  // Whether a span is worth predicting after row y: the lanes' pixels held for long
  // runs of rows (a supersampled grid) last time or this time so far, and no span has
  // failed its test since they last changed.
  bool Worth(std::int32_t y) const { return !failed_ && (lastRun_ >= kLongRun || y - runStart_ >= kLongRun); }
  // The last row of the span to test after row y, from `rowsLeft` (the rows after y
  // that every lane is predicted to stay inside its interval; not a number when
  // unknown) and the tile's `rows`; -1 when no span is worth a test.
  std::int32_t End(std::int32_t y, double rowsLeft, std::int32_t rows) const {
    const double reach = rowsLeft - kSafety;  // the prediction's error, in rows
    if (!(reach >= kShortest)) return -1;     // also not a number
    const std::int32_t room = rows - 1 - y;
    const std::int32_t length = reach < room ? static_cast<std::int32_t>(reach) : room;
    return length >= kShortest ? y + length : -1;
  }
  // The span ending at the row End gave failed its test: row by row until the next change.
  void Failed() { failed_ = true; }

 private:
  static constexpr std::int32_t kLongRun = 4;   // rows
  static constexpr std::int32_t kShortest = 2;  // rows a span skips, its last one included
  static constexpr double kSafety = 0.1;        // rows
  std::int32_t runStart_ = 0;                   // the row at which some lane's pixel last changed
  std::int32_t lastRun_ = 0;                    // the rows of the run before it
  bool failed_ = false;
};

// The row that `offset`, a byte offset into a source of this width, lies in.
inline int RowOfOffset(double offset, double sourceWidth) {
  return static_cast<int>(std::floor(offset / 4.0 / sourceWidth));
}

}  // namespace orvane::engine::detail
