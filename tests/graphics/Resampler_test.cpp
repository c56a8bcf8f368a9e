// The cubic resampler: invariants (identity, constants, averaging of stripes,
// upscaling a single pixel) and agreement with a plain double-precision reference
// of the same antialiased filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "GraphicsTestSupport.h"
#include "graphics/Resampler.h"

namespace orvane::graphics {
namespace {

using namespace orvane::graphics::testing;

struct Image {
  int w, h;
  std::vector<std::uint8_t> px;
  Image(int w_, int h_) : w(w_), h(h_), px(static_cast<std::size_t>(w_) * h_ * 4) {}
  ConstPixelView View() const { return ViewOf(px, w, h); }
  PixelView MutableView() {
    return {px.data(), w, h, static_cast<std::ptrdiff_t>(w) * 4, PixelFormat::Bgra8Premultiplied};
  }
  std::uint8_t* At(int x, int y) { return &px[(static_cast<std::size_t>(y) * w + x) * 4]; }
};

Image Scale(const Image& src, double sx, double sy) {
  Image out(ScaledLength(src.w, sx), ScaledLength(src.h, sy));
  ResampleCubic(src.View(), out.MutableView(), ResampleAxis{0, sx}, ResampleAxis{0, sy});
  return out;
}

Image RandomPremultiplied(int w, int h, unsigned seed) {
  Image img(w, h);
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < img.px.size(); i += 4) {
    const std::uint8_t a = static_cast<std::uint8_t>(rng());
    for (int k = 0; k < 3; ++k) img.px[i + k] = static_cast<std::uint8_t>(rng() % (a + 1u));
    img.px[i + 3] = a;
  }
  return img;
}

const double kScales[] = {0.0625, 0.1, 0.3, 0.5, 0.77, 1.0, 1.3, 2.0, 3.7};

TEST(Resampler, ScaleOneIsAByteExactCopy) {
  const Image src = RandomPremultiplied(67, 41, 1);
  const Image out = Scale(src, 1.0, 1.0);
  ASSERT_EQ(out.w, src.w);
  ASSERT_EQ(out.h, src.h);
  EXPECT_EQ(FirstDifference(src.px.data(), out.px.data(), src.px.size()), -1);
  // An axis at 1 next to a scaled one also passes its pixels through unchanged.
  const Image rows = Scale(src, 1.0, 0.5);
  const Image back = Scale(rows, 1.0, 1.0);
  EXPECT_EQ(FirstDifference(rows.px.data(), back.px.data(), rows.px.size()), -1);
}

TEST(Resampler, ConstantImageStaysConstantAtEveryScale) {
  for (const std::uint8_t value : {std::uint8_t{0}, std::uint8_t{77}, std::uint8_t{255}}) {
    Image src(64, 48);
    for (std::size_t i = 0; i < src.px.size(); i += 4) {
      src.px[i] = value / 3;
      src.px[i + 1] = value / 2;
      src.px[i + 2] = value;
      src.px[i + 3] = value;  // translucent too, premultiplied
    }
    for (double sx : kScales)
      for (double sy : {0.0625, 1.0, 2.0}) {
        const Image out = Scale(src, sx, sy);
        for (std::size_t i = 0; i < out.px.size(); i += 4)
          ASSERT_TRUE(out.px[i] == value / 3 && out.px[i + 1] == value / 2 && out.px[i + 2] == value &&
                      out.px[i + 3] == value)
              << "value " << int(value) << " scale " << sx << "×" << sy << " pixel " << i / 4;
      }
  }
}

// One-pixel black and white stripes shrunk by 1/16: every source pixel contributes,
// so every output pixel is the mean, not a sample of one stripe. (Within two output
// pixels of the border the kernel is clipped and no longer symmetric: there the
// mean holds only roughly.)
TEST(Resampler, StripesShrunkBySixteenGiveTheirMean) {
  for (const bool vertical : {true, false}) {
    Image src(256, 256);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const std::uint8_t v = ((vertical ? x : y) % 2) ? 255 : 0;
        std::uint8_t* p = src.At(x, y);
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
      }
    const Image out = Scale(src, 0.0625, 0.0625);
    ASSERT_EQ(out.w, 16);
    for (int y = 0; y < out.h; ++y)
      for (int x = 0; x < out.w; ++x) {
        const std::uint8_t* p = &out.px[(static_cast<std::size_t>(y) * out.w + x) * 4];
        const int along = vertical ? x : y;
        const bool interior = along >= 2 && along < 14;
        EXPECT_NEAR(p[0], 127.5, interior ? 1.0 : 4.0) << "pixel " << x << "," << y;
        EXPECT_EQ(p[3], 255);
      }
  }
}

