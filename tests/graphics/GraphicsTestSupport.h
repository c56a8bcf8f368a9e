#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "graphics/ImageCodecs.h"
#include "graphics/PixelFormat.h"
#include "graphics/PixelOps.h"
#include "graphics/ResamplerTesting.h"

namespace orvane::graphics::testing {

// Runs `check` on each route of the resampler this processor has: its AVX2 kernels
// where it has them, then the generic kernels that every processor has.
template <typename Check>
void ForEachResamplerRoute(Check check) {
  if (ResamplerHasAvx2Kernels()) {
    SCOPED_TRACE("AVX2 kernels");
    check();
  }
  AllowResamplerAvx2ForTesting(false);
  {
    SCOPED_TRACE("generic kernels");
    check();
  }
  AllowResamplerAvx2ForTesting(true);
}

// A straight RGBA test picture in memory.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4, straight alpha

  std::uint8_t* At(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
  const std::uint8_t* At(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }

  // The same picture as premultiplied BGRA, the form our bitmaps hold.
  std::vector<std::uint8_t> ToBgraPremultiplied() const {
    std::vector<std::uint8_t> out(rgba);
    RgbaStraightToBgraPremultiplied(out.data(), out.size() / 4);
    return out;
  }
};

// Pictures with a feature in every row and column, so that row order, channel order
// and off-by-one errors all show.
inline RgbaImage MakePattern(int w, int h, bool withAlpha, unsigned seed = 1) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.At(x, y);
      p[0] = static_cast<std::uint8_t>(rng());
      p[1] = static_cast<std::uint8_t>(rng());
      p[2] = static_cast<std::uint8_t>(rng());
      p[3] = withAlpha ? static_cast<std::uint8_t>(rng()) : 255;
    }
  return img;
}

// Smooth colour ramps: what a lossy codec keeps well.
inline RgbaImage MakeGradient(int w, int h) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.At(x, y);
      p[0] = static_cast<std::uint8_t>(255 * x / std::max(1, w - 1));
      p[1] = static_cast<std::uint8_t>(255 * y / std::max(1, h - 1));
      p[2] = static_cast<std::uint8_t>(255 * (x + y) / std::max(1, w + h - 2));
      p[3] = 255;
    }
  return img;
}

inline std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return {};
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

inline void WriteFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr) << p;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

inline bool HaveImageMagick() { return std::system("convert -version > /dev/null 2>&1") == 0; }

// Runs ImageMagick's convert over a raw RGBA picture: `convert -size WxH -depth 8
// rgba:in <options> <prefix>out` (prefix: a coder such as "PNG8:", or empty).
// Returns the written file's bytes (empty on failure).
inline std::vector<std::uint8_t> ConvertWithImageMagick(const RgbaImage& img, const std::string& options,
                                                        const std::string& prefix, const std::filesystem::path& out) {
  const auto raw = out.parent_path() / (out.filename().string() + ".rgba");
  WriteFile(raw, img.rgba);
  const std::string cmd = "convert -size " + std::to_string(img.width) + "x" + std::to_string(img.height) +
                          " -depth 8 rgba:" + raw.string() + " " + options + " " + prefix + out.string() +
                          " > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  return ReadFile(out);
}

// Decodes a file with ImageMagick into straight RGBA (a decoder independent of ours).
inline std::vector<std::uint8_t> DecodeWithImageMagick(const std::filesystem::path& in, int& w, int& h) {
  const auto raw = in.string() + ".out.rgba";
  const std::string size = in.string() + ".size";
  const std::string cmd =
      "convert " + in.string() + " -depth 8 rgba:" + raw + " && identify -format '%w %h' " + in.string() + " > " + size;
  if (std::system(cmd.c_str()) != 0) return {};
  std::FILE* f = std::fopen(size.c_str(), "r");
  if (!f || std::fscanf(f, "%d %d", &w, &h) != 2) {
    if (f) std::fclose(f);
    return {};
  }
  std::fclose(f);
  return ReadFile(raw);
}

// Largest absolute channel difference and mean absolute difference of two buffers.
struct Difference {
  int max = 0;
  double mean = 0;
};
inline Difference Compare(const std::vector<std::uint8_t>& a, const std::uint8_t* b, std::size_t n) {
  Difference d;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int e = std::abs(int(a[i]) - int(b[i]));
    d.max = std::max(d.max, e);
    sum += e;
  }
  d.mean = n ? sum / static_cast<double>(n) : 0;
  return d;
}

// Index of the first differing byte (or -1), for exact comparisons with a readable
// failure message.
inline long FirstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return -1;
}

inline ConstPixelView ViewOf(const std::vector<std::uint8_t>& bgra, int w, int h) {
  return {bgra.data(), w, h, static_cast<std::ptrdiff_t>(w) * 4, PixelFormat::Bgra8Premultiplied};
}

}  // namespace orvane::graphics::testing
