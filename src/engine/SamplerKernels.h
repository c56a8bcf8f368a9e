#pragma once

// The sampler's vectorised kernels, kept apart from Sampler.cpp because they are
// built for instruction sets beyond the baseline and chosen at run time: one file
// per instruction set (SamplerAvx512.cpp, SamplerAvx2.cpp), sharing the scalar
// pieces of SamplerTileCommon.h.
//
// Exactness. A kernel computes each sample's cosine of the polar angle exactly as
// the plain formula does (the same IEEE operations in the same order, lane by lane),
// then takes the arc functions from a vector library whose results lie within a few
// units in the last place of the true values (SLEEF's 3.5-ULP functions for its instruction set). The standard
// library's functions lie within a unit or two of the true values as well, so the
// two differ by far less than 1e-14 radians, which moves a pixel coordinate (at most
// 2^24 pixels of source) by less than 1e-7 pixels, rounding of the steps after it
// included. A coordinate that lies further than kRoundingMargin from every half-way
// point therefore rounds to the same pixel whichever arc function computed it: the
// kernel accepts that pixel. A coordinate inside the margin (about two samples in a
// million) is computed again with the standard library's functions, as the plain
// routine does. Every byte is thus the plain routine's.

#include <cstddef>
#include <cstdint>

#include "engine/Face.h"

