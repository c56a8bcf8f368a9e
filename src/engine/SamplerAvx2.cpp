// The sampler's AVX2 kernel, for processors with AVX2 and FMA but no AVX-512: eight
// columns at a time, one row after another, as two vectors of four doubles. Its
// steps are the AVX-512 kernel's lane for lane: the up and down faces take their
// columns from the column bounds where the direction decides them, each lane's
// column of the last row, else the neighbouring one it moved on to, else the
// arctangent; on side faces whose rows run long both kernels write spans of rows
// without their cosines. See SamplerKernels.h for why its bytes are the plain
// routine's. The cosine, on which that rests, is computed with the plain routine's
// operations in its order: the build never contracts a product and a sum into one
// fused operation (-ffp-contract=off) and this file writes none, so FMA is used only
// inside SLEEF's arc functions, whose error the margins cover.
#include "engine/SamplerKernels.h"

#include <cmath>
#include <cstring>

#include "engine/SamplerMath.h"
#include "engine/SamplerTileCommon.h"

#if defined(ORVANE_HAVE_SLEEF) && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ORVANE_AVX2_KERNEL 1
#include <immintrin.h>

// SLEEF's four-lane AVX2 functions of at most 3.5 ULP error. Its header declares
// them only when the whole file is built for AVX2, which this one is not.
#pragma GCC push_options
#pragma GCC target("avx2,fma")
extern "C" {
__m256d Sleef_acosd4_u35avx2(__m256d);
__m256d Sleef_atan2d4_u35avx2(__m256d, __m256d);
}
#pragma GCC pop_options
#endif

