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
  // The next `count` rows, rows of a span: the first `kept` of them in the last row,
  // the others in the row after it.
  void Extend(int count, int kept) {
    const int row = rows[(seen - 1) % (2 * kDistance)];
    const int recorded = count < 2 * kDistance ? count : 2 * kDistance;
    for (int j = count - recorded; j < count; ++j) rows[(seen + j) % (2 * kDistance)] = j < kept ? row : row + 1;
    seen += count;
  }
};

// Whether a side face's rows run long enough over a source row for spans to pay: a
// source row spans π / sourceHeight in polar angle, and the angle moves at most 1 per
// unit of b (its derivative, sqrt(1 + a²) / (1 + a² + b²), lies between 0.47 and 1),
// so a source row covers at least sampleHeight × π / (2 × sourceHeight) grid rows.
// The kernels' spans pay from two such rows; a route that pays more per span may ask
// for more.
inline bool SpansPay(double sampleHeight, double sourceHeight, double gridRowsPerSourceRow = 2) {
  return sampleHeight * sampler_math::kPi >= 2 * gridRowsPerSourceRow * sourceHeight;
}
inline bool SpansPay(const TileConstants& c) { return SpansPay(c.sampleHeight, c.sourceHeight); }

// Side faces: the spans of rows that a tile writes without computing their cosines
// (SamplerKernels.h, "Spans"). After a row whose every lane took its row from the
// bounds, the kernel predicts the rows at which each lane's cosine reaches the ends
// of its row's interval and of the next row's; the chooser turns these into the
// span to test. The predictions only save work: the tests decide.
class SpanChooser {
 public:
  struct Choice {
    std::int32_t end = -1;  // the span's last row; -1: none
    bool changes = false;   // whether every lane changes rows within it
  };
  // A row was computed; `changed`: some lane's pixel differs from the row before's.
  void Computed(bool changed) { failed_ = failed_ && !changed; }
  // Whether a span is worth a test: none failed its test since the pixels last changed.
  bool Worth() const { return !failed_; }
  // The span after row y of a tile of `rows` rows, from the predicted first rows at
  // which the lanes leave their rows (the earliest and the latest) and at which they
  // leave the next (the earliest). Not a number: no span.
  Choice Choose(std::int32_t y, double firstMin, double firstMax, double secondMin, std::int32_t rows) const {
    Choice choice;
    if (!(firstMin > y && firstMax >= firstMin && secondMin > firstMax)) return choice;
    const double last = rows - 1;
    // Through every lane's change, up to the row before the first lane changes again.
    const double through = secondMin - 1 < last ? secondMin - 1 : last;
    if (firstMax <= through && through - y >= kShortest) {
      choice.end = static_cast<std::int32_t>(through);
      choice.changes = true;
      return choice;
    }
    return Before(y, firstMin, rows);
  }
  // The span after row y that ends before the earliest predicted change of row,
  // firstMin, or at the last row: none where it would be too short (or firstMin is
  // not a number). A column of its own (the portable routine) takes only these.
  Choice Before(std::int32_t y, double firstMin, std::int32_t rows) const {
    Choice choice;
    if (!(firstMin > y)) return choice;
    const double last = rows - 1;
    const double before = firstMin - 1 < last ? firstMin - 1 : last;
    if (before - y >= kShortest) choice.end = static_cast<std::int32_t>(before);
    return choice;
  }
  // The span that Choose gave failed its test: row by row until the pixels change.
  void Failed() { failed_ = true; }

 private:
  static constexpr std::int32_t kShortest = 2;  // rows a span skips, its last one included
  bool failed_ = false;
};

// The row that `offset`, a byte offset into a source of this width, lies in.
inline int RowOfOffset(double offset, double sourceWidth) {
  return static_cast<int>(std::floor(offset / 4.0 / sourceWidth));
}

}  // namespace orvane::engine::detail
