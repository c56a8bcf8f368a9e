// Inputs that once went wrong in the decoders, rebuilt here as bytes: what the fuzz
// target found, and what the source corpus of the page showed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "graphics/CanvasBitmap.h"
#include "graphics/ImageCodecs.h"

namespace orvane::graphics {
namespace {

void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// A bottom-up true-colour BMP of w × h with a BITMAPINFOHEADER; pixel (x, y) is
// blue x × 40, green y × 80, red 200, opaque.
std::vector<std::uint8_t> TrueColourBmp(int w, int h, int bitCount) {
  const std::size_t stride = (static_cast<std::size_t>(w) * bitCount / 8 + 3) / 4 * 4;
  std::vector<std::uint8_t> b(54 + stride * h);
  b[0] = 'B', b[1] = 'M';
  PutLe32(b, 2, static_cast<std::uint32_t>(b.size()));
  PutLe32(b, 10, 54);
  PutLe32(b, 14, 40);
  PutLe32(b, 18, static_cast<std::uint32_t>(w));
  PutLe32(b, 22, static_cast<std::uint32_t>(h));
  b[26] = 1;
  b[28] = static_cast<std::uint8_t>(bitCount);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &b[54 + (h - 1 - y) * stride + x * bitCount / 8];
      p[0] = static_cast<std::uint8_t>(x * 40), p[1] = static_cast<std::uint8_t>(y * 80), p[2] = 200;
      if (bitCount == 32) p[3] = 255;
    }
  return b;
}

// The fuzz target's first finding: a 24-bit BMP whose header declares 3.2 billion
// colour-table entries (biClrUsed 0xBFBFBFBF). The table of a true-colour image is
// never used, but the decoder read that many entries past the end of the file.
// It must decode, with its pixels, whatever the count says.
TEST(DecodeRegressions, TrueColourBmpWithAHugeColourCountDecodes) {
  for (int bitCount : {24, 32}) {
    for (std::uint32_t colours : {0xBFBFBFBFu, 0xFFFFFFFFu, 257u}) {
      std::vector<std::uint8_t> bmp = TrueColourBmp(5, 3, bitCount);
      PutLe32(bmp, 46, colours);
      const DecodedImage image = DecodeImage(bmp, 16384);
      ASSERT_EQ(image.width, 5);
      ASSERT_EQ(image.height, 3);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
          const std::uint8_t* p = image.View().Row(y) + 4 * x;
          EXPECT_EQ(p[0], x * 40);
          EXPECT_EQ(p[1], y * 80);
          EXPECT_EQ(p[2], 200);
          EXPECT_EQ(p[3], 255);
        }
    }
  }
}

// A large decode maps its fresh buffer in on helper threads while the decoder
// writes it. The helpers once stored a zero into the first byte of each page they
// reached, after the decoder had already written it: now and then a pixel's blue
// became 0. A white image that decodes fast makes the decoder outrun the helpers.
TEST(DecodeRegressions, ALargeDecodeKeepsEveryByte) {
  constexpr int w = 4096, h = 2048;  // 32 MiB of pixels: the helpers run
  const std::vector<std::uint8_t> white(static_cast<std::size_t>(w) * h * 4, 255);
  const ConstPixelView view{white.data(), w, h, static_cast<std::ptrdiff_t>(w) * 4, PixelFormat::Bgra8Premultiplied};
  const std::vector<std::vector<std::uint8_t>> files = {EncodePng(view), EncodeJpeg(view, 100)};
  for (const auto& file : files) {
    for (int run = 0; run < 4; ++run) {
      const DecodedImage image = DecodeImage(file, 16384);
      ASSERT_EQ(image.pixels->size(), white.size());
      const auto* p = image.pixels->data();
      const auto wrong = std::count_if(p, p + image.pixels->size(), [](std::uint8_t v) { return v != 255; });
      EXPECT_EQ(wrong, 0) << (DetectImageKind(file) == ImageKind::Png ? "PNG" : "JPEG") << " run " << run;
    }
  }
}

}  // namespace
}  // namespace orvane::graphics
