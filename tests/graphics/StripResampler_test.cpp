// The strip-fed cubic downscale against ResampleCubic over the whole source.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "GraphicsTestSupport.h"
#include "graphics/Resampler.h"
#include "platform/Errors.h"

namespace orvane::graphics {
namespace {

using namespace orvane::graphics::testing;

// Random premultiplied pixels whose rows come in runs of equal rows `meanRun` long on
// average (each row repeats the one above it with odds 1 − 1/meanRun), as the rows of
// a supersampled grid's narrow strip mostly do; 1 for no runs.
std::vector<std::uint8_t> RandomPremultiplied(int w, int h, unsigned seed, int meanRun) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  std::mt19937 rng(seed);
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = &px[y * rowBytes];
    if (y > 0 && rng() % static_cast<unsigned>(meanRun) != 0) {
      std::copy_n(row - rowBytes, rowBytes, row);
      continue;
    }
    for (std::size_t i = 0; i < rowBytes; i += 4) {
      const auto a = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : 255);
      for (int k = 0; k < 3; ++k) row[i + k] = static_cast<std::uint8_t>(rng() % (a + 1u));
      row[i + 3] = a;
    }
  }
  return px;
}

struct StripCase {
  int srcW, srcH, outW, outH;
  int stripWidth;
  int meanRun;  // rows repeated (more than 1): the strips take the pass run by run
};

class StripResamplerTest : public ::testing::TestWithParam<StripCase> {};

void CheckStripsEqualTheWhole(const StripCase& c, const std::vector<std::uint8_t>& src) {
  const ConstPixelView view = ViewOf(src, c.srcW, c.srcH);
  const ResampleAxis ax{0.0, static_cast<double>(static_cast<float>(c.outW) / static_cast<float>(c.srcW))};
  const ResampleAxis ay{0.0, static_cast<double>(static_cast<float>(c.outH) / static_cast<float>(c.srcH))};

  std::vector<std::uint8_t> expected(static_cast<std::size_t>(c.outW) * c.outH * 4, 0);
  ResampleCubic(view, {expected.data(), c.outW, c.outH, c.outW * 4, PixelFormat::Bgra8Premultiplied}, ax, ay);

  StripResampler strips(c.srcW, c.srcH, c.outW, c.outH, ax, ay);
  ASSERT_TRUE(strips.Applies());
  std::vector<int> starts;
  for (int x = 0; x < c.srcW; x += c.stripWidth) starts.push_back(x);
  std::shuffle(starts.begin(), starts.end(), std::mt19937(3));
  std::vector<std::thread> threads;
  constexpr int kThreads = 4;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t i = t; i < starts.size(); i += kThreads) {
        const int x0 = starts[i];
        const int w = std::min(c.stripWidth, c.srcW - x0);
        // Each strip in a buffer of its own, as the sampler's workers hold them.
        std::vector<std::uint8_t> strip(static_cast<std::size_t>(c.stripWidth) * c.srcH * 4);
        for (int y = 0; y < c.srcH; ++y)
          std::copy_n(&src[(static_cast<std::size_t>(y) * c.srcW + x0) * 4], w * 4,
                      &strip[static_cast<std::size_t>(y) * c.stripWidth * 4]);
        strips.AddStrip(ConstPixelView(strip.data(), w, c.srcH, c.stripWidth * 4, PixelFormat::Bgra8Premultiplied), x0);
      }
    });
  for (auto& t : threads) t.join();
  std::vector<std::uint8_t> actual(expected.size(), 0xEE);
  strips.Finish({actual.data(), c.outW, c.outH, c.outW * 4, PixelFormat::Bgra8Premultiplied});
  EXPECT_EQ(FirstDifference(expected.data(), actual.data(), expected.size()), -1);
}

// Strips of every width, added in a scrambled order from several threads at once,
// give ResampleCubic's bytes, on every route of the resampler.
TEST_P(StripResamplerTest, EqualsTheWholeSourceResampled) {
  const StripCase& c = GetParam();
  const std::vector<std::uint8_t> src = RandomPremultiplied(c.srcW, c.srcH, 7, c.meanRun);
  ForEachResamplerRoute([&] { CheckStripsEqualTheWhole(c, src); });
}

INSTANTIATE_TEST_SUITE_P(Shrinks, StripResamplerTest,
                         ::testing::Values(StripCase{512, 512, 16, 16, 8, 1},  // the supersampled ratio, 1/32
                                           StripCase{512, 512, 16, 16, 8, 5},
                                           StripCase{512, 512, 16, 16, 8, 300},  // runs longer than a window
                                           StripCase{512, 512, 32, 32, 1, 5},    // 1/16, single columns
                                           StripCase{1000, 1000, 64, 64, 8, 5},  // a capped grid: 0.064
                                           StripCase{1000, 1000, 64, 64, 8, 1}, StripCase{300, 300, 31, 31, 16, 5},
                                           StripCase{97, 97, 13, 13, 7, 1}, StripCase{256, 300, 20, 27, 33, 5},
                                           StripCase{256, 300, 20, 27, 33, 1},    // every tap, 8 at a time and 1
                                           StripCase{256, 300, 20, 27, 80, 5}));  // wider than a run strip

TEST(StripResampler, AppliesOnlyWhereTheVerticalPassComesFirst) {
  // Unscaled, or scaled along one axis only: no intermediate, nothing to feed.
  EXPECT_FALSE(StripResampler(64, 64, 64, 64, {0, 1.0}, {0, 1.0}).Applies());
  EXPECT_FALSE(StripResampler(64, 64, 64, 32, {0, 1.0}, {0, 0.5}).Applies());
  EXPECT_FALSE(StripResampler(64, 64, 32, 64, {0, 0.5}, {0, 1.0}).Applies());
  // A wide, low source shrunk to a column: the horizontal pass is the cheaper first.
  StripResampler wide(4096, 8, 1, 4, {0, 1.0 / 4096}, {0, 0.5});
  EXPECT_FALSE(wide.Applies());
  std::vector<std::uint8_t> strip(4096 * 8 * 4);
  EXPECT_THROW(wide.AddStrip(ViewOf(strip, 4096, 8), 0), platform::ArgumentError);
  EXPECT_TRUE(StripResampler(4096, 4096, 128, 128, {0, 1.0 / 32}, {0, 1.0 / 32}).Applies());
}

}  // namespace
}  // namespace orvane::graphics