TEST(Resampler, OnePixelUpscaledIsConstant) {
  Image src(1, 1);
  src.px = {10, 20, 30, 200};
  const Image out = Scale(src, 1024.0, 1024.0);
  ASSERT_EQ(out.w, 1024);
  ASSERT_EQ(out.h, 1024);
  for (std::size_t i = 0; i < out.px.size(); i += 4)
    ASSERT_TRUE(out.px[i] == 10 && out.px[i + 1] == 20 && out.px[i + 2] == 30 && out.px[i + 3] == 200) << i / 4;
}

TEST(Resampler, OutputIsValidPremultipliedData) {
  const Image src = RandomPremultiplied(90, 70, 2);
  for (double s : kScales) {
    const Image out = Scale(src, s, s);
    for (std::size_t i = 0; i < out.px.size(); i += 4)
      ASSERT_TRUE(out.px[i] <= out.px[i + 3] && out.px[i + 1] <= out.px[i + 3] && out.px[i + 2] <= out.px[i + 3])
          << "scale " << s << " pixel " << i / 4;
  }
}

TEST(Resampler, OutputSizeIsTheRoundedProduct) {
  EXPECT_EQ(ScaledLength(16384, 0.0625f), 1024);
  EXPECT_EQ(ScaledLength(1, 1024.0f), 1024);
  EXPECT_EQ(ScaledLength(100, 0.333), 33);
  EXPECT_EQ(ScaledLength(100, 0.337), 34);
  EXPECT_EQ(ScaledLength(5000, 1000.0f / 5000.0f), 1000);  // 0.2f is a little above 0.2
  EXPECT_EQ(ScaledLength(10, 0.0), 0);
  EXPECT_EQ(ScaledLength(10, -1.0), 0);
  EXPECT_EQ(ScaledLength(10, std::nan("")), 0);
}

// The reference: the same kernel and edge rule evaluated directly in double
// precision, horizontal then vertical, without fixed point or rounding between the
// passes. Colours are kept within 40..215 so that neither result is clamped.
double CatmullRom(double x) {
  x = std::fabs(x);
  if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
  if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
  return 0;
}

std::vector<std::vector<double>> ReferenceWeights(int in, int out, double scale) {
  const double fs = std::max(1.0, 1.0 / scale);
  std::vector<std::vector<double>> w(static_cast<std::size_t>(out), std::vector<double>(static_cast<std::size_t>(in)));
  for (int i = 0; i < out; ++i) {
    const double centre = (i + 0.5) / scale;
    double sum = 0;
    for (int x = 0; x < in; ++x) sum += w[i][x] = CatmullRom((x + 0.5 - centre) / fs);
    for (int x = 0; x < in; ++x) w[i][x] /= sum;
  }
  return w;
}