namespace orvane::engine::detail {

#if defined(ORVANE_AVX2_KERNEL)

bool HaveAvx2TileKernel() {
  static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return have;
}

// Everything from here to the end of the region is built for AVX2; nothing in it
// runs unless HaveAvx2TileKernel() said so.
#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace {
using sampler_math::kPi;
using sampler_math::kTau;

// Lanes per vector, and the two halves of a tile.
constexpr int kLanes = 4;
constexpr int kHalves = kTileColumns / kLanes;
constexpr int kAllLanes = (1 << kLanes) - 1;

inline __m256d Splat(double v) { return _mm256_set1_pd(v); }
inline int Lanes(__m256d mask) { return _mm256_movemask_pd(mask); }

// v rounded to the nearest whole number, halves to even, and whether v lies further
// than the margin from every half-way point (false for a value that is not a number).
inline __m256d RoundChecked(__m256d v, int& near) {
  const __m256d whole = _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d distance = _mm256_andnot_pd(Splat(-0.0), _mm256_sub_pd(v, whole));
  near |= Lanes(_mm256_cmp_pd(distance, Splat(0.5 - kRoundingMargin), _CMP_NLE_UQ));
  return whole;
}

// The cosine of the polar angle of the four samples of lanes [lane0, lane0 + 4) in
// the row whose b-only components are `row`, as the plain routine computes it:
// vZ / sqrt((vX² + vY²) + vZ²), each operation rounded on its own. Also the
// direction's horizontal components on the up and down faces (zero on the others).
template <FaceOrientation O>
inline __m256d Cosines(const TileColumns& k, int lane0, const Direction& row, __m256d& vX, __m256d& vY) {
  const __m256d vZ = Splat(row.z);
  __m256d squares;
  if constexpr (IsSide(O)) {
    squares = _mm256_load_pd(k.squares + lane0);
    vX = vY = _mm256_setzero_pd();
  } else {
    // Up: (−b, −a, 1); down: (b, −a, −1). Negation flips the sign bit.
    vX = Splat(row.x);
    vY = _mm256_xor_pd(_mm256_load_pd(k.a + lane0), Splat(-0.0));
    squares = _mm256_add_pd(_mm256_mul_pd(vX, vX), _mm256_mul_pd(vY, vY));
  }
  return _mm256_div_pd(vZ, _mm256_sqrt_pd(_mm256_add_pd(squares, _mm256_mul_pd(vZ, vZ))));
}

// Side faces: whether the row bounds decided every lane's row, and how (the
// expected row k and the lanes that took the row above it or below it), which
// Interval turns into the rows' intervals of cosines for a span's test.
struct Decision {
  int k = 0;
  __m256d above, below;
  bool decided = false;
};

// Bound j of the row that `d` decided for each lane, moved on by `next` rows:
// bound[row + j + next] (row j holds (bound[j + 1], bound[j]]), plus `margin`.
inline __m256d LaneBound(const TileConstants& c, const Decision& d, int j, double margin) {
  const int last = static_cast<int>(c.sourceHeight) + 1;  // the table ends at index H + 1
  const auto at = [&](int i) { return Splat(c.rowBounds[i < last ? i : last] + margin); };
  return _mm256_blendv_pd(_mm256_blendv_pd(at(d.k + j), at(d.k + j - 1), d.above), at(d.k + j + 1), d.below);
}

// The cosines of each lane's row as `d` decided it, moved on by `next` rows (0 or
// 1), less the margin at both ends.
inline void Interval(const TileConstants& c, const Decision& d, int next, __m256d& low, __m256d& high) {
  low = LaneBound(c, d, next + 1, kBoundMargin);
  high = LaneBound(c, d, next, -kBoundMargin);
}

// The source rows of four samples from their cosines alone, where the cosines decide
// them (see rowBounds): tries the expected row and its two neighbours; false when
// some lane lies in none of them or near a bound. Where `decision` is set, also how
// the bounds decided.
inline bool RowsFromBounds(const TileConstants& c, __m256d cosine, const RowTrack& track, __m256d& rows,
                           Decision* decision = nullptr) {
  int k = track.Expected();
  if (k < 0) return false;
  const int maxRow = static_cast<int>(c.maxRow);
  k = k > maxRow ? maxRow : k;
  const double* bound = c.rowBounds;  // bound[j] = cos(j π / H), j from −1 to H + 1
  const __m256d skewed = _mm256_add_pd(cosine, Splat(c.skew * (kBoundMargin / kRoundingMargin)));
  const auto inside = [&](int row) {
    return _mm256_and_pd(_mm256_cmp_pd(skewed, Splat(bound[row + 1] + kBoundMargin), _CMP_GT_OQ),
                         _mm256_cmp_pd(skewed, Splat(bound[row] - kBoundMargin), _CMP_LT_OQ));
  };
  const __m256d here = inside(k), above = inside(k - 1), below = inside(k + 1);
  if (Lanes(_mm256_or_pd(_mm256_or_pd(here, above), below)) != kAllLanes) return false;
  rows = _mm256_blendv_pd(_mm256_blendv_pd(Splat(k), Splat(k - 1), above), Splat(k + 1), below);
  if (decision) {
    decision->k = k;
    decision->above = above;
    decision->below = below;
  }
  return true;
}

// The lanes in the mask `lanes` (bit j for lane j), as all ones in their 32 bits.
inline __m128i LaneWords(int lanes) {
  const __m128i bits = _mm_setr_epi32(1, 2, 4, 8);
  return _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(lanes), bits), bits);
}

// Up and down faces, one half: each lane's candidate column (the last row's, where
// the column bounds mostly show it to hold) and the boundaries of its wedge, lane by
// lane: the first (xj, yj) = B_j and the second (xk, yk) = B_(j + 1).
struct Wedges {
  __m128i columns;
  __m256d xj, yj, xk, yk;
  int inside = 0;      // the lanes whose candidates the last Decide showed to hold
  bool known = false;  // whether the candidates came from some row yet

  // Written out: an implicit constructor would be built without the region's target.
  Wedges()
      : columns(_mm_setzero_si128()),
        xj(_mm256_setzero_pd()),
        yj(_mm256_setzero_pd()),
        xk(_mm256_setzero_pd()),
        yk(_mm256_setzero_pd()) {}

