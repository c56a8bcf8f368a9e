#pragma once

// The sampler's arithmetic, for one double or for a pack of two (SSE2, lane by lane).
// Every function here equals its plain form bit for bit (tested against
// std::nearbyint, std::fmod and the clamp of the integer routine): IEEE double, the
// default rounding mode, no contraction. A pack operation rounds each lane exactly
// as the scalar operation would.

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane::engine::sampler_math {

// The double nearest pi, and twice it.
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTau = 6.283185307179586;
inline constexpr double kTwo52 = 4503599627370496.0;

// v rounded to the nearest whole number, halves to the even neighbour; the sign of
// v is kept (-0.5 gives -0). Equal to std::nearbyint in the default rounding mode:
// below 2^52 adding 2^52 leaves no fraction bits, so the addition itself rounds
// (to nearest, ties to even) and the subtraction is exact.
inline double RoundHalfEven(double v) {
  const double magnitude = std::fabs(v);
  if (!(magnitude < kTwo52)) return v;  // already whole, infinite or not a number
  return std::copysign((magnitude + kTwo52) - kTwo52, v);
}

// A whole double as a 32-bit integer. Not a number counts as lying below every
// range (the smallest integer); values beyond the range saturate.
inline std::int32_t ToInt32(double whole) {
  if (whole >= -2147483648.0 && whole < 2147483648.0) return static_cast<std::int32_t>(whole);
  if (whole >= 2147483648.0) return INT32_MAX;
  return INT32_MIN;
}

// Clamp(ToInt32(whole), 0, max) for 0 <= max < 2^31, staying in double: not a
// number and everything below 0 give 0, everything above max gives max.
inline double ClampIndex(double whole, double max) {
  if (!(whole >= 0.0)) return 0.0;
  return whole > max ? max : whole;
}

// ((p rem tau) + tau) rem tau, with rem the exact floating-point remainder (fmod).
// For 0 <= p < tau (where the sampler's sums lie) the first remainder is p itself,
// q = p + tau lies in [tau, 2 tau], and q rem tau is q - tau, exact by Sterbenz's
// lemma, or 0 when q rounded up to 2 tau. Anything else takes std::fmod.
inline bool TurnsFast(double p) { return p >= 0.0 && p < kTau; }
inline double TurnedLongitude(double p) {
  if (TurnsFast(p)) {
    const double q = p + kTau;
    return q < 2.0 * kTau ? q - kTau : 0.0;
  }
  return std::fmod(std::fmod(p, kTau) + kTau, kTau);
}

inline double Sqrt(double v) { return std::sqrt(v); }

#if defined(__SSE2__)

// Two doubles, each operated on as the scalar double would be.
struct Pack2 {
  __m128d v;
  Pack2(double d) : v(_mm_set1_pd(d)) {}  // NOLINT: a constant in every lane
  explicit Pack2(__m128d x) : v(x) {}
  static Pack2 Load(const double* p) { return Pack2(_mm_loadu_pd(p)); }
  static Pack2 Of(double first, double second) { return Pack2(_mm_set_pd(second, first)); }
  void Store(double* p) const { _mm_storeu_pd(p, v); }
};

inline Pack2 operator+(Pack2 a, Pack2 b) { return Pack2(_mm_add_pd(a.v, b.v)); }
inline Pack2 operator-(Pack2 a, Pack2 b) { return Pack2(_mm_sub_pd(a.v, b.v)); }
inline Pack2 operator*(Pack2 a, Pack2 b) { return Pack2(_mm_mul_pd(a.v, b.v)); }
inline Pack2 operator/(Pack2 a, Pack2 b) { return Pack2(_mm_div_pd(a.v, b.v)); }
inline Pack2 operator-(Pack2 a) { return Pack2(_mm_xor_pd(a.v, _mm_set1_pd(-0.0))); }
inline Pack2 Sqrt(Pack2 a) { return Pack2(_mm_sqrt_pd(a.v)); }

inline Pack2 RoundHalfEven(Pack2 v) {
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d magnitude = _mm_andnot_pd(sign, v.v);
  const __m128d small = _mm_cmplt_pd(magnitude, _mm_set1_pd(kTwo52));
  const __m128d c = _mm_set1_pd(kTwo52);
  const __m128d rounded = _mm_or_pd(_mm_sub_pd(_mm_add_pd(magnitude, c), c), _mm_and_pd(sign, v.v));
  return Pack2(_mm_or_pd(_mm_and_pd(small, rounded), _mm_andnot_pd(small, v.v)));
}

inline Pack2 ClampIndex(Pack2 whole, double max) {
  // maxpd returns its second operand when the first is not a number: 0.
  return Pack2(_mm_min_pd(_mm_max_pd(whole.v, _mm_setzero_pd()), _mm_set1_pd(max)));
}

inline Pack2 TurnedLongitude(Pack2 p) {
  const __m128d tau = _mm_set1_pd(kTau);
  const __m128d fast = _mm_and_pd(_mm_cmpge_pd(p.v, _mm_setzero_pd()), _mm_cmplt_pd(p.v, tau));
  const __m128d q = _mm_add_pd(p.v, tau);
  const __m128d below = _mm_cmplt_pd(q, _mm_set1_pd(2.0 * kTau));
  const __m128d u = _mm_and_pd(below, _mm_sub_pd(q, tau));
  if (_mm_movemask_pd(fast) == 0x3) return Pack2(u);
  alignas(16) double lanes[2];
  p.Store(lanes);
  return Pack2::Of(TurnedLongitude(lanes[0]), TurnedLongitude(lanes[1]));
}

#endif

}  // namespace orvane::engine::sampler_math
