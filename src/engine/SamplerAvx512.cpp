// The sampler's AVX-512 kernel: eight columns at a time, one row after another, in
// vectors of eight doubles. The up and down faces take their columns from the
// column bounds where the direction decides them: each lane's column of the last
// row, else the neighbouring one it moved on to, else the arctangent. See
// SamplerKernels.h for why its bytes are the plain routine's.
#include "engine/SamplerKernels.h"

#include <cmath>
#include <cstring>

#include "engine/SamplerMath.h"
#include "engine/SamplerTileCommon.h"

#if defined(ORVANE_HAVE_SLEEF) && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ORVANE_AVX512_KERNEL 1
#include <immintrin.h>

// SLEEF's eight-lane AVX-512 functions of at most 3.5 ULP error. Its header
// declares them only when the whole file is built for AVX-512, which this one is not.
#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f")
extern "C" {
__m512d Sleef_acosd8_u35avx512f(__m512d);
__m512d Sleef_atan2d8_u35avx512f(__m512d, __m512d);
}
#pragma GCC pop_options
#endif

namespace orvane::engine::detail {

#if defined(ORVANE_AVX512_KERNEL)

bool HaveAvx512TileKernel() {
  static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                           __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return have;
}

// Everything from here to the end of the region is built for AVX-512; nothing in it
// runs unless HaveAvx512TileKernel() said so. GCC 12 warns about the intrinsics'
// own "undefined" pass-through registers (its bug 105593): silenced here only.
#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512vl")
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace {

using sampler_math::kPi;
using sampler_math::kTau;

// v rounded to the nearest whole number, halves to even, and whether v lies further
// than the margin from every half-way point (false for a value that is not a number).
inline __m512d RoundChecked(__m512d v, __mmask8& near) {
  const __m512d whole = _mm512_roundscale_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m512d distance = _mm512_abs_pd(_mm512_sub_pd(v, whole));
  near |= _mm512_cmp_pd_mask(distance, _mm512_set1_pd(0.5 - kRoundingMargin), _CMP_NLE_UQ);
  return whole;
}

// Side faces: whether the row bounds decided every lane's row, and how (the
// expected row k and the lanes that took the row above it or below it), which
// Interval turns into the rows' intervals of cosines for a span's test.
struct Decision {
  int k = 0;
  __mmask8 above = 0, below = 0;
  bool decided = false;
};

// The source rows of eight samples from their cosines alone, where the cosines
// decide them: row k holds the cosines in (cos((k + 1) π / H), cos(k π / H)], so a
// cosine further than kBoundMargin inside that interval takes row k whatever arc
// function computed its angle (see rowBounds). Tries the expected row and its two
// neighbours; false when some lane lies in none of them or near a bound. Where
// `decision` is set, also how the bounds decided.
inline bool RowsFromBounds(const TileConstants& c, __m512d cosine, RowTrack& track, __m512d& rows,
                           Decision* decision = nullptr) {
  int k = track.Expected();
  if (k < 0) return false;
  const int maxRow = static_cast<int>(c.maxRow);
  k = k > maxRow ? maxRow : k;
  const double* bound = c.rowBounds;  // bound[j] = cos(j π / H), j from −1 to H + 1
  const double margin = kBoundMargin;
  const __m512d skewed = _mm512_add_pd(cosine, _mm512_set1_pd(c.skew * (kBoundMargin / kRoundingMargin)));
  const auto inside = [&](int row) {
    return _mm512_cmp_pd_mask(skewed, _mm512_set1_pd(bound[row + 1] + margin), _CMP_GT_OQ) &
           _mm512_cmp_pd_mask(skewed, _mm512_set1_pd(bound[row] - margin), _CMP_LT_OQ);
  };
  const __mmask8 here = inside(k), above = inside(k - 1), below = inside(k + 1);
  if (static_cast<__mmask8>(here | above | below) != 0xFF) return false;
  const __m512d base = _mm512_set1_pd(k);
  rows = _mm512_mask_blend_pd(below, _mm512_mask_blend_pd(above, base, _mm512_set1_pd(k - 1)), _mm512_set1_pd(k + 1));
  if (decision) {
    decision->k = k;
    decision->above = above;
    decision->below = below;
  }
  return true;
}

// Bound j of the row that `d` decided for each lane: bound[row + j] (row j holds
// (bound[j + 1], bound[j]]), plus `margin`.
inline __m512d LaneBound(const TileConstants& c, const Decision& d, int j, double margin) {
  const int last = static_cast<int>(c.sourceHeight) + 1;  // the table ends at index H + 1
  const auto at = [&](int i) { return _mm512_set1_pd(c.rowBounds[i < last ? i : last] + margin); };
  return _mm512_mask_blend_pd(d.below, _mm512_mask_blend_pd(d.above, at(d.k + j), at(d.k + j - 1)), at(d.k + j + 1));
}

// The cosines of each lane's row as `d` decided it, moved on by `next` rows (0 or
// 1), less the margin at both ends.
inline void Interval(const TileConstants& c, const Decision& d, int next, __m512d& low, __m512d& high) {
  low = LaneBound(c, d, next + 1, kBoundMargin);
  high = LaneBound(c, d, next, -kBoundMargin);
}

// Up and down faces: each lane's candidate column (the last row's, where the column
// bounds mostly show it to hold) and the boundaries of its wedge, lane by lane: the
// first (xj, yj) = B_j and the second (xk, yk) = B_(j + 1).
struct Wedges {
  __m256i columns;
  __m512d xj, yj, xk, yk;
  bool known = false;  // whether the candidates came from some row yet

  // Written out: an implicit constructor would be built without the region's target.
  Wedges()
      : columns(_mm256_setzero_si256()),
        xj(_mm512_setzero_pd()),
        yj(_mm512_setzero_pd()),
        xk(_mm512_setzero_pd()),
        yk(_mm512_setzero_pd()) {}

  // The candidates of the lanes in `lanes` become those of `candidates`, and the
  // wedges are read again from the column bounds: eight loads of a column's four
  // doubles and a transposition cost less than four gathers.
  void Take(const TileConstants& c, __mmask8 lanes, __m256i candidates) {
    columns = _mm256_mask_mov_epi32(columns, lanes, candidates);
    alignas(32) std::int32_t j[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(j), columns);
    const double* bounds = c.columnBounds;
    const auto pair = [&](int lane) {  // lanes `lane` and `lane + 1`: (xj, yj, xk, yk) each
      return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(bounds + 4 * j[lane])),
                                _mm256_loadu_pd(bounds + 4 * j[lane + 1]), 1);
    };
    const __m512d q01 = pair(0), q23 = pair(2), q45 = pair(4), q67 = pair(6);
    // Lanes 0 to 3: the first doubles of each pair of a 128-bit part, then the
    // second, (x_0, x_2, X_0, X_2, x_1, x_3, X_1, X_3) with X the second boundary's.
    const __m512d x03 = _mm512_unpacklo_pd(q01, q23), y03 = _mm512_unpackhi_pd(q01, q23);
    const __m512d x47 = _mm512_unpacklo_pd(q45, q67), y47 = _mm512_unpackhi_pd(q45, q67);
    const __m512i first = _mm512_setr_epi64(0, 4, 1, 5, 8, 12, 9, 13),
                  second = _mm512_setr_epi64(2, 6, 3, 7, 10, 14, 11, 15);
    xj = _mm512_permutex2var_pd(x03, first, x47);
    yj = _mm512_permutex2var_pd(y03, first, y47);
    xk = _mm512_permutex2var_pd(x03, second, x47);
    yk = _mm512_permutex2var_pd(y03, second, y47);
    known = true;
  }