  // The candidates of the lanes in `lanes` become those of `candidates`, and the
  // wedges are read again from the column bounds: four loads of a column's four
  // doubles and a transposition.
  void Take(const TileConstants& c, int lanes, __m128i candidates) {
    columns = _mm_blendv_epi8(columns, candidates, LaneWords(lanes));
    alignas(16) std::int32_t j[kLanes];
    _mm_store_si128(reinterpret_cast<__m128i*>(j), columns);
    const double* bounds = c.columnBounds;
    const __m256d q0 = _mm256_loadu_pd(bounds + 4 * j[0]), q1 = _mm256_loadu_pd(bounds + 4 * j[1]);
    const __m256d q2 = _mm256_loadu_pd(bounds + 4 * j[2]), q3 = _mm256_loadu_pd(bounds + 4 * j[3]);
    const __m256d t0 = _mm256_unpacklo_pd(q0, q1), t1 = _mm256_unpackhi_pd(q0, q1);
    const __m256d t2 = _mm256_unpacklo_pd(q2, q3), t3 = _mm256_unpackhi_pd(q2, q3);
    xj = _mm256_permute2f128_pd(t0, t2, 0x20);
    yj = _mm256_permute2f128_pd(t1, t3, 0x20);
    xk = _mm256_permute2f128_pd(t0, t2, 0x31);
    yk = _mm256_permute2f128_pd(t1, t3, 0x31);
    known = true;
  }

  // The lanes whose directions P = (vX, vY) lie further than kBoundMargin in angle
  // inside the wedges of their candidate columns (see columnBounds), as a mask: both
  // cross products B_j × P and P × B_(j + 1) above kBoundMargin × (|vX| + |vY|).
  // Also, as `beyond`, the lanes whose second products are not: past or near
  // B_(j + 1).
  int Inside(const TileConstants& c, __m256d vX, __m256d vY, int& beyond) const {
    const __m256d size = _mm256_add_pd(_mm256_andnot_pd(Splat(-0.0), vX), _mm256_andnot_pd(Splat(-0.0), vY));
    const __m256d margin = _mm256_mul_pd(size, Splat(kBoundMargin));
    const __m256d skew = _mm256_mul_pd(size, Splat(c.skew * (kBoundMargin / kRoundingMargin)));
    const __m256d after = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(xj, vY), _mm256_mul_pd(yj, vX)), skew);
    const __m256d before = _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(vX, yk), _mm256_mul_pd(vY, xk)), skew);
    const int second = Lanes(_mm256_cmp_pd(before, margin, _CMP_GT_OQ));
    beyond = kAllLanes & ~second;
    return Lanes(_mm256_cmp_pd(after, margin, _CMP_GT_OQ)) & second;
  }

  // The lanes in `lanes` take the neighbouring column on the side their directions
  // left by, the next one where `beyond`, else the one before, kept within the
  // source: a candidate like any other, taken only where Inside says so.
  void Step(const TileConstants& c, int lanes, int beyond) {
    const __m128i next =
        _mm_add_epi32(columns, _mm_blendv_epi8(_mm_set1_epi32(-1), _mm_set1_epi32(1), LaneWords(beyond)));
    const __m128i last = _mm_set1_epi32(static_cast<int>(c.maxColumn));
    Take(c, lanes, _mm_min_epi32(_mm_max_epi32(next, _mm_setzero_si128()), last));
  }

  // The lanes whose candidates hold for the directions (vX, vY), into `inside` and
  // returned: the last row's columns, and for the lanes that fail, their
  // neighbouring ones. None before the candidates are known.
  int Decide(const TileConstants& c, __m256d vX, __m256d vY) {
    inside = 0;
    if (known) {
      int beyond;
      inside = Inside(c, vX, vY, beyond);
      if (inside != kAllLanes) {  // mostly a lane moved on to the neighbouring column: try that
        Step(c, kAllLanes & ~inside, beyond);
        inside = Inside(c, vX, vY, beyond);
      }
    }
    return inside;
  }
};

