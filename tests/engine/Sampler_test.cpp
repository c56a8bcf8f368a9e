/*
 * Checks the sampler against a literal step-by-step formula, from single worked samples up to
 * whole faces, and then its rounding, remainder and clamp helpers against standard-library
 * results. Sources hold their own pixel indexes, so the four bytes found in a face buffer tell
 * which source pixel was taken, and a wrong choice shows up as a wrong number. A test typically
 * makes a face, wraps it with its buffers in a Sampling, runs columns and compares bytes. The
 * later tests use the same set-up to check counters, progress calls, cancellation and buffers that
 * are too short. Sample counts live both in the sampling state and in the face, so a face that is
 * reused needs its counter reset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "SamplerTestSupport.h"
#include "engine/Face.h"
#include "engine/OutputConfiguration.h"
#include "engine/Sampler.h"
#include "engine/SamplerMath.h"
#include "graphics/CanvasBitmap.h"
#include "graphics/CanvasDevice.h"
#include "platform/ByteBuffer.h"
#include "platform/Cancellation.h"
#include "platform/Errors.h"
#include "platform/Parallel.h"

namespace orvane::engine {
namespace {

using namespace sampler_testing;

// Copies the four bytes out with memcpy, the way IndexedSource wrote them, so the index comes back
// in the machine's own byte order. `dst` is a byte offset, not a pixel index, and dst + 4 must not
// pass the end of the vector.
std::uint32_t PixelAt(const std::vector<std::uint8_t>& face, std::int64_t dst) {
  std::uint32_t v;
  std::memcpy(&v, face.data() + dst, 4);
  return v;
}

// Asks for half the processors but at least two, so the parallel tests still request more than one
// worker on a small machine: 16 processors give 8, and 3 give 2 rather than 1.
int Workers() { return std::max(2, platform::ProcessorCount() / 2); }

// ---------------------------------------------------------------------------------
// Worked values: a 4096 × 2048 source on a 1024 grid, and halves on 4004 × 2002.

class WorkedValues : public ::testing::Test {
 protected:
  // Builds the two sources once per suite because each takes about 32 MB. The suites derived from
  // this fixture share the same static pointers, and googletest runs this set-up again for each of
  // them.
  static void SetUpTestSuite() {
    source4096_ = new std::vector<std::uint8_t>(IndexedSource(4096, 2048));
    source4004_ = new std::vector<std::uint8_t>(IndexedSource(4004, 2002));
  }
  // Frees the sources when a suite ends. Tests must not keep pointers or spans into them beyond
  // that.
  static void TearDownTestSuite() {
    delete source4096_;
    delete source4004_;
  }

  // The source pixel the sampler takes for sample (x, y), from the face buffer.
  static std::uint32_t Sampled(const std::string& name, std::int32_t n, std::int32_t width, std::int32_t height,
                               std::vector<std::uint8_t>& source, std::int32_t x, std::int32_t y) {
    // Renders just column x into a fresh n × n buffer, with no callback or cancellation set, then
    // reads the one sample asked for. The rest of the buffer stays zero.
    auto face = MakeFace(name);
    std::vector<std::uint8_t> target(static_cast<std::size_t>(n) * n * 4);
    Sampling sampling(*face, n, width, height, source, target);
    sampling.Column(x);
    // The face buffer is row-major even though sampling goes by column: on a 1024 grid, sample
    // (1023, 1023) starts at byte (1024 × 1023 + 1023) × 4 = 4194300.
    return PixelAt(target, (static_cast<std::int64_t>(n) * y + x) * 4);
  }

  // Held by pointer so that the memory exists only while a suite runs, not from program start to
  // exit.
  static inline std::vector<std::uint8_t>* source4096_ = nullptr;
  static inline std::vector<std::uint8_t>* source4004_ = nullptr;
};

// Pins the intermediate results exactly, so a change in the order of floating-point operations
// shows at the step where it first matters. For sample 0, a = 0.5 × 2 / 1024 − 1 = −0.9990234375.
// Column 511.818 rounds to 512 and row 622.420 to 622, and the source byte is (622 × 4096 + 512) ×
// 4 = 10192896.
TEST_F(WorkedValues, RightFaceFirstSampleStepByStep) {
  auto face = MakeFace("right");
  const LiteralSample s = Literal(*face, 1024, 1024, 4096, 2048, 0, 0);
  EXPECT_EQ(s.a, -0.9990234375);
  EXPECT_EQ(s.b, -0.9990234375);
  EXPECT_EQ(s.v.X(), -0.9990234375);
  EXPECT_EQ(s.v.Y(), -1.0);
  EXPECT_EQ(s.v.Z(), 0.9990234375);
  EXPECT_EQ(s.r, 1.7309233539786308);
  EXPECT_EQ(s.theta, 0.9555470023037326);
  EXPECT_EQ(s.lambda, -2.355705970446156);
  EXPECT_EQ(s.u, 0.7858866831436373);
  EXPECT_EQ(s.fx, 511.8184653615267);
  EXPECT_EQ(s.fy, 622.419797855362);
  EXPECT_EQ(s.sx, 512);
  EXPECT_EQ(s.sy, 622);
  EXPECT_EQ(s.src, 10192896);
  EXPECT_EQ(s.dst, 0);
  // The sampler returns a pixel index while s.src counts bytes, hence the division by 4.
  EXPECT_EQ(Sampled("right", 1024, 4096, 2048, *source4096_, 0, 0), 10192896u / 4);
}

// The opposite corner of the grid, where the target offset is the last pixel of the buffer. The
// source byte is (1425 × 4096 + 3583) × 4 = 23361532.
TEST_F(WorkedValues, LeftFaceLastSample) {
  auto face = MakeFace("left");
  const LiteralSample s = Literal(*face, 1024, 1024, 4096, 2048, 1023, 1023);
  EXPECT_EQ(s.sx, 3583);
  EXPECT_EQ(s.sy, 1425);
  EXPECT_EQ(s.src, 23361532);
  EXPECT_EQ(s.dst, 4194300);
  EXPECT_EQ(Sampled("left", 1024, 4096, 2048, *source4096_, 1023, 1023), 1425u * 4096 + 3583);
}

// One table row: fx and fy are the positions before rounding, column and row the source pixel
// after rounding and clamping.
struct WorkedSample {
  const char* face;
  std::int32_t x, y;
  double fx, fy;  // to three decimals
  std::int32_t column, row;
};

// Takes WithParamInterface rather than TestWithParam because WorkedValues already derives from
// testing::Test, and a second copy of that base would be ambiguous.
class WorkedSamples : public WorkedValues, public ::testing::WithParamInterface<WorkedSample> {};

TEST_P(WorkedSamples, TakeTheWorkedSourcePixel) {
  const WorkedSample& w = GetParam();
  auto face = MakeFace(w.face);
  const LiteralSample s = Literal(*face, 1024, 1024, 4096, 2048, w.x, w.y);
  // Half a unit in the third decimal, the most by which a table entry rounded to three places can
  // be off.
  EXPECT_NEAR(s.fx, w.fx, 0.0005);
  EXPECT_NEAR(s.fy, w.fy, 0.0005);
  EXPECT_EQ(s.sx, w.column);
  EXPECT_EQ(s.sy, w.row);
  EXPECT_EQ(Sampled(w.face, 1024, 4096, 2048, *source4096_, w.x, w.y),
            static_cast<std::uint32_t>(w.row) * 4096 + static_cast<std::uint32_t>(w.column));
}

// The two middle samples of the front face straddle the source's seam: column 511 lands at
// 4094.863 and takes the last source column, 4095, while its neighbour 512 lands at 0.137 and
// takes column 0.
INSTANTIATE_TEST_SUITE_P(Grid1024, WorkedSamples,
                         ::testing::Values(WorkedSample{"front", 0, 0, 3583.818, 622.420, 3584, 622},
                                           WorkedSample{"front", 1023, 0, 511.182, 622.420, 511, 622},
                                           WorkedSample{"front", 511, 511, 4094.863, 1022.863, 4095, 1023},
                                           WorkedSample{"front", 512, 512, 0.137, 1024.137, 0, 1024},
                                           WorkedSample{"right", 511, 511, 1022.863, 1022.863, 1023, 1023},
                                           WorkedSample{"right", 512, 512, 1024.137, 1024.137, 1024, 1024},
                                           WorkedSample{"back", 0, 0, 1535.818, 622.420, 1536, 622},
                                           WorkedSample{"back", 512, 512, 2048.137, 1024.137, 2048, 1024},
                                           WorkedSample{"left", 0, 0, 2559.818, 622.420, 2560, 622},
                                           WorkedSample{"up", 100, 700, 3351.525, 471.421, 3352, 471},
                                           WorkedSample{"down", 100, 700, 2791.475, 1575.579, 2791, 1576}));

// The centre of a 1001 grid on 4004 × 2002 lands exactly on halves (or one unit in
// the last place off one): halves go to the even neighbour, the row clamps.
struct HalfSample {
  // Unlike WorkedSample, fx and fy are compared without tolerance, because one unit in the last
  // place decides which way a half goes.
  const char* face;
  double fx, fy;  // exact
  std::int32_t column, row;
};

class HalfSamples : public WorkedValues, public ::testing::WithParamInterface<HalfSample> {};

// Sample 500 of 1001 is the exact centre: 500.5 × 2 / 1001 − 1 is 0 with no rounding error, so a
// and b can be compared with 0.0.
TEST_P(HalfSamples, RoundHalvesToEvenAndClamp) {
  const HalfSample& h = GetParam();
  auto face = MakeFace(h.face);
  const LiteralSample s = Literal(*face, 1001, 1001, 4004, 2002, 500, 500);
  EXPECT_EQ(s.a, 0.0);
  EXPECT_EQ(s.b, 0.0);
  EXPECT_EQ(s.fx, h.fx);
  EXPECT_EQ(s.fy, h.fy);
  EXPECT_EQ(s.sx, h.column);
  EXPECT_EQ(s.sy, h.row);
  EXPECT_EQ(Sampled(h.face, 1001, 4004, 2002, *source4004_, 500, 500),
            static_cast<std::uint32_t>(h.row) * 4004 + static_cast<std::uint32_t>(h.column));
}

// 1000.5 goes down to 1000 and 2001.5 up to 2002, both even. The left face is just above its half,
// so it goes to 3003 where 3002.5 itself would give 3002. The down face's row 2001.5 rounds to
// 2002 and is clamped to 2001, the last row; the front face's −0.5 rounds to zero.
INSTANTIATE_TEST_SUITE_P(Grid1001, HalfSamples,
                         ::testing::Values(HalfSample{"right", 1000.5, 1000.5, 1000, 1000},
                                           HalfSample{"back", 2001.5, 1000.5, 2002, 1000},
                                           HalfSample{"left", 3002.5000000000005, 1000.5, 3003, 1000},
                                           HalfSample{"down", 2001.5, 2001.5, 2002, 2001},
                                           HalfSample{"front", -0.5, 1000.5, 0, 1000}));

// Whole faces at the worked sizes agree with the literal formula byte for byte.
TEST_F(WorkedValues, WholeFacesMatchTheLiteralFormula) {
  struct Size {
    std::int32_t n, width, height;
    std::vector<std::uint8_t>* source;
  };
  for (const Size& size : {Size{1024, 4096, 2048, source4096_}, Size{1001, 4004, 2002, source4004_}})
    for (const char* name : {"front", "right", "back", "left", "up", "down"}) {
      auto face = MakeFace(name);
      std::vector<std::uint8_t> expected(static_cast<std::size_t>(size.n) * size.n * 4);
      std::vector<std::uint8_t> actual(expected.size());
      RenderLiteral(*face, size.n, size.width, size.height, *size.source, expected);
      Sampling sampling(*face, size.n, size.width, size.height, *size.source, actual);
      sampling.AllParallel(Workers());
      // Compares with == inside ASSERT_TRUE so that a failure prints the face and size instead of
      // the contents of two buffers of several megabytes.
      ASSERT_TRUE(expected == actual) << name << " on " << size.width << "x" << size.height;
    }
}

// ---------------------------------------------------------------------------------
// Property: on every sample of small grids, every face (and a name that is none of
// them), several sources and turns, every route this processor has gives the
// literal formula's bytes.

struct SourceCase {
  // The turn is in whole degrees and may be negative or more than a full circle. Width and height
  // need not have the 2:1 ratio of a full panorama.
  std::int32_t width, height;
  std::int32_t bytesPerPixel;
  std::int32_t rotationDegrees;
};

class MatchesLiteralFormula : public ::testing::TestWithParam<SourceCase> {};

// Grid sizes 1 to 67 cover every remainder of a division by 4, 8 or 16, so a route that handles
// columns or rows in groups meets every possible leftover length.
TEST_P(MatchesLiteralFormula, OnEverySampleOfSmallGrids) {
  const SourceCase& c = GetParam();
  // With three bytes per pixel the index is cut to 24 bits, but 1001 × 333 gives 333,333 pixels,
  // so the values stay distinct.
  std::vector<std::uint8_t> source = IndexedSource(c.width, c.height, c.bytesPerPixel);
  constexpr std::size_t kSlack = 64;  // bytes past the grid, which must keep their value
  for (const char* name : {"front", "right", "back", "left", "up", "down", "Front"}) {
    auto face = MakeFace(name);
    for (std::int32_t n = 1; n <= 67; ++n) {
      const std::size_t used = static_cast<std::size_t>(n) * n * c.bytesPerPixel;
      // Both buffers start with the same filler and the formula writes inside the grid alone, so
      // one comparison checks the pixels and the untouched slack together.
      std::vector<std::uint8_t> expected(used + kSlack, 0xA5);
      RenderLiteral(*face, n, c.width, c.height, source, expected, c.bytesPerPixel, c.rotationDegrees);
      for (SamplerKernel kernel : AvailableKernels()) {
        std::vector<std::uint8_t> actual(used + kSlack, 0xA5);
        // The target span includes the slack, so a write past the grid lands there and is seen in
        // the comparison instead of being stopped by the end of the buffer.
        Sampling sampling(*face, n, c.width, c.height, source, actual, kernel, c.rotationDegrees, c.bytesPerPixel);
        sampling.All();
        if (expected != actual) {
          // The search needs no end test because the buffers have equal length and are known to
          // differ.
          std::size_t at = 0;
          while (expected[at] == actual[at]) ++at;
          // Turns the byte position back into a sample: on a grid of 5 with four bytes per pixel,
          // byte 47 is pixel 11, which is sample (1, 2). A row of n or more means the difference
          // is in the slack.
          const std::int64_t pixel = static_cast<std::int64_t>(at) / c.bytesPerPixel;
          FAIL() << name << ", grid " << n << ", " << SamplerKernelName(kernel) << ": first difference at sample ("
                 << pixel % n << ", " << pixel / n << ")";
        }
        ASSERT_EQ(sampling.state.i.load(), n * n);
        ASSERT_EQ(face->ProcessedPixels(), n * n);
        // The face is reused for the next route and grid size while the Sampling is new each time.
        // Without this reset the face's count would carry over and the next check would fail.
        face->ProcessedPixels(0);
      }
    }
  }
}

// Longitude lies between −π and π before the turn is added. A turn of 720 moves it to between 3π
// and 5π, and −45 moves its lower end to −5π/4, so sums fall on both sides of the range [0, tau).
// The tiny sources, down to 1 × 1, make the index clamp matter.
INSTANTIATE_TEST_SUITE_P(Sources, MatchesLiteralFormula,
                         ::testing::Values(SourceCase{4096, 2048, 4, 180}, SourceCase{4004, 2002, 4, 180},
                                           SourceCase{1001, 333, 4, 180}, SourceCase{5, 9, 4, 180},
                                           SourceCase{7, 5, 4, 180}, SourceCase{3, 2, 4, 180}, SourceCase{2, 1, 4, 180},
                                           SourceCase{1, 1, 4, 180},
                                           // Other turns take the general remainder.
                                           SourceCase{4096, 2048, 4, 0}, SourceCase{1001, 333, 4, 90},
                                           SourceCase{1001, 333, 4, -45}, SourceCase{4004, 2002, 4, 720},
                                           // Three bytes a pixel: the general routine.
                                           SourceCase{1001, 333, 3, 180}));

// Large indexes: a 16384 × 8192 source (512 MiB) on a 16384 grid, a few groups of
// eight columns of every face on every route, each sample against the literal
// formula: the grid's first and last columns, the middle (where the side faces'
// centres and the poles lie) and an odd place between.
TEST(MatchesLiteralFormulaAtLargeIndexes, ColumnGroupsOfA16384GridOnA16384Source) {
  // A full face at this size would need 1 GiB, so eight columns at a time go into a strip of 16384
  // × 8 × 4 bytes, which is 512 KiB.
  constexpr std::int32_t kWidth = 16384, kHeight = 8192, kGrid = 16384, kGroup = 8;
  const std::vector<std::uint8_t> source = IndexedSource(kWidth, kHeight);
  std::vector<std::uint8_t> strip(static_cast<std::size_t>(kGrid) * kGroup * 4);
  // Stays empty: SampleColumnsInto is handed the strip as its destination, so the context's own
  // face buffer is not needed.
  std::vector<std::uint8_t> noFaceBuffer;
  for (const char* name : kFaceNames) {
    auto face = MakeFace(name);
    // The groups start at 0, 5003, 8188 and 16376. The third covers columns 8188 to 8195, so both
    // middle columns, 8191 and 8192, are in it.
    for (std::int32_t x0 : {0, 5003, kGrid / 2 - kGroup / 2, kGrid - kGroup}) {
      std::vector<std::uint32_t> expected(static_cast<std::size_t>(kGrid) * kGroup);
      // Rows are computed in parallel without a lock because each y writes its own eight entries
      // of `expected`. The result is shared by all routes, so the slow formula runs once per
      // group.
      platform::ParallelFor(0, kGrid, Workers(), [&](std::int32_t y) {
        for (std::int32_t j = 0; j < kGroup; ++j)
          expected[static_cast<std::size_t>(y) * kGroup + j] =
              static_cast<std::uint32_t>(Literal(*face, kGrid, kGrid, kWidth, kHeight, x0 + j, y).src / 4);
      });
      for (SamplerKernel kernel : AvailableKernels()) {
        Sampling sampling(*face, kGrid, kWidth, kHeight, source, noFaceBuffer, kernel);
        // The last argument is the strip's row length in bytes, 32, in place of a full face's
        // 65536. The return value is the number of columns done, which must be the whole group.
        ASSERT_EQ(SampleColumnsInto(sampling.context, sampling.state, x0, x0 + kGroup, strip.data(), kGroup * 4),
                  kGroup);
        for (std::int32_t y = 0; y < kGrid; ++y)
          for (std::int32_t j = 0; j < kGroup; ++j) {
            // Column j here is the offset inside the group, so the grid column is x0 + j; the
            // strip and `expected` use the same index.
            const std::size_t at = static_cast<std::size_t>(y) * kGroup + j;
            ASSERT_EQ(PixelAt(strip, static_cast<std::int64_t>(at) * 4), expected[at])
                << name << ", " << SamplerKernelName(kernel) << ", sample (" << x0 + j << ", " << y << ")";
          }
      }
    }
  }
}

// The two exact shortcuts against the plain operations they replace.
TEST(SamplerMath, RoundHalfEvenIsNearbyint) {
  // These are values where common rounding tricks break. Adding 0.5 to 0.49999999999999994 and
  // taking the floor gives 1 instead of 0, and from 4503599627370496 (2 to the 52nd) upwards every
  // double is already whole and must come back unchanged.
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                -0.5,
                                1.5,
                                2.5,
                                -2.5,
                                3002.5000000000005,
                                0.49999999999999994,
                                1e15 + 0.5,
                                4503599627370495.5,
                                4503599627370496.0,
                                9007199254740993.0,
                                1e300,
                                -1e300,
                                std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::denorm_min()};
  // The seed is fixed so that a failing value turns up again on the next run.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> spread(-20000, 20000);
  for (int i = 0; i < 100000; ++i) values.push_back(spread(random));
  // Takes each half from −4000.5 + 1 up to 4000.5 together with the nearest doubles on either
  // side: the half itself goes to the even neighbour, while the other two go to the nearer whole
  // number.
  for (int i = -4000; i <= 4000; ++i) {
    values.push_back(i + 0.5);
    values.push_back(std::nextafter(i + 0.5, 1e9));
    values.push_back(std::nextafter(i + 0.5, -1e9));
  }
  for (double v : values) {
    const double expected = std::nearbyint(v);
    const double actual = sampler_math::RoundHalfEven(v);
    // Compares bits because == treats −0.0 and 0.0 as equal, and nearbyint(−0.5) is −0.0. The
    // expected value relies on the default rounding mode, to nearest with ties to even.
    ASSERT_EQ(std::memcmp(&expected, &actual, sizeof(double)), 0) << v;
#if defined(__SSE2__)
    double lanes[2];
    // Puts v and −v in the two lanes so that swapped lanes or a lost sign are noticed.
    sampler_math::RoundHalfEven(sampler_math::Pack2::Of(v, -v)).Store(lanes);
    const double negated = std::nearbyint(-v);
    ASSERT_EQ(std::memcmp(&expected, &lanes[0], sizeof(double)), 0) << v;
    ASSERT_EQ(std::memcmp(&negated, &lanes[1], sizeof(double)), 0) << -v;
#endif
  }
  // NaN is tested apart from the list because its bit pattern may differ between two correct
  // results, which memcmp would reject.
  EXPECT_TRUE(std::isnan(sampler_math::RoundHalfEven(std::numeric_limits<double>::quiet_NaN())));
}

TEST(SamplerMath, TurnedLongitudeIsTheDoubleRemainder) {
  // The double remainder is not the identity even inside the range: for 5e-324, adding tau
  // swallows the tiny value and the second remainder gives 0. A shortcut that simply returned an
  // in-range input would fail here.
  std::vector<double> values = {0.0,
                                -0.0,
                                tau,
                                std::nextafter(tau, 0),
                                std::nextafter(tau, 10),
                                kPi,
                                -kPi,
                                -1.0,
                                1.0,
                                -tau,
                                2 * tau,
                                1e300,
                                -1e300,
                                5e-324,
                                -5e-324,
                                3.0 * tau + 0.25};
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> inRange(0, tau);
  std::uniform_real_distribution<double> wide(-40, 40);
  for (int i = 0; i < 100000; ++i) {
    values.push_back(inRange(random));
    values.push_back(wide(random));
    // Gives values at most about 6e-12 below tau, where rounding in the added tau can carry the
    // result across the end of the range.
    values.push_back(tau - std::ldexp(inRange(random), -40));
  }
  for (std::size_t k = 0; k < values.size(); ++k) {
    const double p = values[k];
    const double expected = std::fmod(std::fmod(p, tau) + tau, tau);
    const double actual = sampler_math::TurnedLongitude(p);
    ASSERT_EQ(std::memcmp(&expected, &actual, sizeof(double)), 0) << p;
#if defined(__SSE2__)
    // In a pack beside another value, in range or not.
    const double other = values[(k * 7 + 3) % values.size()];
    // Each lane has its own expected value, since one may need the full remainder while the other
    // does not. The partner index moves in steps of 7 from 3, so values from different groups of
    // the list meet.
    const double otherExpected = std::fmod(std::fmod(other, tau) + tau, tau);
    double lanes[2];
    sampler_math::TurnedLongitude(sampler_math::Pack2::Of(p, other)).Store(lanes);
    ASSERT_EQ(std::memcmp(&expected, &lanes[0], sizeof(double)), 0) << p;
    ASSERT_EQ(std::memcmp(&otherExpected, &lanes[1], sizeof(double)), 0) << other;
#endif
  }
  EXPECT_TRUE(std::isnan(sampler_math::TurnedLongitude(std::numeric_limits<double>::quiet_NaN())));
}

// The clamp in double equals the integer clamp of the converted whole number.
TEST(SamplerMath, ClampIndexIsTheIntegerClamp) {
  // NaN, the infinities and ±3e9 do not fit an int32, so what they clamp to follows from ToInt32;
  // ClampIndex has to reach the same answer while staying in double.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The largest maximum, 2147483646, is one below the largest int32, so the cast of `max` below
  // stays in range and 2147483647 still has something to be clamped to.
  for (double max : {0.0, 1.0, 4095.0, 2147483646.0})
    for (double whole : {-0.0, 0.0, -1.0, 1.0, 4095.0, 4096.0, -3e9, 3e9, 2147483647.0, nan, inf, -inf}) {
      const double expected = Clamp(sampler_math::ToInt32(whole), 0, static_cast<std::int32_t>(max));
      EXPECT_EQ(sampler_math::ClampIndex(whole, max), expected) << whole << " to " << max;
#if defined(__SSE2__)
      double lanes[2];
      sampler_math::ClampIndex(sampler_math::Pack2::Of(whole, whole), max).Store(lanes);
      EXPECT_EQ(lanes[0], expected) << whole << " to " << max;
#endif
    }
}

// ---------------------------------------------------------------------------------
// Counting, progress, cancellation, limits.

struct CountCase {
  // `raises` is n² / 100000 rounded down, the number of multiples reached by the end of the grid.
  std::int32_t n;
  int raises;
};

class Progress : public ::testing::TestWithParam<CountCase> {};

// Several workers: each multiple of 100,000 raises once, counters end at n².
TEST_P(Progress, RaisesOncePerHundredThousandSamples) {
  const CountCase& c = GetParam();
  auto face = MakeFace("up");
  std::vector<std::uint8_t> source = IndexedSource(64, 32);
  std::vector<std::uint8_t> target(static_cast<std::size_t>(c.n) * c.n * 4 + 4096, 0x5A);
  Sampling sampling(*face, c.n, 64, 32, source, target);
  // Atomic because the handler can be called from more than one worker.
  std::atomic<int> raises{0};
  sampling.context.raiseUpdated = [&] { ++raises; };
  sampling.AllParallel(Workers());
  EXPECT_EQ(raises.load(), c.raises);
  EXPECT_EQ(sampling.state.i.load(), c.n * c.n);
  EXPECT_EQ(face->ProcessedPixels(), c.n * c.n);
  for (std::size_t k = static_cast<std::size_t>(c.n) * c.n * 4; k < target.size(); ++k)
    ASSERT_EQ(target[k], 0x5A) << "byte " << k << " beyond the grid";
}

// 316² = 99,856 just misses the first multiple and 317² = 100,489 just passes it. 1000² hits its
// tenth multiple exactly on the last sample, which must still count.
INSTANTIATE_TEST_SUITE_P(Grids, Progress,
                         ::testing::Values(CountCase{300, 0}, CountCase{316, 0}, CountCase{317, 1}, CountCase{1000, 10},
                                           CountCase{1024, 10}, CountCase{2048, 41}));

// On one worker the raise comes from the column whose samples reached the multiple,
// and a handler sees the time stored at the step before (none yet: the face's 0).
TEST(ProgressSteps, ComeFromTheColumnThatReachedEachMultiple) {
  auto face = MakeFace("front");
  std::vector<std::uint8_t> source = IndexedSource(64, 32);
  std::vector<std::uint8_t> target(1024 * 1024 * 4);
  Sampling sampling(*face, 1024, 64, 32, source, target);
  // Shared with the handler by reference and used as the loop variable below, so the handler can
  // record which column was running when it was called.
  std::int32_t column = -1;
  std::vector<std::int32_t> columns;
  std::vector<std::int64_t> seenTimes;
  sampling.context.raiseUpdated = [&] {
    columns.push_back(column);
    seenTimes.push_back(face->ProcessingTime());
    face->ProcessingTime(-1);  // overwritten by the time once the handler returns
  };
  for (column = 0; column < 1024; ++column) sampling.Column(column);
  ASSERT_EQ(columns.size(), 10u);
  // The column is the multiple divided by 1024, rounded up, less one. For the first, 100000 / 1024
  // rounds up to 98 columns, so column 97 raises, having brought the count to 100,352.
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(columns[k - 1], (k * 100000 + 1023) / 1024 - 1) << "multiple " << k;
  EXPECT_EQ(seenTimes[0], 0);
  // The handler left −1 behind at the step before, so a value of 0 or more shows that a time was
  // stored after it returned.
  for (std::size_t k = 1; k < seenTimes.size(); ++k) EXPECT_GE(seenTimes[k], 0);
  EXPECT_GE(face->ProcessingTime(), 0);
}

TEST(Cancellation, ColumnsStartedAfterItLeaveTheBufferAndCountersAlone) {
  auto face = MakeFace("back");
  std::vector<std::uint8_t> source = IndexedSource(4096, 2048);
  std::vector<std::uint8_t> target(512 * 512 * 4, 0xCD);
  platform::CancellationTokenSource cancellation;
  Sampling sampling(*face, 512, 4096, 2048, source, target);
  sampling.context.cancellationToken = cancellation.Token();

  // The handler cancels while column 195 runs (it reaches 100,000): that column
  // still completes all of its rows, no later column samples anything.
  sampling.context.raiseUpdated = [&] { cancellation.Cancel(); };
  // Runs on one thread so that columns start in order and the set of finished ones is known; with
  // several workers, columns already under way could finish as well.
  sampling.All();
  // Rounds 100000 / 512 up to 196 columns, which makes 196 × 512 = 100,352 samples in both
  // counters.
  const std::int32_t finished = (100000 + 511) / 512;
  EXPECT_EQ(sampling.state.i.load(), finished * 512);
  EXPECT_EQ(face->ProcessedPixels(), finished * 512);

  std::vector<std::uint8_t> expected(target.size(), 0xCD);
  std::vector<std::uint8_t> all(target.size());
  RenderLiteral(*face, 512, 4096, 2048, source, all);
  // Builds the expected picture from the formula's pixels in the finished columns and the filler
  // 0xCD everywhere else, so a stray write in a later column is caught too.
  for (std::int32_t y = 0; y < 512; ++y)
    for (std::int32_t x = 0; x < finished; ++x) std::memcpy(&expected[(y * 512 + x) * 4], &all[(y * 512 + x) * 4], 4);
  EXPECT_TRUE(expected == target);
}

TEST(Cancellation, SetBeforeTheLoopSamplesNothing) {
  auto face = MakeFace("down");
  std::vector<std::uint8_t> source = IndexedSource(16, 8);
  std::vector<std::uint8_t> target(64 * 64 * 4, 0x11);
  platform::CancellationTokenSource cancellation;
  // Cancels before the token is even taken, so the workers find it set from their first column on.
  cancellation.Cancel();
  Sampling sampling(*face, 64, 16, 8, source, target);
  sampling.context.cancellationToken = cancellation.Token();
  sampling.AllParallel(Workers());
  EXPECT_EQ(sampling.state.i.load(), 0);
  EXPECT_EQ(face->ProcessedPixels(), 0);
  EXPECT_TRUE(std::all_of(target.begin(), target.end(), [](std::uint8_t b) { return b == 0x11; }));
}

// A face buffer one byte short of the grid: the samples before the bad one are
// copied and counted, the bad one copies nothing and fails.
TEST(Limits, AFaceBufferTooSmallFailsAtTheFirstSampleOutsideIt) {
  auto face = MakeFace("left");
  std::vector<std::uint8_t> source = IndexedSource(16, 8);
  std::vector<std::uint8_t> target(4 * 4 * 4 - 1, 0x77);
  Sampling sampling(*face, 4, 16, 8, source, target);
  // Columns 0 to 2 stay clear of the short end and add 12 samples. Column 3 then manages rows 0 to
  // 2 and fails at row 3, whose pixel starts at byte (4 × 3 + 3) × 4 = 60 and needs byte 63, one
  // past the end.
  for (std::int32_t x = 0; x < 3; ++x) sampling.Column(x);
  EXPECT_THROW(sampling.Column(3), platform::IndexOutOfRangeError);
  EXPECT_EQ(sampling.state.i.load(), 3 * 4 + 3);
  EXPECT_EQ(face->ProcessedPixels(), 3 * 4 + 3);
  // Byte 60 does exist, so finding the filler there shows that the bounds are checked for the
  // whole pixel before copying begins.
  EXPECT_EQ(target[4 * 4 * 4 - 4], 0x77);  // the failing sample's first byte
  std::vector<std::uint8_t> expected(4 * 4 * 4);
  RenderLiteral(*face, 4, 16, 8, source, expected);
  // Leaves out the failing pixel's three existing bytes and compares the 60 bytes of the 15 good
  // samples.
  EXPECT_TRUE(std::equal(target.begin(), target.end() - 3, expected.begin()));
}

TEST(Limits, ASourceBufferTooSmallFails) {
  auto face = MakeFace("down");
  std::vector<std::uint8_t> source = IndexedSource(16, 8);
  // Leaves 7 × 16 × 4 = 448 bytes, while the sampler is still told the height is 8. Its clamp
  // therefore allows row 7, and the length of the buffer has to stop the read.
  source.resize(source.size() - 16 * 4);  // the last row is missing
  std::vector<std::uint8_t> target(8 * 8 * 4);
  Sampling sampling(*face, 8, 16, 8, source, target);
  EXPECT_THROW(sampling.Column(4), platform::IndexOutOfRangeError);  // the centre looks at the last row
  // The failing sample is not counted, so the column's count stays below its eight rows.
  EXPECT_LT(sampling.state.i.load(), 8);
}

}  // namespace
}  // namespace orvane::engine