  // The lanes whose directions P = (vX, vY) lie further than kBoundMargin in angle
  // inside the wedges of their candidate columns (see columnBounds): both cross
  // products B_j × P and P × B_(j + 1) above kBoundMargin × (|vX| + |vY|). Also, as
  // `beyond`, the lanes whose second products are not: past or near B_(j + 1).
  __mmask8 Inside(const TileConstants& c, __m512d vX, __m512d vY, __mmask8& beyond) const {
    const __m512d size = _mm512_add_pd(_mm512_abs_pd(vX), _mm512_abs_pd(vY));
    const __m512d margin = _mm512_mul_pd(size, _mm512_set1_pd(kBoundMargin));
    const __m512d skew = _mm512_mul_pd(size, _mm512_set1_pd(c.skew * (kBoundMargin / kRoundingMargin)));
    const __m512d after = _mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(xj, vY), _mm512_mul_pd(yj, vX)), skew);
    const __m512d before = _mm512_sub_pd(_mm512_sub_pd(_mm512_mul_pd(vX, yk), _mm512_mul_pd(vY, xk)), skew);
    const __mmask8 second = _mm512_cmp_pd_mask(before, margin, _CMP_GT_OQ);
    beyond = ~second;
    return _mm512_cmp_pd_mask(after, margin, _CMP_GT_OQ) & second;
  }

  // The lanes in `lanes` take the neighbouring column on the side their directions
  // left by, the next one where `beyond`, else the one before, kept within the
  // source: a candidate like any other, taken only where Inside says so.
  void Step(const TileConstants& c, __mmask8 lanes, __mmask8 beyond) {
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i next = _mm256_mask_add_epi32(_mm256_sub_epi32(columns, one), beyond, columns, one);
    const __m256i last = _mm256_set1_epi32(static_cast<int>(c.maxColumn));
    Take(c, lanes, _mm256_min_epi32(_mm256_max_epi32(next, _mm256_setzero_si256()), last));
  }

  // The lanes whose candidates hold for the directions (vX, vY): the last row's
  // columns, and for the lanes that fail, their neighbouring ones. None before the
  // candidates are known.
  __mmask8 Decide(const TileConstants& c, __m512d vX, __m512d vY) {
    if (!known) return 0;
    __mmask8 beyond;
    __mmask8 inside = Inside(c, vX, vY, beyond);
    if (inside != 0xFF) {  // mostly a lane moved on to the neighbouring column: try that
      Step(c, static_cast<__mmask8>(~inside), beyond);
      inside = Inside(c, vX, vY, beyond);
    }
    return inside;
  }
};