// Byte offsets of the four samples of lanes [lane0, lane0 + 4) in the row whose
// b-only components are `row`, from their cosines and (up and down faces) the sums
// p = atan2(vY, vX) + t; `track` follows the first of these lanes.
// On the up and down faces `wedges` gives the columns of the lanes whose directions
// it decided (Decide, for this row), and p is read for the others only: they take
// the arctangent and become its candidates. Where `decision` is set (side faces), it
// tells whether and how the row bounds decided the rows.
template <FaceOrientation O>
inline __m128i Offsets(const TileConstants& c, const TileColumns& k, int lane0, const Direction& row, __m256d cosine,
                       __m256d p, Wedges* wedges, RowTrack& track, Decision* decision = nullptr) {
  int near = 0;
  const __m256d zero = _mm256_setzero_pd();
  __m256d sy;
  const bool bounded = RowsFromBounds(c, cosine, track, sy, decision);
  if (decision) decision->decided = bounded;
  if (!bounded) {
    const __m256d theta = Sleef_acosd4_u35avx2(cosine);
    // Within the margin the steps need not be the plain routine's: one product by
    // sourceHeight / pi stands for the product and the quotient.
    const __m256d fy = _mm256_sub_pd(_mm256_mul_pd(theta, Splat(c.sourceHeight / kPi)), Splat(0.5 - c.skew));
    // maxpd returns its second operand when the first is not a number: 0.
    sy = _mm256_min_pd(_mm256_max_pd(RoundChecked(fy, near), zero), Splat(c.maxRow));
  }
  __m256d sx;
  if constexpr (IsSide(O)) {
    sx = _mm256_load_pd(k.column + lane0);
  } else {
    const int inside = wedges->inside;
    sx = _mm256_cvtepi32_pd(wedges->columns);
    if (inside != kAllLanes) {  // a column moved further, or near a boundary: the arctangent
      const __m256d tau = Splat(kTau);
      // The remainders' shortcut (SamplerMath.h) for 0 <= p < tau; anything else,
      // and every sum near the seam, lies near a half-way point of the column and
      // takes the exact route.
      int nearColumn =
          kAllLanes & ~Lanes(_mm256_and_pd(_mm256_cmp_pd(p, zero, _CMP_GE_OQ), _mm256_cmp_pd(p, tau, _CMP_LT_OQ)));
      const __m256d q = _mm256_add_pd(p, tau);
      const __m256d u = _mm256_and_pd(_mm256_cmp_pd(q, Splat(2.0 * kTau), _CMP_LT_OQ), _mm256_sub_pd(q, tau));
      const __m256d fx = _mm256_sub_pd(_mm256_mul_pd(u, Splat(c.sourceWidth / kPi * 0.5)), Splat(0.5 - c.skew));
      const __m256d columns = _mm256_min_pd(_mm256_max_pd(RoundChecked(fx, nearColumn), zero), Splat(c.maxColumn));
      // The lanes the wedges decided keep their candidates, whatever the arctangent
      // gave: only the others may be near a half-way point.
      near |= nearColumn & ~inside;
      sx = _mm256_blendv_pd(columns, sx, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(LaneWords(inside))));
      // The rounded column, whole and within the source, is the next rows' candidate.
      if (c.columnBounds) wedges->Take(c, kAllLanes & ~inside, _mm256_cvttpd_epi32(columns));
    }
  }
  __m256d offset = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(sy, Splat(c.sourceWidth)), sx), Splat(4.0));
  if (near) [[unlikely]] {
    alignas(32) double lanes[kLanes], cosines[kLanes];
    _mm256_store_pd(lanes, offset);
    _mm256_store_pd(cosines, cosine);
    for (int j = 0; j < kLanes; ++j) {
      // The direction's horizontal components, as Cosines forms them.
      const double vX = IsSide(O) ? 0.0 : row.x;
      const double vY = IsSide(O) ? 0.0 : -k.a[lane0 + j];
      if (near >> j & 1) lanes[j] = ExactOffset<O>(c, cosines[j], vX, vY, k.column[lane0 + j]);
    }
    offset = _mm256_load_pd(lanes);
    // The first lane's row, for the next row's expectation.
    track.Add(near & 1 ? RowOfOffset(lanes[0], c.sourceWidth) : static_cast<int>(_mm256_cvtsd_f64(sy)));
    return _mm256_cvttpd_epi32(offset);
  }
  track.Add(static_cast<int>(_mm256_cvtsd_f64(sy)));
  return _mm256_cvttpd_epi32(offset);
}

