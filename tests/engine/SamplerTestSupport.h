#pragma once

// What the sampler's tests and benchmarks share: faces without a page, sources whose
// pixels tell which one a sample took, one face's sampling state over buffers of the
// caller's, the routes this processor has, and the per-sample formula written out
// literally (the reference every sampled byte must match).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/Face.h"
#include "engine/OutputConfiguration.h"
#include "engine/Sampler.h"
#include "graphics/CanvasBitmap.h"
#include "graphics/CanvasDevice.h"
#include "platform/ByteBuffer.h"
#include "platform/Parallel.h"

namespace orvane::engine::sampler_testing {

inline constexpr double kPi = 3.141592653589793;
inline constexpr const char* kFaceNames[6] = {"front", "right", "back", "left", "up", "down"};

// A face of this name with a 1 × 1 preview bitmap of its own.
inline std::unique_ptr<Face> MakeFace(const std::string& name) {
  static const OutputConfiguration configuration;
  static const auto device = std::make_shared<graphics::CanvasDevice>(16384);
  auto bitmap =
      std::make_shared<graphics::CanvasBitmap>(device, platform::MakeByteArray(4), 0, graphics::BitmapSize{1, 1}, 4);
  return std::make_unique<Face>(name, 0, 0, std::move(bitmap), configuration);
}

// A source whose every pixel holds its own index (little-endian, `bytesPerPixel`
// bytes, the high bytes dropped), so a face buffer tells which pixel each sample took.
inline std::vector<std::uint8_t> IndexedSource(std::int64_t width, std::int64_t height, int bytesPerPixel = 4) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width * height * bytesPerPixel));
  if (bytesPerPixel == 4) {
    for (std::int64_t p = 0; p < width * height; ++p) {
      const auto v = static_cast<std::uint32_t>(p);
      std::memcpy(&bytes[static_cast<std::size_t>(p) * 4], &v, 4);
    }
    return bytes;
  }
  for (std::int64_t p = 0; p < width * height; ++p)
    for (int k = 0; k < bytesPerPixel; ++k) bytes[p * bytesPerPixel + k] = static_cast<std::uint8_t>(p >> (8 * k));
  return bytes;
}

// The routes this build and processor have, each as itself (never Best).
inline std::vector<SamplerKernel> AvailableKernels() {
  std::vector<SamplerKernel> kernels;
  for (SamplerKernel k : {SamplerKernel::Avx512, SamplerKernel::Avx2, SamplerKernel::Portable})
    if (HaveSamplerKernel(k)) kernels.push_back(k);
  return kernels;
}

// Everything one face's sampling needs, over caller-owned buffers.
struct Sampling {
  SamplerContext context;
  FaceSamplingState state;

  Sampling(Face& face, std::int32_t n, double sourceWidth, double sourceHeight, std::span<const std::uint8_t> source,
           std::span<std::uint8_t> target, SamplerKernel kernel = SamplerKernel::Best,
           std::int32_t rotationDegrees = 180, std::int32_t bytesPerPixel = 4) {
    context.rotationDegrees = rotationDegrees;
    context.sourceBytes = source;
    context.faceBytes = target;
    context.kernel = kernel;
    state.face = &face;
    state.sampleWidth = n;
    state.sampleHeight = n;
    state.sourceWidth = sourceWidth;
    state.sourceHeight = sourceHeight;
    state.bytesPerPixel = bytesPerPixel;
    state.timer.Start();
  }
  void Column(std::int32_t x) { SampleColumn(context, state, x); }
  void All() {
    for (std::int32_t x = 0; x < state.sampleWidth; ++x) Column(x);
  }
  void AllParallel(int workers) {
    platform::ParallelFor(0, state.sampleWidth, workers, [this](std::int32_t x) { Column(x); });
  }
};

// The per-sample formula written out literally, one step after another, with the
// standard library's functions.
struct LiteralSample {
  double a, b;
  Vector3 v;
  double r, theta, lambda, fy, u, fx;
  std::int32_t sx, sy;
  std::int64_t src, dst;
};

inline std::int32_t LiteralToInt(double v) {
  if (std::isnan(v)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

inline LiteralSample Literal(const Face& face, std::int32_t sampleWidth, std::int32_t sampleHeight, double sourceWidth,
                             double sourceHeight, std::int32_t x, std::int32_t y, std::int32_t bytesPerPixel = 4,
                             std::int32_t rotationDegrees = 180) {
  LiteralSample s{};
  s.a = ((x + 0.5) * 2) / sampleWidth - 1;
  s.b = ((y + 0.5) * 2) / sampleHeight - 1;
  s.v = face.GetOrientation(s.a, s.b);
  const double t = rotationDegrees * kPi / 180;
  s.r = std::sqrt((s.v.X() * s.v.X() + s.v.Y() * s.v.Y()) + s.v.Z() * s.v.Z());
  s.theta = std::acos(s.v.Z() / s.r);
  s.lambda = std::atan2(s.v.Y(), s.v.X());
  s.fy = s.theta * sourceHeight / kPi - 0.5;
  s.u = std::fmod(std::fmod(s.lambda + t, tau) + tau, tau);
  s.fx = s.u * sourceWidth / kPi * 0.5 - 0.5;
  s.sx = Clamp(LiteralToInt(std::nearbyint(s.fx)), 0, static_cast<std::int32_t>(sourceWidth) - 1);
  s.sy = Clamp(LiteralToInt(std::nearbyint(s.fy)), 0, static_cast<std::int32_t>(sourceHeight) - 1);
  s.src = static_cast<std::int64_t>((s.sy * sourceWidth + s.sx) * bytesPerPixel);
  s.dst = (static_cast<std::int64_t>(sampleWidth) * y + x) * bytesPerPixel;
  return s;
}

// Columns [x0, x1) of an n × n grid, every row, by the literal formula.
inline void RenderLiteral(const Face& face, std::int32_t n, std::int32_t sourceWidth, std::int32_t sourceHeight,
                          std::span<const std::uint8_t> source, std::span<std::uint8_t> target, int bytesPerPixel = 4,
                          std::int32_t rotationDegrees = 180, std::int32_t x0 = 0, std::int32_t x1 = -1) {
  for (std::int32_t x = x0; x < (x1 < 0 ? n : x1); ++x)
    for (std::int32_t y = 0; y < n; ++y) {
      const LiteralSample s = Literal(face, n, n, sourceWidth, sourceHeight, x, y, bytesPerPixel, rotationDegrees);
      for (int k = 0; k < bytesPerPixel; ++k) target[s.dst + k] = source[s.src + k];
    }
}

}  // namespace orvane::engine::sampler_testing