// Up and down faces: the source columns of the tile's eight directions (vX, vY):
// where `wedges` decides them, its candidates; elsewhere the arctangent's, which
// become the candidates, and those of its lanes near a half-way point join `near`.
inline __m512d UpDownColumns(const TileConstants& c, __m512d vX, __m512d vY, Wedges& wedges, __mmask8& near) {
  const __m512d zero = _mm512_setzero_pd();
  const __mmask8 inside = wedges.Decide(c, vX, vY);
  __m512d sx = _mm512_cvtepi32_pd(wedges.columns);
  if (inside != 0xFF) {  // a column moved further, or near a boundary: the arctangent
    const __m512d tau = _mm512_set1_pd(kTau);
    const __m512d p = _mm512_add_pd(Sleef_atan2d8_u35avx512f(vY, vX), _mm512_set1_pd(c.t));
    // The remainders' shortcut (SamplerMath.h) for 0 <= p < tau; anything else,
    // and every sum near the seam, lies near a half-way point of the column and
    // takes the exact route.
    __mmask8 nearColumn = ~(_mm512_cmp_pd_mask(p, zero, _CMP_GE_OQ) & _mm512_cmp_pd_mask(p, tau, _CMP_LT_OQ));
    const __m512d q = _mm512_add_pd(p, tau);
    const __m512d u = _mm512_maskz_sub_pd(_mm512_cmp_pd_mask(q, _mm512_set1_pd(2.0 * kTau), _CMP_LT_OQ), q, tau);
    const __m512d fx =
        _mm512_sub_pd(_mm512_mul_pd(u, _mm512_set1_pd(c.sourceWidth / kPi * 0.5)), _mm512_set1_pd(0.5 - c.skew));
    const __m512d columns =
        _mm512_min_pd(_mm512_max_pd(RoundChecked(fx, nearColumn), zero), _mm512_set1_pd(c.maxColumn));
    // The lanes the wedges decided keep their candidates, whatever the arctangent
    // gave: only the others may be near a half-way point.
    near |= nearColumn & ~inside;
    sx = _mm512_mask_blend_pd(inside, columns, sx);
    // The rounded column, whole and within the source, is the next rows' candidate.
    if (c.columnBounds) wedges.Take(c, ~inside, _mm512_cvttpd_epi32(columns));
  }
  return sx;
}