// Side faces: the cosines of the four samples of lanes [lane0, lane0 + 4) in rows
// `rows`, one row each, as the plain routine computes them (as Cosines does).
inline __m256d CosinesAt(const TileConstants& c, const TileColumns& k, int lane0, __m256d rows) {
  const __m256d b = _mm256_sub_pd(
      _mm256_div_pd(_mm256_mul_pd(_mm256_add_pd(rows, Splat(0.5)), Splat(2.0)), Splat(c.sampleHeight)), Splat(1.0));
  const __m256d vZ = _mm256_xor_pd(b, Splat(-0.0));  // vZ = −b on every side face
  return _mm256_div_pd(vZ, _mm256_sqrt_pd(_mm256_add_pd(_mm256_load_pd(k.squares + lane0), _mm256_mul_pd(vZ, vZ))));
}

// Side faces: about the first row at which each lane's exact cosine falls to
// `boundary` or below: −b / sqrt(s + b²) = B where b = −B sqrt(s / (1 − B²)), and row
// y has b = (y + 0.5) × 2 / H − 1. Only a prediction: the spans' tests decide.
inline __m256d RowsReaching(const TileConstants& c, const TileColumns& k, int lane0, __m256d boundary) {
  const __m256d ratio =
      _mm256_div_pd(_mm256_load_pd(k.squares + lane0), _mm256_sub_pd(Splat(1.0), _mm256_mul_pd(boundary, boundary)));
  const __m256d b = _mm256_mul_pd(_mm256_xor_pd(boundary, Splat(-0.0)), _mm256_sqrt_pd(ratio));
  const __m256d y = _mm256_sub_pd(_mm256_mul_pd(_mm256_add_pd(b, Splat(1.0)), Splat(c.sampleHeight * 0.5)), Splat(0.5));
  return _mm256_add_pd(_mm256_floor_pd(y), Splat(1.0 + c.spanShift));
}

// Whether every lane's cosine, moved by the test skew, lies inside (low, high).
inline bool Inside(const TileConstants& c, __m256d cosine, __m256d low, __m256d high) {
  const __m256d skewed = _mm256_add_pd(cosine, Splat(c.skew * (kBoundMargin / kRoundingMargin)));
  return Lanes(_mm256_and_pd(_mm256_cmp_pd(skewed, low, _CMP_GT_OQ), _mm256_cmp_pd(skewed, high, _CMP_LT_OQ))) ==
         kAllLanes;
}

// Side faces: a span of rows after a computed row, their offsets taken without
// their cosines: lane j takes `before` in rows below switchRow[j], `after` from it on.
struct Span {
  std::int32_t rows = 0;  // 0: no span
  __m256i before, after, switchRow;
};

