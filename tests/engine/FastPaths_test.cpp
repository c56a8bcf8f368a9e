// The fast routes against the reference routes they stand for: the vectorised
// sampling kernel against the portable one, sampling into a buffer of the caller's
// against sampling into the face buffer, and a supersampled face scaled strip by
// strip against its whole grid sampled into the face buffer and drawn through the
// scale effect. Every comparison is byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SamplerTestSupport.h"
#include "engine/Face.h"
#include "engine/OutputConfiguration.h"
#include "engine/Renderer.h"
#include "engine/Sampler.h"
#include "engine/SamplerKernels.h"
#include "engine/SamplerTesting.h"
#include "graphics/CanvasBitmap.h"
#include "graphics/CanvasDevice.h"
#include "graphics/CanvasDrawingSession.h"
#include "graphics/CanvasRenderTarget.h"
#include "graphics/ScaleEffect.h"
#include "graphics/SoftwareBitmap.h"
#include "platform/ByteBuffer.h"
#include "platform/Cancellation.h"
#include "platform/Color.h"
#include "platform/Parallel.h"
#include "platform/Storage.h"
#include "support/TestEnvironment.h"

namespace orvane::engine {
namespace {

using namespace sampler_testing;

std::shared_ptr<graphics::CanvasBitmap> BlankBitmap(int w, int h) {
  return graphics::CanvasBitmap::CreateFromSoftwareBitmap(
      *graphics::CanvasDevice::GetSharedDevice(),
      graphics::SoftwareBitmap(graphics::BitmapPixelFormat::Bgra8, w, h, graphics::BitmapAlphaMode::Premultiplied));
}

// The whole n × n grid by the literal formula, its columns on several workers.
std::vector<std::uint8_t> LiteralGrid(const Face& face, std::int32_t n, std::int32_t w, std::int32_t h,
                                      const std::vector<std::uint8_t>& source, std::int32_t rotationDegrees = 180) {
  std::vector<std::uint8_t> grid(static_cast<std::size_t>(n) * n * 4);
  platform::ParallelFor(
      0, n, 4, [&](std::int32_t x) { RenderLiteral(face, n, w, h, source, grid, 4, rotationDegrees, x, x + 1); });
  return grid;
}

// ---------------------------------------------------------------------------------
// The kernels.

struct KernelCase {
  std::int32_t sourceWidth, sourceHeight, grid;
  std::int32_t rotationDegrees;
};

class Kernels : public ::testing::TestWithParam<KernelCase> {};

// On every face, every route this processor has, into the face buffer and into
// strips of a buffer of its own (with a stride of its own), gives the literal
// formula's bytes; the strips leave the face buffer as it was and count the same
// samples.
TEST_P(Kernels, GiveTheLiteralFormulasBytes) {
  const KernelCase& c = GetParam();
  const std::vector<std::uint8_t> source = IndexedSource(c.sourceWidth, c.sourceHeight);
  const std::int32_t n = c.grid;
  const std::size_t bytes = static_cast<std::size_t>(n) * n * 4;
  for (const char* name : kFaceNames) {
    auto face = MakeFace(name);
    const std::vector<std::uint8_t> expected =
        LiteralGrid(*face, n, c.sourceWidth, c.sourceHeight, source, c.rotationDegrees);
    for (SamplerKernel kernel : AvailableKernels()) {
      SCOPED_TRACE(std::string(name) + ", " + SamplerKernelName(kernel));
      std::vector<std::uint8_t> actual(bytes);
      Sampling b(*face, n, c.sourceWidth, c.sourceHeight, source, actual, kernel, c.rotationDegrees);
      platform::ParallelFor(0, (n + 15) / 16, 4, [&](std::int32_t t) {
        EXPECT_EQ(SampleColumns(b.context, b.state, t * 16, std::min(n, t * 16 + 16)), std::min(16, n - t * 16));
      });
      ASSERT_TRUE(expected == actual) << "grid " << n;
      EXPECT_EQ(b.state.i.load(), n * n);

      // Strips of 13 columns (not a whole number of kernel groups), 3 pixels of
      // slack in each strip row.
      constexpr std::int32_t kStrip = 13, kStride = (kStrip + 3) * 4;
      std::vector<std::uint8_t> untouched(bytes, 0x5C);
      Sampling s(*face, n, c.sourceWidth, c.sourceHeight, source, untouched, kernel, c.rotationDegrees);
      ASSERT_TRUE(CanSampleInto(s.context, s.state));
      std::vector<std::uint8_t> strip(static_cast<std::size_t>(n) * kStride);
      for (std::int32_t x0 = 0; x0 < n; x0 += kStrip) {
        const std::int32_t x1 = std::min(n, x0 + kStrip);
        ASSERT_EQ(SampleColumnsInto(s.context, s.state, x0, x1, strip.data(), kStride), x1 - x0);
        for (std::int32_t y = 0; y < n; ++y)
          ASSERT_EQ(std::memcmp(&strip[static_cast<std::size_t>(y) * kStride],
                                &expected[(static_cast<std::size_t>(y) * n + x0) * 4], (x1 - x0) * 4),
                    0)
              << "strip at column " << x0 << ", row " << y;
      }
      EXPECT_EQ(s.state.i.load(), n * n);
      EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](std::uint8_t v) { return v == 0x5C; }));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Kernels,
                         ::testing::Values(KernelCase{4096, 2048, 1024, 180},
                                           // Halves: the centre samples lie exactly on half-way points.
                                           KernelCase{4004, 2002, 1001, 180}, KernelCase{4000, 2000, 1000, 180},
                                           // A grid finer than the source (a supersampled grid's runs), an odd
                                           // grid (lanes past the last column), tiny and odd sources.
                                           KernelCase{1024, 512, 2048, 180}, KernelCase{8192, 4096, 517, 180},
                                           KernelCase{1001, 333, 70, 180}, KernelCase{3, 2, 19, 180},
                                           KernelCase{1, 1, 9, 180},
                                           // Other turns: the remainders' general form, always the exact route.
                                           KernelCase{1001, 333, 64, 90}, KernelCase{1001, 333, 64, -45}));

// The vectorised kernels' coordinates come from approximate arc functions; those
// within the margin of a half-way point are computed again exactly, and every
// route takes a row from the row bounds only where the cosine lies further than
// their margin inside. Skewing every approximate coordinate (and every cosine
// against the bounds) by 0.9 margins either way changes no byte on any route, even
// where samples lie exactly on half-way points (the centre rows of a 1001 grid on
// 4004 × 2002); a skew of a quarter pixel does, which shows that the skew reaches
// the route.
TEST(KernelMargin, AnErrorWithinTheMarginChangesNoByte) {
  struct Size {
    std::int32_t width, height, grid;
  };
  for (const Size& size : {Size{4004, 2002, 1001}, Size{4096, 2048, 1024}, Size{1000, 500, 1500}}) {
    const std::vector<std::uint8_t> source = IndexedSource(size.width, size.height);
    const std::size_t bytes = static_cast<std::size_t>(size.grid) * size.grid * 4;
    std::vector<SamplerKernel> kernels = AvailableKernels();
    std::vector<bool> quarterDiffers(kernels.size());
    for (const char* name : kFaceNames) {
      auto face = MakeFace(name);
      const std::vector<std::uint8_t> expected = LiteralGrid(*face, size.grid, size.width, size.height, source);
      for (std::size_t r = 0; r < kernels.size(); ++r) {
        SCOPED_TRACE(std::string(name) + " on " + std::to_string(size.width) + ", " + SamplerKernelName(kernels[r]));
        for (double skew : {0.9 * detail::kRoundingMargin, -0.9 * detail::kRoundingMargin, 0.25}) {
          std::vector<std::uint8_t> actual(bytes);
          Sampling b(*face, size.grid, size.width, size.height, source, actual, kernels[r]);
          platform::ParallelFor(0, (size.grid + 15) / 16, 4, [&](std::int32_t t) {
            SampleColumnsWithSkewForTesting(b.context, b.state, t * 16, std::min(size.grid, t * 16 + 16), skew);
          });
          if (skew == 0.25)
            quarterDiffers[r] = quarterDiffers[r] || actual != expected;
          else
            ASSERT_TRUE(actual == expected) << "skew " << skew;
        }
      }
    }
    for (std::size_t r = 0; r < kernels.size(); ++r) EXPECT_TRUE(quarterDiffers[r]) << SamplerKernelName(kernels[r]);
  }
}

// On a side face the kernels write spans of rows without computing their cosines
// where every lane's cosine lies inside its row's interval at both ends of each
// stretch of the span in one row (SamplerKernels.h); a span taken past a row
// boundary, or a lane's change of row put a row early or late, takes a wrong
// pixel. Grids whose rows run long over a source row (a hundred rows a source row,
// twenty, and barely enough for a span), at the face's edges (where a tile's lanes
// change rows at different rows), its middle and its last columns (a short tile),
// with every cosine moved by 0.9 margins either way, or every predicted change of
// row a few rows off (which the spans' tests must catch), give the literal
// formula's bytes on every route.
TEST(KernelSpans, RowsWrittenWithoutCosinesAreTheLiteralFormulas) {
  struct Size {
    std::int32_t width, height, grid;
  };
  for (const Size& size : {Size{64, 32, 2049}, Size{300, 150, 2011}, Size{1000, 500, 1999}}) {
    const std::int32_t n = size.grid;
    const std::vector<std::uint8_t> source = IndexedSource(size.width, size.height);
    const std::size_t bytes = static_cast<std::size_t>(n) * n * 4;
    const std::pair<std::int32_t, std::int32_t> groups[] = {{0, 16}, {n / 2 - 8, n / 2 + 8}, {n - 13, n}};
    for (const char* name : {"front", "right", "back", "left"}) {
      auto face = MakeFace(name);
      std::vector<std::uint8_t> expected(bytes);
      for (const auto& [x0, x1] : groups)
        RenderLiteral(*face, n, size.width, size.height, source, expected, 4, 180, x0, x1);
      for (SamplerKernel kernel : AvailableKernels()) {
        for (double skew : {0.0, 0.9 * detail::kRoundingMargin, -0.9 * detail::kRoundingMargin}) {
          SCOPED_TRACE(std::string(name) + ", grid " + std::to_string(n) + ", " + SamplerKernelName(kernel) +
                       ", skew " + std::to_string(skew));
          std::vector<std::uint8_t> actual(bytes);
          Sampling b(*face, n, size.width, size.height, source, actual, kernel);
          for (const auto& [x0, x1] : groups) SampleColumnsWithSkewForTesting(b.context, b.state, x0, x1, skew);
          ASSERT_TRUE(actual == expected);
        }
        // Predictions a few rows off, early and late: the spans' tests reject every
        // span that would take a pixel of the wrong row.
        for (double shift : {-3.0, -1.0, 1.0, 3.0}) {
          SCOPED_TRACE(std::string(name) + ", grid " + std::to_string(n) + ", " + SamplerKernelName(kernel) +
                       ", predictions moved by " + std::to_string(shift) + " rows");
          std::vector<std::uint8_t> actual(bytes);
          Sampling b(*face, n, size.width, size.height, source, actual, kernel);
          for (const auto& [x0, x1] : groups) SampleColumnsWithSpanShiftForTesting(b.context, b.state, x0, x1, shift);
          ASSERT_TRUE(actual == expected);
        }
      }
    }
  }
}

// The AVX2 kernel's cosine of the polar angle, on which its exactness rests, is the
// plain formula's to the bit (no fused multiply-add, no reordering) on every face,
// at grid sizes with and without exact halves.
TEST(KernelCosines, Avx2EqualsThePlainCosineBitForBit) {
  if (!detail::HaveAvx2TileKernel()) GTEST_SKIP() << "this processor has no AVX2 kernel";
  std::mt19937 random(3);
  for (const char* name : kFaceNames) {
    auto face = MakeFace(name);
    for (std::int32_t grid : {1, 7, 1001, 1024, 16384}) {
      detail::TileConstants c;
      c.sampleWidth = c.sampleHeight = grid;
      c.sourceWidth = 4096;
      c.sourceHeight = 2048;
      c.maxColumn = 4095;
      c.maxRow = 2047;
      c.t = kPi;
      for (int trial = 0; trial < 20000; ++trial) {
        const std::int32_t n = std::min<std::int32_t>(grid, detail::kTileColumns);
        const auto x0 = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(grid - n + 1));
        const auto y = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(grid));
        const double b = ((y + 0.5) * 2) / grid - 1;
        double cosines[detail::kTileColumns];
        detail::TileCosinesAvx2ForTesting(face->Orientation(), c, x0, n, b, cosines);
        for (std::int32_t j = 0; j < n; ++j) {
          const double a = ((x0 + j + 0.5) * 2) / grid - 1;
          const Vector3 v = face->GetOrientation(a, b);
          const double expected = v.Z() / std::sqrt((v.X() * v.X() + v.Y() * v.Y()) + v.Z() * v.Z());
          ASSERT_EQ(std::memcmp(&expected, &cosines[j], sizeof(double)), 0)
              << name << ", grid " << grid << ", sample (" << x0 + j << ", " << y << ")";
        }
      }
    }
  }
}