// The offsets of the lanes in `near` again, the plain routine's way; the first
// lane's row joins the track.
template <FaceOrientation O>
inline __m256i WithExactLanes(const TileConstants& c, const TileColumns& k, __mmask8 near, __m512d offset,
                              __m512d cosine, __m512d vX, __m512d vY, __m512d sy, RowTrack& track) {
  alignas(64) double lanes[8], cosines[8], xs[8], ys[8];
  _mm512_store_pd(lanes, offset);
  _mm512_store_pd(cosines, cosine);
  _mm512_store_pd(xs, vX);
  _mm512_store_pd(ys, vY);
  for (int j = 0; j < 8; ++j)
    if (near >> j & 1) lanes[j] = ExactOffset<O>(c, cosines[j], xs[j], ys[j], k.column[j]);
  alignas(64) double rows[8];
  _mm512_store_pd(rows, sy);
  track.Add(near & 1 ? RowOfOffset(lanes[0], c.sourceWidth) : static_cast<int>(rows[0]));
  return _mm512_cvttpd_epi32(_mm512_load_pd(lanes));
}

// Byte offsets of the tile's eight samples of the row at b. On the up and down faces
// `wedges` gives the columns of the lanes whose directions it decides (where the
// column bounds exist); the others take the arctangent and become its candidates.
template <FaceOrientation O>
inline __m256i Offsets(const TileConstants& c, const TileColumns& k, double b, RowTrack& track, Wedges& wedges) {
  const Direction row = DirectionOf<O>(0.0, b);  // the components that depend on b alone
  const __m512d vZ = _mm512_set1_pd(row.z);
  __m512d squares, vX, vY;
  if constexpr (IsSide(O)) {
    squares = _mm512_load_pd(k.squares);
    vX = vY = _mm512_setzero_pd();
  } else {
    // Up: (−b, −a, 1); down: (b, −a, −1).
    vX = _mm512_set1_pd(row.x);
    // Negation flips the sign bit (AVX-512F has no floating-point xor).
    vY = _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(_mm512_load_pd(k.a)),
                                              _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ull))));
    squares = _mm512_add_pd(_mm512_mul_pd(vX, vX), _mm512_mul_pd(vY, vY));
  }
  const __m512d cosine = _mm512_div_pd(vZ, _mm512_sqrt_pd(_mm512_add_pd(squares, _mm512_mul_pd(vZ, vZ))));

  __mmask8 near = 0;
  const __m512d zero = _mm512_setzero_pd();
  __m512d sy;
  if (!RowsFromBounds(c, cosine, track, sy)) {
    const __m512d theta = Sleef_acosd8_u35avx512f(cosine);
    // Within the margin the steps need not be the plain routine's: one product by
    // sourceHeight / pi stands for the product and the quotient (a few units in the
    // last place apart).
    const __m512d fy =
        _mm512_sub_pd(_mm512_mul_pd(theta, _mm512_set1_pd(c.sourceHeight / kPi)), _mm512_set1_pd(0.5 - c.skew));
    sy = _mm512_min_pd(_mm512_max_pd(RoundChecked(fy, near), zero), _mm512_set1_pd(c.maxRow));
  }
  __m512d sx;
  if constexpr (IsSide(O)) {
    sx = _mm512_load_pd(k.column);
  } else {
    sx = UpDownColumns(c, vX, vY, wedges, near);
  }
  __m512d offset =
      _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(sy, _mm512_set1_pd(c.sourceWidth)), sx), _mm512_set1_pd(4.0));
  if (near) [[unlikely]]
    return WithExactLanes<O>(c, k, near, offset, cosine, vX, vY, sy, track);
  track.Add(static_cast<int>(_mm512_cvtsd_f64(sy)));
  return _mm512_cvttpd_epi32(offset);
}

// Side faces: the cosines of the tile's eight samples of the row at b, as the plain
// routine computes them.
template <FaceOrientation O>
inline __m512d SideCosines(const TileColumns& k, double b) {
  const __m512d vZ = _mm512_set1_pd(DirectionOf<O>(0.0, b).z);
  return _mm512_div_pd(vZ, _mm512_sqrt_pd(_mm512_add_pd(_mm512_load_pd(k.squares), _mm512_mul_pd(vZ, vZ))));
}

