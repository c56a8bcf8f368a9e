#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/PixelFormat.h"

namespace orvane::graphics {

// A separable cubic resampler in the shape of Pillow's: for each axis a table of
// source bounds and normalised weights is computed once, then each pass runs over
// the rows (or columns) with those tables. The kernel is Catmull-Rom (Keys' cubic
// with a = −0.5, support 2). When an axis shrinks by a factor f < 1 the kernel is
// stretched by 1/f, so that every source pixel contributes to the output (an
// antialiased reduction); when it grows the kernel keeps its support of 2. Where the
// kernel reaches past the image it is clipped at the border and its weights are
// renormalised. Pixels are premultiplied in and out; results are rounded, clamped
// to 0..255, and colour is clamped to at most alpha, so the output is again valid
// premultiplied data.

// How the output pixels of one axis map onto the source: output pixel i has its
// centre at source coordinate (offset + i + 0.5) / scale, in pixels from the
// source's edge. scale > 0 is output pixels per source pixel; offset is the output
// range's first pixel counted from where the scaled image begins.
struct ResampleAxis {
  double offset = 0;
  double scale = 1;

  // True when the mapping takes whole source pixels one to one.
  bool IsIdentity() const;
};

// The weights of one axis: for each output pixel, the first source pixel, the number
// of source pixels and their weights in fixed point (kWeightBits fraction bits,
// summing exactly to 1 so that a constant image stays constant).
struct AxisWeights {
  static constexpr int kWeightBits = 22;
  int outSize = 0;
  int taps = 0;  // weights stored per output pixel
  std::vector<int> first;
  std::vector<int> count;
  std::vector<std::int32_t> weights;  // outSize × taps
};

AxisWeights ComputeCubicWeights(int sourceSize, int outSize, const ResampleAxis& axis);

// Resamples `src` into every pixel of `dst` (dst.width × dst.height output pixels)
// along the two mappings, on all processors.
void ResampleCubic(const ConstPixelView& src, const PixelView& dst, const ResampleAxis& x, const ResampleAxis& y);

// The number of output pixels of a side scaled by a factor: round(side × scale), 0
// for a factor that is not a positive finite number.
int ScaledLength(int side, double scale);

// ResampleCubic for a source that is produced in vertical strips and never held
// whole (a supersampled grid of a gigabyte): each strip goes through the vertical
// pass as it arrives, into an intermediate of the reduced height; Finish runs the
// horizontal pass. The bytes equal ResampleCubic's over the whole source whenever
// Applies(), that is when ResampleCubic takes the vertical pass first: the same
// weights, the same integer sums per column, the same rounding.
class StripResampler {
 public:
  StripResampler(int sourceWidth, int sourceHeight, int outWidth, int outHeight, const ResampleAxis& x,
                 const ResampleAxis& y);
  ~StripResampler();
  StripResampler(const StripResampler&) = delete;
  StripResampler& operator=(const StripResampler&) = delete;

  bool Applies() const { return applies_; }
  // Source columns [x0, x0 + strip.width), every source row (strip.height equals
  // the source height). Strips of distinct columns may arrive on several threads at
  // once; the columns outside the range the output reads are skipped.
  void AddStrip(const ConstPixelView& strip, int x0);
  // The horizontal pass into dst (outWidth × outHeight), on all processors, once
  // every column has arrived.
  void Finish(const PixelView& dst);

 private:
  struct State;
  bool applies_ = false;
  std::unique_ptr<State> state_;
};

}  // namespace orvane::graphics