// Every shared panorama, at its native grid and at its supersampled one: groups of
// columns of every face (the first and last columns, the middle, an odd place) on
// every route this processor has give the literal formula's pixels.
TEST(SharedPanoramas, EveryRouteGivesTheLiteralFormulasPixels) {
  const auto dir = orvane::testing::SharedDataDir();
  if (dir.empty()) GTEST_SKIP() << "no shared data";
  auto device = graphics::CanvasDevice::GetSharedDevice();
  constexpr std::int32_t kGroup = 8;
  for (const char* file : {"chess-world_4096x2048.jpg", "mars_2048x1024.png", "bluemarble_8192x4096.jpg"}) {
    auto stream = platform::StorageFile((dir / file).string()).Open(platform::FileAccessMode::Read);
    const auto panorama = graphics::CanvasBitmap::Load(*device, *stream);
    const platform::ByteArray pixels = panorama->GetPixelBytes();
    const std::span<const std::uint8_t> source(pixels->data(), pixels->size());
    const auto w = static_cast<std::int32_t>(panorama->SizeInPixels().Width);
    const auto h = static_cast<std::int32_t>(panorama->SizeInPixels().Height);
    for (bool supersample : {false, true}) {
      OutputConfiguration config;
      config.Size(std::string("outputSizeItemNative"));
      config.Supersample(supersample);
      const std::int32_t grid = Renderer::GetSampleDimension(*panorama, config, 16384);
      std::vector<std::uint8_t> strip(static_cast<std::size_t>(grid) * kGroup * 4);
      std::vector<std::uint8_t> expected(strip.size());
      std::vector<std::uint8_t> noFaceBuffer;
      for (const char* name : kFaceNames) {
        auto face = MakeFace(name);
        for (std::int32_t x0 : {0, grid / 3 + 1, grid / 2 - kGroup / 2, grid - kGroup}) {
          platform::ParallelFor(0, grid, 4, [&](std::int32_t y) {
            for (std::int32_t j = 0; j < kGroup; ++j) {
              const LiteralSample l = Literal(*face, grid, grid, w, h, x0 + j, y);
              std::memcpy(&expected[(static_cast<std::size_t>(y) * kGroup + j) * 4], &source[l.src], 4);
            }
          });
          for (SamplerKernel kernel : AvailableKernels()) {
            Sampling s(*face, grid, w, h, source, noFaceBuffer, kernel);
            ASSERT_EQ(SampleColumnsInto(s.context, s.state, x0, x0 + kGroup, strip.data(), kGroup * 4), kGroup);
            ASSERT_TRUE(strip == expected) << file << ", grid " << grid << ", " << name << ", columns from " << x0
                                           << ", " << SamplerKernelName(kernel);
          }
        }
      }
    }
  }
}