// Side faces: byte offsets of the tile's eight samples of the row at b, their
// cosines, and whether and how the row bounds decided their rows.
template <FaceOrientation O>
inline __m256i SideOffsets(const TileConstants& c, const TileColumns& k, double b, RowTrack& track, __m512d& cosine,
                           Decision& decision) {
  cosine = SideCosines<O>(k, b);
  __mmask8 near = 0;
  __m512d sy;
  decision.decided = RowsFromBounds(c, cosine, track, sy, &decision);
  if (!decision.decided) {
    const __m512d theta = Sleef_acosd8_u35avx512f(cosine);
    // As in Offsets: one product by sourceHeight / pi stands for the product and
    // the quotient.
    const __m512d fy =
        _mm512_sub_pd(_mm512_mul_pd(theta, _mm512_set1_pd(c.sourceHeight / kPi)), _mm512_set1_pd(0.5 - c.skew));
    sy = _mm512_min_pd(_mm512_max_pd(RoundChecked(fy, near), _mm512_setzero_pd()), _mm512_set1_pd(c.maxRow));
  }
  __m512d offset = _mm512_mul_pd(
      _mm512_add_pd(_mm512_mul_pd(sy, _mm512_set1_pd(c.sourceWidth)), _mm512_load_pd(k.column)), _mm512_set1_pd(4.0));
  int first = static_cast<int>(_mm512_cvtsd_f64(sy));  // the first lane's row, for the next row's expectation
  if (near) [[unlikely]] {
    alignas(64) double lanes[8], cosines[8];
    _mm512_store_pd(lanes, offset);
    _mm512_store_pd(cosines, cosine);
    for (int j = 0; j < 8; ++j)
      if (near >> j & 1) lanes[j] = ExactOffset<O>(c, cosines[j], 0.0, 0.0, k.column[j]);
    offset = _mm512_load_pd(lanes);
    if (near & 1) first = RowOfOffset(lanes[0], c.sourceWidth);
  }
  track.Add(first);
  return _mm512_cvttpd_epi32(offset);
}

// Side faces: the cosines of the tile's eight samples in rows `rows`, one row each,
// as the plain routine computes them (as SideCosines does).
inline __m512d CosinesAt(const TileConstants& c, const TileColumns& k, __m512d rows) {
  const __m512d b =
      _mm512_sub_pd(_mm512_div_pd(_mm512_mul_pd(_mm512_add_pd(rows, _mm512_set1_pd(0.5)), _mm512_set1_pd(2.0)),
                                  _mm512_set1_pd(c.sampleHeight)),
                    _mm512_set1_pd(1.0));
  // vZ = −b on every side face; negation flips the sign bit.
  const __m512d vZ = _mm512_castsi512_pd(
      _mm512_xor_si512(_mm512_castpd_si512(b), _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ull))));
  return _mm512_div_pd(vZ, _mm512_sqrt_pd(_mm512_add_pd(_mm512_load_pd(k.squares), _mm512_mul_pd(vZ, vZ))));
}

// Side faces: about the first row at which each lane's exact cosine falls to
// `boundary` or below (as in the AVX2 kernel). Only a prediction: the spans' tests
// decide.
inline __m512d RowsReaching(const TileConstants& c, const TileColumns& k, __m512d boundary) {
  const __m512d ratio =
      _mm512_div_pd(_mm512_load_pd(k.squares), _mm512_sub_pd(_mm512_set1_pd(1.0), _mm512_mul_pd(boundary, boundary)));
  const __m512d b = _mm512_mul_pd(_mm512_sub_pd(_mm512_setzero_pd(), boundary), _mm512_sqrt_pd(ratio));
  const __m512d y = _mm512_sub_pd(
      _mm512_mul_pd(_mm512_add_pd(b, _mm512_set1_pd(1.0)), _mm512_set1_pd(c.sampleHeight * 0.5)), _mm512_set1_pd(0.5));
  return _mm512_add_pd(_mm512_roundscale_pd(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC),
                       _mm512_set1_pd(1.0 + c.spanShift));
}

// Whether every lane's cosine, moved by the test skew, lies inside (low, high).
inline bool Inside(const TileConstants& c, __m512d cosine, __m512d low, __m512d high) {
  const __m512d skewed = _mm512_add_pd(cosine, _mm512_set1_pd(c.skew * (kBoundMargin / kRoundingMargin)));
  return (_mm512_cmp_pd_mask(skewed, low, _CMP_GT_OQ) & _mm512_cmp_pd_mask(skewed, high, _CMP_LT_OQ)) == 0xFF;
}

// Side faces: a span of rows after a computed row, their offsets taken without
// their cosines: lane j takes `before` in rows below switchRow[j], `after` from it on.
struct Span {
  std::int32_t rows = 0;  // 0: no span
  __m256i before, after, switchRow;
};