TEST(Resampler, AgreesWithADirectReference) {
  std::mt19937 rng(9);
  Image src(80, 64);
  for (std::size_t i = 0; i < src.px.size(); i += 4) {
    for (int k = 0; k < 3; ++k) src.px[i + k] = static_cast<std::uint8_t>(40 + rng() % 176);
    src.px[i + 3] = 255;
  }
  const std::pair<double, double> scales[] = {{0.0625, 0.125}, {0.3, 0.7},  {1.7, 2.5},
                                              {0.5, 3.0},      {1.0, 0.25}, {0.9, 1.1}};
  for (const auto& [sx, sy] : scales) {
    const Image out = Scale(src, sx, sy);
    const auto wx = ReferenceWeights(src.w, out.w, sx), wy = ReferenceWeights(src.h, out.h, sy);
    int worst = 0;
    for (int oy = 0; oy < out.h; ++oy)
      for (int ox = 0; ox < out.w; ++ox)
        for (int k = 0; k < 4; ++k) {
          double v = 0;
          for (int y = 0; y < src.h; ++y) {
            if (wy[oy][y] == 0) continue;
            double row = 0;
            for (int x = 0; x < src.w; ++x) row += wx[ox][x] * src.At(x, y)[k];
            v += wy[oy][y] * row;
          }
          const int expected = static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
          worst =
              std::max(worst, std::abs(expected - int(out.px[(static_cast<std::size_t>(oy) * out.w + ox) * 4 + k])));
        }
    EXPECT_LE(worst, 1) << "scale " << sx << " × " << sy;
  }
}

// A pass is the integer sum of ComputeCubicWeights' taps, rounded and clamped as the
// output's contract says, byte for byte: rows scaled alone (the other axis one to
// one), at reductions whose taps come in fours with every remainder, at enlargements,
// and at the borders where the taps are clipped.
TEST(Resampler, HorizontalPassIsTheIntegerSumOfTheWeights) {
  const std::pair<int, double> cases[] = {{1024, 0.0625}, {203, 0.0625}, {97, 0.1}, {61, 0.3},
                                          {50, 0.77},     {13, 1.3},     {9, 3.7}};
  ForEachResamplerRoute([&] {
    for (const auto& [w, sx] : cases) {
      const Image src = RandomPremultiplied(w, 5, static_cast<unsigned>(w));
      const Image out = Scale(src, sx, 1.0);
      const AxisWeights wx = ComputeCubicWeights(src.w, out.w, ResampleAxis{0, sx});
      const auto round = [](std::int64_t acc) {
        const std::int64_t v = (acc + (1 << (AxisWeights::kWeightBits - 1))) >> AxisWeights::kWeightBits;
        return static_cast<int>(std::clamp<std::int64_t>(v, 0, 255));
      };
      for (int y = 0; y < out.h; ++y)
        for (int i = 0; i < out.w; ++i) {
          std::int64_t acc[4] = {0, 0, 0, 0};
          for (int t = 0; t < wx.count[i]; ++t)
            for (int c = 0; c < 4; ++c)
              acc[c] += std::int64_t{src.px[(static_cast<std::size_t>(y) * src.w + wx.first[i] + t) * 4 + c]} *
                        wx.weights[static_cast<std::size_t>(i) * wx.taps + t];
          const int alpha = round(acc[3]);
          for (int c = 0; c < 4; ++c)
            ASSERT_EQ(std::min(round(acc[c]), alpha), out.px[(static_cast<std::size_t>(y) * out.w + i) * 4 + c])
                << w << " at " << sx << ": pixel " << i << ", row " << y << ", channel " << c;
        }
    }
  });
}

// A part of the output (what a clipped draw asks for) equals that part of the whole.
TEST(Resampler, AnOffsetRangeMatchesThatPartOfTheWhole) {
  const Image src = RandomPremultiplied(120, 90, 4);
  const Image whole = Scale(src, 0.37, 0.6);
  Image part(10, 7);
  ResampleCubic(src.View(), part.MutableView(), ResampleAxis{20, 0.37}, ResampleAxis{30, 0.6});
  for (int y = 0; y < part.h; ++y)
    for (int x = 0; x < part.w; ++x)
      ASSERT_EQ(0, std::memcmp(part.At(x, y), &whole.px[(static_cast<std::size_t>(y + 30) * whole.w + x + 20) * 4], 4))
          << x << "," << y;
}

}  // namespace
}  // namespace orvane::graphics
