// Inputs that once went wrong in the decoders, rebuilt here as bytes: what the fuzz
// target found, and what the source corpus of the page showed.
#include <gtest/gtest.h>

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <string>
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

// ---- PNG metadata the decoder has no use for ----

void PutBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * (3 - k)));
}

// One PNG chunk: length, type, data and its CRC-32.
std::vector<std::uint8_t> Chunk(const char* type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> c(12 + data.size());
  PutBe32(c, 0, static_cast<std::uint32_t>(data.size()));
  std::copy_n(type, 4, c.begin() + 4);
  std::copy(data.begin(), data.end(), c.begin() + 8);
  PutBe32(c, 8 + data.size(), libdeflate_crc32(0, &c[4], 4 + data.size()));
  return c;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A keyword, its NUL, compression method 0 and a zlib stream of `size` zero bytes
// (about a thousandth of that once compressed).
std::vector<std::uint8_t> ZtxtOfZeros(std::size_t size) {
  const std::vector<std::uint8_t> zeros(size, 0);
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  std::vector<std::uint8_t> z(libdeflate_zlib_compress_bound(compressor, size));
  z.resize(libdeflate_zlib_compress(compressor, zeros.data(), size, z.data(), z.size()));
  libdeflate_free_compressor(compressor);
  std::vector<std::uint8_t> data = Bytes(std::string("Comment") + '\0' + '\0');
  data.insert(data.end(), z.begin(), z.end());
  return data;
}

// A small proper PNG with `chunks` inserted right after IHDR (before the image
// data) and the same again right before IEND.
std::vector<std::uint8_t> PngWith(const std::vector<std::vector<std::uint8_t>>& chunks,
                                  const std::vector<std::uint8_t>& pixels, int w, int h) {
  const ConstPixelView view{pixels.data(), w, h, static_cast<std::ptrdiff_t>(w) * 4, PixelFormat::Bgra8Premultiplied};
  const std::vector<std::uint8_t> plain = EncodePng(view);
  constexpr std::size_t kAfterIhdr = 8 + 12 + 13;
  std::vector<std::uint8_t> out(plain.begin(), plain.begin() + kAfterIhdr);
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  out.insert(out.end(), plain.begin() + kAfterIhdr, plain.end() - 12);
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  out.insert(out.end(), plain.end() - 12, plain.end());
  return out;
}

struct MetadataCase {
  const char* label;
  std::vector<std::vector<std::uint8_t>> chunks;
};

// Valid files whose text and metadata once made the decoder give up ("reached
// chunk/cache limits"): the chunks are skipped and the pixels come out whole.
TEST(DecodeRegressions, PngMetadataOrvaneDoesNotUseIsSkipped) {
  constexpr int w = 7, h = 5;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(i * 7);

  std::vector<MetadataCase> cases;
  {
    MetadataCase c{"5000 tEXt chunks", {}};
    for (int i = 0; i < 5000; ++i)
      c.chunks.push_back(Chunk("tEXt", Bytes("Note" + std::string(1, '\0') + std::to_string(i))));
    cases.push_back(std::move(c));
  }
  cases.push_back({"a zTXt of 80 MiB", {Chunk("zTXt", ZtxtOfZeros(std::size_t{80} << 20))}});
  {
    MetadataCase c{"3000 iTXt chunks", {}};
    for (int i = 0; i < 3000; ++i)
      c.chunks.push_back(Chunk("iTXt", Bytes("Title" + std::string(1, '\0') + '\0' + '\0' + "en" + '\0' + '\0' + "x")));
    cases.push_back(std::move(c));
  }
  cases.push_back({"an iCCP of 100 MiB", {Chunk("iCCP", ZtxtOfZeros(std::size_t{100} << 20))}});
  cases.push_back({"an unknown chunk of 70 MiB", {Chunk("orVa", std::vector<std::uint8_t>(std::size_t{70} << 20, 1))}});
  cases.push_back({"an eXIf of 1 MiB", {[] {
                     std::vector<std::uint8_t> exif = Bytes("MM");
                     exif.insert(exif.end(), {0, 42, 0, 0, 0, 8});
                     exif.resize(std::size_t{1} << 20);
                     return Chunk("eXIf", exif);
                   }()}});

  for (const MetadataCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::uint8_t> png = PngWith(c.chunks, pixels, w, h);
    DecodedImage image;
    ASSERT_NO_THROW(image = DecodeImage(png, 16384));
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    for (int y = 0; y < h; ++y)
      EXPECT_TRUE(std::equal(image.View().Row(y), image.View().Row(y) + 4 * w, pixels.data() + 4 * w * y))
          << "row " << y;
  }
}

// What the decoder does read keeps its checks: a text chunk whose length runs past
// the end of the file leaves the file truncated, and a damaged image data stream
// after skipped chunks is still refused.
TEST(DecodeRegressions, PngWithSkippedChunksKeepsItsChecks) {
  constexpr int w = 4, h = 4;
  const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4, 255);
  std::vector<std::uint8_t> png = PngWith({Chunk("tEXt", Bytes(std::string("a") + '\0' + "b"))}, pixels, w, h);
  std::vector<std::uint8_t> cut(png.begin(), png.begin() + 33 + 6);  // a text chunk's header claiming more
  EXPECT_THROW(DecodeImage(cut, 16384), DecodeError);
  std::vector<std::uint8_t> damaged = png;
  damaged[33 + 15 + 12] ^= 0xFF;  // the first bytes of the image data chunk's data
  EXPECT_THROW(DecodeImage(damaged, 16384), DecodeError);
}

}  // namespace
}  // namespace orvane::graphics