// Side faces, after row y of offsets `offsets`, whose every lane the row bounds
// decided (`decisions`): the span that follows it, its ends tested (SpanChooser).
// Where every lane leaves its row before any leaves the next one, the span runs
// through every lane's change: lane j's cosines are tested inside its row's
// interval at y and in the row before its change, inside the next row's at its
// change and at the span's last row. Else a span that ends before any lane's change,
// tested at its last row.
inline Span SpanAfter(const TileConstants& c, const TileColumns& k, int halves, std::int32_t y, __m256i offsets,
                      const Decision* decisions, SpanChooser& chooser) {
  Span span;
  for (int h = 0; h < halves; ++h)
    if (!decisions[h].decided) return span;
  __m256d first[kHalves], second[kHalves];
  __m256d firstMin = Splat(HUGE_VAL), firstMax = Splat(-HUGE_VAL), secondMin = Splat(HUGE_VAL);
  for (int h = 0; h < halves; ++h) {
    first[h] = RowsReaching(c, k, h * kLanes, LaneBound(c, decisions[h], 1, 0.0));
    second[h] = RowsReaching(c, k, h * kLanes, LaneBound(c, decisions[h], 2, 0.0));
    firstMin = _mm256_min_pd(firstMin, first[h]);
    firstMax = _mm256_max_pd(firstMax, first[h]);
    secondMin = _mm256_min_pd(secondMin, second[h]);
  }
  const auto lowest = [](__m256d v) {
    v = _mm256_min_pd(v, _mm256_permute2f128_pd(v, v, 1));
    return _mm256_cvtsd_f64(_mm256_min_pd(v, _mm256_permute_pd(v, 0b0101)));
  };
  const __m256d negated = _mm256_xor_pd(firstMax, Splat(-0.0));
  const SpanChooser::Choice choice = chooser.Choose(y, lowest(firstMin), -lowest(negated), lowest(secondMin), c.rows);
  if (choice.end < 0) return span;
  const __m256d end = Splat(choice.end);
  for (int h = 0; h < halves; ++h) {
    __m256d low, high;
    Interval(c, decisions[h], 0, low, high);
    bool inside;
    if (choice.changes) {
      __m256d nextLow, nextHigh;
      Interval(c, decisions[h], 1, nextLow, nextHigh);
      inside = Inside(c, CosinesAt(c, k, h * kLanes, _mm256_sub_pd(first[h], Splat(1.0))), low, high) &&
               Inside(c, CosinesAt(c, k, h * kLanes, first[h]), nextLow, nextHigh) &&
               Inside(c, CosinesAt(c, k, h * kLanes, end), nextLow, nextHigh);
    } else {
      inside = Inside(c, CosinesAt(c, k, h * kLanes, end), low, high);
    }
    if (!inside) {
      chooser.Failed();
      return span;
    }
  }
  span.rows = choice.end - y;
  span.before = offsets;
  if (choice.changes) {
    span.after = _mm256_add_epi32(offsets, _mm256_set1_epi32(static_cast<int>(c.sourceWidth) * 4));
    const __m128i low = _mm256_cvttpd_epi32(first[0]);
    span.switchRow = _mm256_set_m128i(halves > 1 ? _mm256_cvttpd_epi32(first[1]) : low, low);
  } else {
    span.after = offsets;
    span.switchRow = _mm256_set1_epi32(INT32_MAX);
  }
  return span;
}

// Rows go in blocks of kBlock: a block's byte offsets are computed row by row, and
// the source lines they fall in are prefetched, before the last block's pixels are
// loaded. A row's pixels mostly lie in another source row than the last row's, one
// that is not in any cache (a source row apart, farther than the hardware
// prefetcher looks).
constexpr std::int32_t kBlock = 16;

// The byte offsets of one tile's rows, block after block, with what they carry from
// row to row: each half's row track and (up and down faces) its wedges, and on side
// faces whose rows run long (kSpans, SpansPay) the span in progress, whose rows
// (SpanAfter) take their offsets without their cosines.
template <FaceOrientation O, bool kSpans>
class TileRows {
 public:
  TileRows(const TileConstants& c, std::int32_t x0, std::int32_t n)
      : c_(c), n_(n), halves_(n > kLanes ? kHalves : 1), lastOffsets_(_mm256_set1_epi32(-1)) {
    FillTileColumns<O>(c, x0, n, k_);
  }