namespace orvane::engine::detail {

// Half-way distance, in source pixels, within which the kernel defers to the
// standard library's arc functions.
inline constexpr double kRoundingMargin = 0x1p-20;

// Rows from cosines. Mostly the kernel needs no arc function for the row at all: a
// source row k holds the polar angles [k π / H, (k + 1) π / H), that is the cosines
// (cos((k + 1) π / H), cos(k π / H)]. The cosine of each sample is computed exactly as
// the plain routine computes it; a cosine further than kBoundMargin inside its row's
// interval takes that row in the plain routine too. Why: an angle moves at least as
// far as its cosine (|d acos / dc| >= 1), and the plain routine's row coordinate
// differs from the true one by at most a few units in the last place of the angle
// and of the coordinate (the standard library's arccosine is within one or two, each
// step of the coordinate's rounding one more), about 4e-15 in angle once the bounds'
// own error (a cosine within one unit, an angle within one) is added: the margin is
// two hundred times that. Cosines near a bound take the route of the arc functions.
//
// Spans. On a side face a lane's column is fixed and its cosine c(b) = vZ / sqrt(s +
// vZ²), with s = vX² + vY² >= 1 fixed and vZ = −b, falls strictly as b grows: its
// derivative is −s / (s + b²)^(3/2). The face coordinate b of row y, ((y + 0.5) × 2) /
// H − 1, is formed by rounded steps that never decrease, so the exact cosines c(b_y)
// of a lane do not increase down the face. The cosine that the plain routine computes
// for row y (four rounded steps) lies within three units in the last place, below
// 1e-15, of c(b_y). Where a lane's computed cosines at rows y_a < y_b both lie more
// than kBoundMargin inside the interval of row k, the exact cosines at y_a and y_b
// lie more than kBoundMargin − 1e-15 inside it, hence so does every exact cosine
// between them, and every computed one between lies more than kBoundMargin − 2e-15
// inside: far more than the 4e-15 that the row needs (above). Every row from y_a to
// y_b thus takes row k in the plain routine, and the lane's pixel, its column being
// fixed. A kernel writes a span of rows without computing their cosines where it
// finds this for every lane of its tile on one or two such stretches: from the
// computed row y_a to the span's last row, or from y_a to the row before the lane's
// change t − 1 in row k and from t to the span's last row in row k + 1 (four cosines
// of the lane tested, each inside its row's interval by more than the margin). The
// rows and the changes it tests are only predictions (SpanChooser): the tests
// decide, and a span that fails them is not taken.
inline constexpr double kBoundMargin = 0x1p-40;
// Columns from directions, on the up and down faces with the fixed turn of pi: the
// source column j holds the longitudes λ in [−π + 2πj / W, −π + 2π(j + 1) / W], the
// wedge between the boundary directions B_j = (cos, sin) of those angles. A
// direction P = (vX, vY) whose cross products with both boundaries, B_j × P and
// P × B_(j + 1), exceed kBoundMargin × (|vX| + |vY|) (at least kBoundMargin × |P|)
// lies further than kBoundMargin in angle inside the wedge, and takes column j in
// the plain routine too. Why: the cross products are computed within 2^-52 ×
// (|vX| + |vY|) and the boundaries' directions within 2e-15 in angle (their angles
// j × tau / W within two roundings, cosine and sine within one unit); the plain
// routine's longitude (arctangent within two units, the turn, the remainders'
// rounding) and the steps of its column coordinate add about 5e-15 in angle: the
// margin is a hundred times the sum. Directions near a boundary take the route of
// the arc functions.
//
// Sources up to this many pixels a side keep the kernel's error below the margin.
inline constexpr double kKernelSourceLimit = 16777216.0;

// What stays the same over all tiles of one face. The source holds every index
// that a sample can form (sizes whole, at least 1, at most kKernelSourceLimit).
struct TileConstants {
  const std::uint8_t* source = nullptr;
  double sampleWidth = 0;
  double sampleHeight = 0;
  double sourceWidth = 0;
  double sourceHeight = 0;
  double maxColumn = 0;  // sourceWidth - 1
  double maxRow = 0;     // sourceHeight - 1
  double t = 0;          // the turn in radians
  std::int32_t rows = 0;
  double skew = 0;          // tests only: added to the approximate coordinates and bounds tests
  double spanShift = 0;     // tests only: rows added to every predicted change of row of a span
  std::uint32_t alpha = 0;  // or-ed into every sampled pixel: 0xFF000000 makes it opaque
  // cos(j π / sourceHeight) at index j for j from 0 to sourceHeight, with index −1
  // holding 1 and index sourceHeight + 1 holding −1 (empty rows beyond the ends).
  const double* rowBounds = nullptr;
  // Up and down faces, with the fixed turn of pi and at least eight source columns
  // (else null): at index 4 j, for each column j from 0 to sourceWidth − 1, the
  // boundary directions of its wedge, (cos, sin) of −π + 2πj / W and of
  // −π + 2π(j + 1) / W.
  const double* columnBounds = nullptr;
};

// The row bounds for a source of this many rows (a whole number from 1 to
// kKernelSourceLimit), kept for the process: element 1 is cos(0).
const double* RowBounds(std::int32_t sourceHeight);

// The column bounds for a source of this many columns (a whole number from 8 to
// kKernelSourceLimit), kept for the process.
const double* ColumnBounds(std::int32_t sourceWidth);

// Columns a tile kernel takes at once: one vector of eight doubles, or two of four.
inline constexpr std::int32_t kTileColumns = 8;

// Samples columns [x0, x0 + n) of a face of orientation o (a named one), 1 <= n <=
// kTileColumns, every row top to bottom: sample (x, y) goes to target + y × stride +
// (x − x0) × 4. Each kernel only where its Have... function says so.
using TileKernel = void (*)(FaceOrientation o, const TileConstants& c, std::int32_t x0, std::int32_t n,
                            std::uint8_t* target, std::ptrdiff_t stride);

// Whether this build and this processor have the AVX-512 kernel (F and VL).
bool HaveAvx512TileKernel();
void SampleTileAvx512(FaceOrientation o, const TileConstants& c, std::int32_t x0, std::int32_t n, std::uint8_t* target,
                      std::ptrdiff_t stride);

// Whether this build and this processor have the AVX2 kernel (AVX2 and FMA: SLEEF's
// AVX2 functions use fused operations inside; the kernel's own arithmetic has none).
bool HaveAvx2TileKernel();
void SampleTileAvx2(FaceOrientation o, const TileConstants& c, std::int32_t x0, std::int32_t n, std::uint8_t* target,
                    std::ptrdiff_t stride);

// Tests only: the cosines of the polar angle that the AVX2 kernel computes for the
// row at face coordinate b of the tile of n columns from x0, one per lane, into
// cosines[0 .. kTileColumns). Only where HaveAvx2TileKernel().
void TileCosinesAvx2ForTesting(FaceOrientation o, const TileConstants& c, std::int32_t x0, std::int32_t n, double b,
                               double* cosines);

}  // namespace orvane::engine::detail