// Groups of columns test the token when they start: a handler that cancels at the
// first progress step stops every later group; the group that reached the step
// completes and is counted; the columns after it keep their bytes.
TEST(ColumnGroups, StopAtTheFirstGroupThatFindsTheTokenSet) {
  const std::vector<std::uint8_t> source = IndexedSource(256, 128);
  for (SamplerKernel kernel : AvailableKernels()) {
    auto face = MakeFace("left");
    std::vector<std::uint8_t> target(512 * 512 * 4, 0x33);
    platform::CancellationTokenSource cancel;
    Sampling s(*face, 512, 256, 128, source, target, kernel);
    s.context.cancellationToken = cancel.Token();
    int raises = 0;
    s.context.raiseUpdated = [&] {
      ++raises;
      cancel.Cancel();
    };
    // Groups of 8 columns of 512 rows: the 25th (columns 192 to 199) reaches 100,000.
    EXPECT_EQ(SampleColumns(s.context, s.state, 0, 512), 200);
    EXPECT_EQ(raises, 1);
    EXPECT_EQ(s.state.i.load(), 200 * 512);
    EXPECT_EQ(face->ProcessedPixels(), 200 * 512);
    for (std::int32_t y = 0; y < 512; ++y)
      for (std::int32_t x = 200; x < 512; ++x) ASSERT_EQ(target[(y * 512 + x) * 4], 0x33);
    EXPECT_EQ(SampleColumns(s.context, s.state, 200, 512), 0);
  }
}