// Side faces, after row y of offsets `offsets`, whose every lane the row bounds
// decided or not (`decision`): the span that follows it, tested as in the AVX2
// kernel's SpanAfter.
inline Span SpanAfter(const TileConstants& c, const TileColumns& k, std::int32_t y, __m256i offsets,
                      const Decision& decision, SpanChooser& chooser) {
  Span span;
  if (!decision.decided) return span;
  const __m512d first = RowsReaching(c, k, LaneBound(c, decision, 1, 0.0));
  const __m512d second = RowsReaching(c, k, LaneBound(c, decision, 2, 0.0));
  const SpanChooser::Choice choice =
      chooser.Choose(y, _mm512_reduce_min_pd(first), _mm512_reduce_max_pd(first), _mm512_reduce_min_pd(second), c.rows);
  if (choice.end < 0) return span;
  const __m512d end = _mm512_set1_pd(choice.end);
  __m512d low, high;
  Interval(c, decision, 0, low, high);
  bool inside;
  if (choice.changes) {
    __m512d nextLow, nextHigh;
    Interval(c, decision, 1, nextLow, nextHigh);
    inside = Inside(c, CosinesAt(c, k, _mm512_sub_pd(first, _mm512_set1_pd(1.0))), low, high) &&
             Inside(c, CosinesAt(c, k, first), nextLow, nextHigh) && Inside(c, CosinesAt(c, k, end), nextLow, nextHigh);
  } else {
    inside = Inside(c, CosinesAt(c, k, end), low, high);
  }
  if (!inside) {
    chooser.Failed();
    return span;
  }
  span.rows = choice.end - y;
  span.before = offsets;
  if (choice.changes) {
    span.after = _mm256_add_epi32(offsets, _mm256_set1_epi32(static_cast<int>(c.sourceWidth) * 4));
    span.switchRow = _mm512_cvttpd_epi32(first);
  } else {
    span.after = offsets;
    span.switchRow = _mm256_set1_epi32(INT32_MAX);
  }
  return span;
}

// Takes a tile's pixels row by row into target, the offsets of row y from
// rowOffsets(y). A row's pixels lie in another source row than the last row's,
// mostly one that is not in any cache (a source row apart, farther than the
// hardware prefetcher looks): the offsets are asked for kAhead rows early, and
// rowOffsets prefetches their lines. Neighbouring rows mostly take the same source
// pixels (always on a supersampled grid): only lanes whose offset changed load again.
template <typename RowOffsets>
inline void TakePixels(const TileConstants& c, std::int32_t n, std::uint8_t* target, std::ptrdiff_t stride,
                       RowOffsets& rowOffsets) {
  const __mmask8 stored = n >= kTileColumns ? __mmask8(0xFF) : __mmask8((1u << n) - 1u);
  constexpr std::int32_t kAhead = 16;
  __m256i ahead[kAhead];
  for (std::int32_t y = 0; y < kAhead && y < c.rows; ++y) ahead[y] = rowOffsets(y);
  __m256i offsets = _mm256_set1_epi32(-1);
  __m256i pixels = _mm256_setzero_si256();
  for (std::int32_t y = 0; y < c.rows; ++y) {
    const __m256i next = ahead[y % kAhead];
    if (y + kAhead < c.rows) ahead[y % kAhead] = rowOffsets(y + kAhead);
    const __mmask8 changed = _mm256_mask_cmpneq_epi32_mask(stored, next, offsets);
    if (changed)
      pixels = _mm256_or_si256(_mm256_mmask_i32gather_epi32(pixels, changed, next, c.source, 1),
                               _mm256_set1_epi32(static_cast<int>(c.alpha)));
    offsets = next;
    std::uint8_t* row = target + y * stride;
    if (stored == 0xFF)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), pixels);
    else
      _mm256_mask_storeu_epi32(row, stored, pixels);
  }
}