  // The offsets of rows [y0, y0 + kBlock), fewer at the end of the tile, into out.
  void Block(std::int32_t y0, __m256i* out) {
    const std::int32_t count = c_.rows - y0 < kBlock ? c_.rows - y0 : kBlock;
    for (std::int32_t r = 0; r < count; ++r) {
      const std::int32_t y = y0 + r;
      if (kSpans && spanRows_ > 0) {
        const __m256i later = _mm256_cmpgt_epi32(_mm256_set1_epi32(y + 1), span_.switchRow);
        out[r] = lastOffsets_ = _mm256_blendv_epi8(span_.before, span_.after, later);
        --spanRows_;
        continue;
      }
      Decision decisions[kHalves];
      const __m256i offsets = RowOffsets(y, decisions);
      out[r] = offsets;
      // The same pixels as the row before (mostly, on a supersampled grid): in cache.
      const bool same = _mm256_movemask_epi8(_mm256_cmpeq_epi32(offsets, lastOffsets_)) == -1;
      lastOffsets_ = offsets;
      if constexpr (kSpans) {
        chooser_.Computed(!same);
        if (chooser_.Worth()) StartSpan(y, offsets, decisions);
      }
      if (IsSide(O) && same) continue;  // an up or down face's rows change too often for the branch to pay
      Prefetch(offsets);
    }
  }

 private:
  // Row y's offsets, computed; on side faces with spans, how the row bounds decided
  // each half's rows.
  __m256i RowOffsets(std::int32_t y, Decision* decisions) {
    const Direction row = DirectionOf<O>(0.0, ((y + 0.5) * 2) / c_.sampleHeight - 1);  // the b-only components
    __m128i half[kHalves] = {};
    for (int h = 0; h < halves_; ++h) {
      __m256d vX, vY;
      const __m256d cosine = Cosines<O>(k_, h * kLanes, row, vX, vY);
      if constexpr (IsSide(O)) {
        half[h] = Offsets<O>(c_, k_, h * kLanes, row, cosine, _mm256_setzero_pd(), nullptr, tracks_[h],
                             kSpans ? &decisions[h] : nullptr);
      } else {
        // The arctangent only for a half with a lane its wedges do not decide.
        const bool decided = wedges_[h].Decide(c_, vX, vY) == kAllLanes;
        const __m256d p = decided ? _mm256_setzero_pd() : _mm256_add_pd(Sleef_atan2d4_u35avx2(vY, vX), Splat(c_.t));
        half[h] = Offsets<O>(c_, k_, h * kLanes, row, cosine, p, &wedges_[h], tracks_[h]);
      }
    }
    return _mm256_set_m128i(halves_ > 1 ? half[1] : half[0], half[0]);
  }

  // The span after computed row y, where its tests hold: its rows join the tracks as
  // if computed, and the lines the lanes change to are prefetched.
  void StartSpan(std::int32_t y, __m256i offsets, const Decision* decisions) {
    span_ = SpanAfter(c_, k_, halves_, y, offsets, decisions, chooser_);
    spanRows_ = span_.rows;
    if (spanRows_ <= 0) return;
    alignas(32) std::int32_t switches[kTileColumns], after[kTileColumns];
    _mm256_store_si256(reinterpret_cast<__m256i*>(switches), span_.switchRow);
    _mm256_store_si256(reinterpret_cast<__m256i*>(after), span_.after);
    for (int h = 0; h < halves_; ++h) {
      const std::int32_t kept = switches[h * kLanes] - (y + 1);
      tracks_[h].Extend(spanRows_, kept < spanRows_ ? kept : spanRows_);
    }
    _mm_prefetch(reinterpret_cast<const char*>(c_.source + after[0]), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(c_.source + after[n_ - 1]), _MM_HINT_T0);
  }

  // A side face's lanes take neighbouring pixels of one row: its first and last
  // lanes cover their lines. An up or down face's may lie anywhere.
  void Prefetch(__m256i offsets) const {
    alignas(32) std::int32_t lanes[kTileColumns];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), offsets);
    if constexpr (IsSide(O)) {
      _mm_prefetch(reinterpret_cast<const char*>(c_.source + lanes[0]), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(c_.source + lanes[n_ - 1]), _MM_HINT_T0);
    } else {
      for (int j = 0; j < n_; ++j) _mm_prefetch(reinterpret_cast<const char*>(c_.source + lanes[j]), _MM_HINT_T0);
    }
  }

  const TileConstants& c_;
  const std::int32_t n_;
  const int halves_;  // a tile of up to four columns needs one half
  TileColumns k_;
  Wedges wedges_[kHalves];  // up and down faces only
  RowTrack tracks_[kHalves];
  __m256i lastOffsets_;
  SpanChooser chooser_;  // side faces with spans: the span in progress and its rows still to go
  Span span_;
  std::int32_t spanRows_ = 0;
};