// ---------------------------------------------------------------------------------
// Supersampled faces.

std::vector<std::uint8_t> RandomPanorama(int w, int h, bool translucent, unsigned seed) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    const auto a = static_cast<std::uint8_t>(translucent ? rng() : 255);
    for (int k = 0; k < 3; ++k) px[i + k] = static_cast<std::uint8_t>(rng() % (a + 1u));
    px[i + 3] = a;
  }
  return px;
}

std::vector<std::uint8_t> PixelsOf(const graphics::CanvasBitmap& bitmap) {
  const platform::ByteArray bytes = bitmap.GetPixelBytes();
  return {bytes->data(), bytes->data() + bytes->size()};
}

struct RouteCase {
  int sourceWidth, sourceHeight;
  bool translucent;
  const char* size;
  const char* encoding;
  std::int32_t maximumFaceWidth;
  bool supersample;
  bool viaFaceBuffer = false;  // the route for grids that neither fast route takes
};

class Routes : public ::testing::TestWithParam<RouteCase> {};

// The reference: the face's whole grid sampled into the face buffer, drawn through
// the cubic scale effect onto an opaque black face-size target. The renderer's file
// and preview hold exactly those pixels. Unscaled grids go straight into the target
// and shrunk ones through strips, both without writing the face buffer; a magnified
// grid (the horizontal pass first) is drawn from the face buffer.
TEST_P(Routes, FacesEqualTheWholeGridDrawnThroughTheScaleEffect) {
  const RouteCase& c = GetParam();
  auto device = graphics::CanvasDevice::GetSharedDevice();
  std::vector<std::uint8_t> pixels = RandomPanorama(c.sourceWidth, c.sourceHeight, c.translucent, 5);
  auto source =
      graphics::CanvasBitmap::CreateFromBytes(*device, std::span<const std::uint8_t>(pixels), c.sourceWidth,
                                              c.sourceHeight, graphics::DirectXPixelFormat::B8G8R8A8UIntNormalized);
  const platform::ByteArray sourceBytes = source->GetPixelBytes();
  const std::size_t bufferBytes = static_cast<std::size_t>(c.maximumFaceWidth) * c.maximumFaceWidth * 4;
  const platform::ByteArray faceBytes = platform::MakeByteArray(bufferBytes);
  auto config = std::make_shared<OutputConfiguration>();
  config->Encoding(std::string(c.encoding));
  config->Size(std::string(c.size));
  config->Naming(std::string("outputNamingItemFaceOnly"));
  config->Supersample(c.supersample);
  config->Invert(false);
  config->Filename(std::string("pano.png"));
  const int faceSize = Renderer::GetFaceDimension(*source, *config);
  const std::int32_t grid = Renderer::GetSampleDimension(*source, *config, c.maximumFaceWidth);
  std::vector<std::shared_ptr<graphics::CanvasBitmap>> previews;
  for (int i = 0; i < 6; ++i) previews.push_back(BlankBitmap(faceSize, faceSize));
  const auto dir = orvane::testing::MakeTempDir("supersampled");
  Renderer renderer(source, sourceBytes, faceBytes, c.maximumFaceWidth,
                    std::make_shared<platform::StorageFolder>(dir.string()), config, previews[0], previews[1],
                    previews[2], previews[3], previews[4], previews[5], platform::CancellationTokenSource().Token());
  std::atomic<int> events{0};
  renderer.Updated([&](Renderer&, const UpdateStatusEventArgs&) { ++events; });
  renderer.GenerateFaces();
  EXPECT_EQ(events.load(), 6 + 6 * (static_cast<std::int64_t>(grid) * grid / 100000));
  EXPECT_NE(std::all_of(faceBytes->data(), faceBytes->data() + bufferBytes, [](std::uint8_t v) { return v == 0; }),
            c.viaFaceBuffer);

  std::vector<std::uint8_t> gridBytes(static_cast<std::size_t>(grid) * grid * 4);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(kFaceNames[i]);
    const Face& face = *(*renderer.Faces())[i];
    EXPECT_EQ(face.ProcessedPixels(), grid * grid);
    auto probe = MakeFace(kFaceNames[i]);
    Sampling s(*probe, grid, c.sourceWidth, c.sourceHeight, pixels, gridBytes, SamplerKernel::Portable);
    for (std::int32_t x = 0; x < grid; ++x) SampleColumn(s.context, s.state, x);
    auto sampled = graphics::CanvasBitmap::CreateFromBytes(*device, std::span<const std::uint8_t>(gridBytes), grid,
                                                           grid, graphics::DirectXPixelFormat::B8G8R8A8UIntNormalized);
    graphics::ScaleEffect effect;
    effect.Source = sampled;
    effect.InterpolationMode = graphics::CanvasImageInterpolation::Cubic;
    effect.Scale = Renderer::GetScale(faceSize, grid, grid);
    auto target = graphics::CanvasRenderTarget::Create(*device, static_cast<float>(faceSize),
                                                       static_cast<float>(faceSize), 96.0f);
    {
      auto session = target->CreateDrawingSession();
      session->Clear(platform::Colors::Black);
      session->DrawImage(effect);
    }
    const std::vector<std::uint8_t> expected = PixelsOf(*target);

    EXPECT_TRUE(PixelsOf(*face.Bitmap()) == expected) << "preview";
    auto stream = platform::StorageFile((dir / face.FileName()).string()).Open(platform::FileAccessMode::Read);
    EXPECT_TRUE(PixelsOf(*graphics::CanvasBitmap::Load(*device, *stream)) == expected) << "file " << face.FileName();
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, Routes,
                         ::testing::Values(
                             // Native 64 at 32 samples a pixel: a grid of 2048, scaled by 1/32.
                             RouteCase{256, 128, false, "outputSizeItemNative", "outputEncodingItemPng", 2048, true},
                             // Translucent pixels composited over black; a grid capped at 1000: 0.05.
                             RouteCase{200, 100, true, "outputSizeItemNative", "outputEncodingItemPng", 1000, true},
                             // Odd sizes, a fixed face of 24 on a grid of 768, written as BMP.
                             RouteCase{97, 61, true, "outputSizeItemFixed24", "outputEncodingItemBmp", 1024, true},
                             // Unscaled: translucent samples straight into the target.
                             RouteCase{200, 100, true, "outputSizeItemNative", "outputEncodingItemPng", 1000, false},
                             RouteCase{97, 61, true, "outputSizeItemFixed37", "outputEncodingItemBmp", 1024, false},
                             // A face larger than the buffer's grid: 100 pixels from 64 samples, magnified.
                             RouteCase{256, 128, true, "outputSizeItemFixed100", "outputEncodingItemPng", 64, false,
                                       true}));

}  // namespace
}  // namespace orvane::engine