// Side faces whose rows run long (SpansPay): as Tile, but the rows of a span
// (SpanAfter) take their pixels without their cosines.
template <FaceOrientation O>
void SideTile(const TileConstants& c, std::int32_t x0, std::int32_t n, std::uint8_t* target, std::ptrdiff_t stride) {
  TileColumns k;
  FillTileColumns<O>(c, x0, n, k);
  RowTrack track;
  SpanChooser chooser;
  Span span;
  std::int32_t spanRows = 0;  // rows of the span in progress still to go
  __m256i lastAhead = _mm256_set1_epi32(-1);
  const auto rowOffsets = [&](std::int32_t y) {
    if (spanRows > 0) {
      --spanRows;
      const __mmask8 later = _mm256_cmpgt_epi32_mask(_mm256_set1_epi32(y + 1), span.switchRow);
      return lastAhead = _mm256_mask_blend_epi32(later, span.before, span.after);
    }
    __m512d cosine;
    Decision decision;
    const __m256i offsets = SideOffsets<O>(c, k, ((y + 0.5) * 2) / c.sampleHeight - 1, track, cosine, decision);
    const bool same = _mm256_cmpneq_epi32_mask(offsets, lastAhead) == 0;
    lastAhead = offsets;
    chooser.Computed(!same);
    if (chooser.Worth()) {
      span = SpanAfter(c, k, y, offsets, decision, chooser);
      spanRows = span.rows;
      if (spanRows > 0) {
        alignas(32) std::int32_t switches[8], after[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(switches), span.switchRow);
        _mm256_store_si256(reinterpret_cast<__m256i*>(after), span.after);
        const std::int32_t kept = switches[0] - (y + 1);
        track.Extend(spanRows, kept < spanRows ? kept : spanRows);
        // The lines of the rows that the lanes change to.
        _mm_prefetch(reinterpret_cast<const char*>(c.source + after[0]), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(c.source + after[n - 1]), _MM_HINT_T0);
      }
    }
    if (same) return offsets;
    // The lanes take neighbouring pixels of one row: the first and last lanes cover
    // their lines.
    alignas(32) std::int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), offsets);
    _mm_prefetch(reinterpret_cast<const char*>(c.source + lanes[0]), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(c.source + lanes[n - 1]), _MM_HINT_T0);
    return offsets;
  };
  TakePixels(c, n, target, stride, rowOffsets);
}

template <FaceOrientation O>
void Tile(const TileConstants& c, std::int32_t x0, std::int32_t n, std::uint8_t* target, std::ptrdiff_t stride) {
  TileColumns k;
  FillTileColumns<O>(c, x0, n, k);
  RowTrack track;
  Wedges wedges;  // up and down faces only
  __m256i lastAhead = _mm256_set1_epi32(-1);
  const auto rowOffsets = [&](std::int32_t y) {
    const __m256i offsets = Offsets<O>(c, k, ((y + 0.5) * 2) / c.sampleHeight - 1, track, wedges);
    // The same pixels as the row before (mostly, on a supersampled grid): in cache.
    const bool same = _mm256_cmpneq_epi32_mask(offsets, lastAhead) == 0;
    lastAhead = offsets;
    if (same) return offsets;
    alignas(32) std::int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), offsets);
    // A side face's lanes take neighbouring pixels of one row: its first and last
    // lanes cover their lines. An up or down face's may lie anywhere.
    if constexpr (IsSide(O)) {
      _mm_prefetch(reinterpret_cast<const char*>(c.source + lanes[0]), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(c.source + lanes[n - 1]), _MM_HINT_T0);
    } else {
      for (int j = 0; j < n; ++j) _mm_prefetch(reinterpret_cast<const char*>(c.source + lanes[j]), _MM_HINT_T0);
    }
    return offsets;
  };
  TakePixels(c, n, target, stride, rowOffsets);
}

}  // namespace

void SampleTileAvx512(FaceOrientation o, const TileConstants& c, std::int32_t x0, std::int32_t n, std::uint8_t* target,
                      std::ptrdiff_t stride) {
  WithOrientation(o, [&]<FaceOrientation O>() {
    if constexpr (IsSide(O) && O != FaceOrientation::Unknown) {
      if (SpansPay(c))
        SideTile<O>(c, x0, n, target, stride);
      else
        Tile<O>(c, x0, n, target, stride);
    } else if constexpr (O != FaceOrientation::Unknown) {
      Tile<O>(c, x0, n, target, stride);
    }
  });
}

#pragma GCC diagnostic pop
#pragma GCC pop_options

#else

bool HaveAvx512TileKernel() { return false; }
void SampleTileAvx512(FaceOrientation, const TileConstants&, std::int32_t, std::int32_t, std::uint8_t*,
                      std::ptrdiff_t) {}

#endif

}  // namespace orvane::engine::detail