// Samples a tile: the offsets of a block of rows (TileRows) are computed while the
// block before it takes its pixels. Neighbouring rows mostly take the same source
// pixels (always on a supersampled grid): only lanes whose offset changed load again.
template <FaceOrientation O, bool kSpans>
void Tile(const TileConstants& c, std::int32_t x0, std::int32_t n, std::uint8_t* target, std::ptrdiff_t stride) {
  TileRows<O, kSpans> rows(c, x0, n);
  // The lanes that are stored: all ones in the first n.
  const __m256i stored = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const bool whole = n >= kTileColumns;
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(c.alpha));
  const auto* source = reinterpret_cast<const int*>(c.source);
  __m256i blocks[2][kBlock];
  __m256i offsets = _mm256_set1_epi32(-1);
  __m256i pixels = _mm256_setzero_si256();
  if (c.rows > 0) rows.Block(0, blocks[0]);
  for (std::int32_t y0 = 0, b = 0; y0 < c.rows; y0 += kBlock, b ^= 1) {
    if (y0 + kBlock < c.rows) rows.Block(y0 + kBlock, blocks[b ^ 1]);
    const std::int32_t count = c.rows - y0 < kBlock ? c.rows - y0 : kBlock;
    for (std::int32_t r = 0; r < count; ++r) {
      const __m256i next = blocks[b][r];
      const __m256i changed = _mm256_andnot_si256(_mm256_cmpeq_epi32(next, offsets), stored);
      if (!IsSide(O) || !_mm256_testz_si256(changed, changed))
        pixels = _mm256_or_si256(_mm256_mask_i32gather_epi32(pixels, source, next, changed, 1), alpha);
      offsets = next;
      std::uint8_t* out = target + (y0 + r) * stride;
      if (whole)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixels);
      else
        _mm256_maskstore_epi32(reinterpret_cast<int*>(out), stored, pixels);
    }
  }
}

}  // namespace

void SampleTileAvx2(FaceOrientation o, const TileConstants& c, std::int32_t x0, std::int32_t n, std::uint8_t* target,
                    std::ptrdiff_t stride) {
  WithOrientation(o, [&]<FaceOrientation O>() {
    if constexpr (IsSide(O)) {
      if (SpansPay(c))
        Tile<O, true>(c, x0, n, target, stride);
      else
        Tile<O, false>(c, x0, n, target, stride);
    } else if constexpr (O != FaceOrientation::Unknown) {
      Tile<O, false>(c, x0, n, target, stride);
    }
  });
}

void TileCosinesAvx2ForTesting(FaceOrientation o, const TileConstants& c, std::int32_t x0, std::int32_t n, double b,
                               double* cosines) {
  WithOrientation(o, [&]<FaceOrientation O>() {
    if constexpr (O != FaceOrientation::Unknown) {
      TileColumns k;
      FillTileColumns<O>(c, x0, n, k);
      const Direction row = DirectionOf<O>(0.0, b);
      for (int lane0 = 0; lane0 < kTileColumns; lane0 += kLanes) {
        __m256d vX, vY;
        _mm256_storeu_pd(cosines + lane0, Cosines<O>(k, lane0, row, vX, vY));
      }
    }
  });
}

#pragma GCC pop_options

#else

bool HaveAvx2TileKernel() { return false; }
void SampleTileAvx2(FaceOrientation, const TileConstants&, std::int32_t, std::int32_t, std::uint8_t*, std::ptrdiff_t) {}
void TileCosinesAvx2ForTesting(FaceOrientation, const TileConstants&, std::int32_t, std::int32_t, double, double*) {}

#endif

}  // namespace orvane::engine::detail
