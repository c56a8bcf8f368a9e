// Decoding: every file variant we accept, written at test time by ImageMagick (or by
// hand where ImageMagick does not write the variant), decoded and compared with the
// picture it was made from.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <turbojpeg.h>

#include <cstring>
#include <functional>

#include "GraphicsTestSupport.h"
#include "graphics/CanvasBitmap.h"
#include "graphics/ImageCodecs.h"
#include "support/TestEnvironment.h"

namespace orvane::graphics {
namespace {

using namespace orvane::graphics::testing;

// Kinds of source picture, each restricted to what some file variants can store, such as few
// colours, equal channels or no transparency. That is what lets the lossless cases demand an exact
// match.
enum class Picture {
  Random,
  RandomOpaque,
  Palette,
  PaletteBinaryAlpha,
  Grey,
  GreyAlpha,
  BlackWhite,
  Gradient,
  GreyGradient
};

// Starts from the shared pattern and rewrites each pixel as the kind requires. The result depends
// only on the arguments, so a test can compare a decoded file with the same picture it was written
// from.
RgbaImage MakePicture(Picture kind, int w, int h) {
  RgbaImage img = MakePattern(w, h, true, 7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.At(x, y);
      // A repeatable number per position that picks the colour. At (1, 1) it is 37 + 91 + 1 = 129:
      // 129 % 5 = 4 selects the last palette colour, and 129 % 3 = 0 gives white in BlackWhite.
      const unsigned v = static_cast<unsigned>(x * 37 + y * 91 + x * y);
      switch (kind) {
        case Picture::Random:
          break;
        case Picture::RandomOpaque:
          p[3] = 255;
          break;
        case Picture::Palette:
        case Picture::PaletteBinaryAlpha: {
          // Five colours fit a 4-bit palette. The third has alpha 0, which PaletteBinaryAlpha
          // keeps and Palette overwrites with 255.
          static constexpr std::uint8_t kColours[5][4] = {
              {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 0}, {200, 100, 50, 255}, {20, 40, 60, 255}};
          std::memcpy(p, kColours[v % 5], 4);
          if (kind == Picture::Palette) p[3] = 255;
          break;
        }
        case Picture::Grey:
          // Red is copied to green and blue, so a file with one grey channel loses nothing.
          // GreyAlpha does the same but leaves the pattern's alpha alone.
          p[1] = p[2] = p[0];
          p[3] = 255;
          break;
        case Picture::GreyAlpha:
          p[1] = p[2] = p[0];
          break;
        case Picture::BlackWhite:
          p[0] = p[1] = p[2] = (v % 3 == 0) ? 255 : 0;
          p[3] = 255;
          break;
        case Picture::Gradient:
        case Picture::GreyGradient: {
          // The gradient replaces the pattern's pixel completely, alpha included. It is built at
          // full picture size for each pixel, so these kinds suit the small sizes used here.
          const RgbaImage g = MakeGradient(w, h);
          std::memcpy(p, g.At(x, y), 4);
          if (kind == Picture::GreyGradient) p[1] = p[2] = p[0];
          break;
        }
      }
    }
  return img;
}

// What a PNG's header says, to make sure a case tests the variant it names.
struct PngHeader {
  int depth, colourType, interlace;
  bool trns;
};
PngHeader ReadPngHeader(const std::vector<std::uint8_t>& d) {
  // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes. For anything shorter the -1
  // values match no variant, so the caller's check fails instead of reading past the end.
  if (d.size() < 33) return {-1, -1, -1, false};
  const std::string all(d.begin(), d.end());
  // Depth, colour type and interlace method sit at fixed places because IHDR is the first chunk.
  // tRNS has no fixed place, so its four letters are searched for in the whole file.
  return {d[24], d[25], d[28], all.find("tRNS") != std::string::npos};
}

// JPEG: frame type (0xC0 baseline, 0xC2 progressive), component count, Adobe marker.
struct JpegHeader {
  // Stays -1 when no frame header is found before the scan, which matches no expected variant.
  int sof = -1, components = -1;
  bool adobe = false;
};
JpegHeader ReadJpegHeader(const std::vector<std::uint8_t>& d) {
  JpegHeader h;
  // Walks the segments from just after the start-of-image marker. The bound keeps the marker and
  // its two length bytes inside the file.
  for (std::size_t i = 2; i + 4 < d.size();) {
    if (d[i] != 0xFF) break;
    const int m = d[i + 1];
    const std::size_t len = (d[i + 2] << 8) | d[i + 3];
    if (m == 0xEE && std::memcmp(&d[i + 4], "Adobe", 5) == 0) h.adobe = true;
    // Of the frame types, only 0xC0 to 0xC3 are recognised. The component count is the byte at +9,
    // after length, precision, height and width.
    if ((m >= 0xC0 && m <= 0xC3) && i + 9 < d.size()) {
      h.sof = m;
      h.components = d[i + 9];
    }
    // Entropy-coded data follows the start-of-scan segment and has no length field, so the walk
    // cannot go on past it.
    if (m == 0xDA) break;
    // The stored length counts its own two bytes but not the two marker bytes, hence the extra 2.
    i += 2 + len;
  }
  return h;
}

struct BmpHeader {
  int headerSize, bitCount, compression;
};
BmpHeader ReadBmpHeader(const std::vector<std::uint8_t>& d) {
  // The compression field ends at byte 33, so 34 bytes are needed before the fields can be read.
  if (d.size() < 34) return {-1, -1, -1};
  // Reads the low 16 bits of each field, low byte first; that is enough for the values compared
  // here, such as a header size of 124.
  return {d[14] | d[15] << 8, d[28] | d[29] << 8, d[30] | d[31] << 8};
}

struct ImageMagickCase {
  const char* name;
  // Must be a picture that the variant can hold without loss when maxError is 0.
  Picture picture;
  const char* options;
  // A format prefix such as "PNG32:" goes before the output name and decides what ImageMagick
  // writes. Where it is empty, the extension decides.
  const char* prefix;
  const char* extension;
  int maxError;      // largest channel error allowed (0: exact)
  double meanError;  // mean channel error allowed
  // Looks at the written bytes and tells whether they are the variant that the case is named
  // after.
  std::function<bool(const std::vector<std::uint8_t>&)> isVariant;
};

void PrintTo(const ImageMagickCase& c, std::ostream* os) { *os << c.name; }

class ImageMagickDecodeTest : public ::testing::TestWithParam<ImageMagickCase> {};

// Writes the picture with ImageMagick, confirms the variant, decodes the bytes and compares the
// pixels. The reference is the source picture itself, so an error in our own encoders cannot hide
// one in the decoders.
TEST_P(ImageMagickDecodeTest, DecodesToTheSourcePicture) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  const ImageMagickCase& c = GetParam();
  const int w = 37, h = 23;  // odd sizes: row padding and chroma subsampling edges
  const RgbaImage picture = MakePicture(c.picture, w, h);
  const auto file = orvane::testing::MakeTempDir("decode") / (std::string(c.name) + c.extension);
  const std::vector<std::uint8_t> bytes = ConvertWithImageMagick(picture, c.options, c.prefix, file);
  ASSERT_FALSE(bytes.empty()) << "ImageMagick did not write " << c.name;
  // ImageMagick may choose another depth or colour type than a case means to test. Without this
  // check the case could pass and leave its variant untested.
  ASSERT_TRUE(c.isVariant(bytes)) << "ImageMagick wrote another variant than " << c.name;

  const DecodedImage decoded = DecodeImage(bytes, 16384);
  // The sizes are asserted before the comparison, which reads as many bytes from the decoded
  // buffer as the expected picture has.
  ASSERT_EQ(decoded.width, w);
  ASSERT_EQ(decoded.height, h);
  // Decoded pixels are premultiplied BGRA, so the source is converted to the same form. There a
  // fully transparent pixel is all zeros, and the colour a file stored beneath it does not matter.
  const std::vector<std::uint8_t> expected = picture.ToBgraPremultiplied();
  const Difference d = Compare(expected, decoded.pixels->data(), expected.size());
  if (c.maxError == 0) {
    // -1 means that no byte differs. An exact case reports where the first difference lies, and
    // its meanError is not used.
    EXPECT_EQ(FirstDifference(expected.data(), decoded.pixels->data(), expected.size()), -1);
  } else {
    EXPECT_LE(d.max, c.maxError);
    EXPECT_LE(d.mean, c.meanError);
  }
}

// Colour types are PNG's own numbers: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA. The
// tRNS flag separates a palette with transparency from an opaque one.
bool PngIs(const std::vector<std::uint8_t>& d, int depth, int colourType, int interlace, bool trns) {
  const PngHeader h = ReadPngHeader(d);
  return h.depth == depth && h.colourType == colourType && h.interlace == interlace && h.trns == trns;
}

// PNG and BMP are lossless, so those cases allow no error. The JPEG cases allow a bounded one,
// with a slightly higher mean for CMYK, which also goes through an ink conversion.
INSTANTIATE_TEST_SUITE_P(
    Files, ImageMagickDecodeTest,
    ::testing::Values(
        ImageMagickCase{"png_rgba8", Picture::Random, "", "PNG32:", ".png", 0, 0,
                        [](auto& d) { return PngIs(d, 8, 6, 0, false); }},
        ImageMagickCase{"png_rgb8", Picture::RandomOpaque, "", "PNG24:", ".png", 0, 0,
                        [](auto& d) { return PngIs(d, 8, 2, 0, false); }},
        ImageMagickCase{"png_rgba16", Picture::Random, "-depth 16", "PNG64:", ".png", 0, 0,
                        [](auto& d) { return PngIs(d, 16, 6, 0, false); }},
        ImageMagickCase{"png_palette_trns", Picture::PaletteBinaryAlpha, "", "PNG8:", ".png", 0, 0,
                        [](auto& d) { return PngIs(d, 8, 3, 0, true); }},
        ImageMagickCase{"png_grey8", Picture::Grey, "-colorspace Gray -define png:color-type=0 -define png:bit-depth=8",
                        "", ".png", 0, 0, [](auto& d) { return PngIs(d, 8, 0, 0, false); }},
        ImageMagickCase{"png_grey16", Picture::Grey,
                        "-colorspace Gray -depth 16 -define png:color-type=0 -define png:bit-depth=16", "", ".png", 0, 0,
                        [](auto& d) { return PngIs(d, 16, 0, 0, false); }},
        ImageMagickCase{"png_grey_alpha8", Picture::GreyAlpha, "-colorspace Gray -define png:color-type=4", "", ".png",
                        0, 0, [](auto& d) { return PngIs(d, 8, 4, 0, false); }},
        ImageMagickCase{"png_grey1", Picture::BlackWhite,
                        "-colorspace Gray -define png:color-type=0 -define png:bit-depth=1", "", ".png", 0, 0,
                        [](auto& d) { return PngIs(d, 1, 0, 0, false); }},
        ImageMagickCase{"png_interlaced", Picture::Random, "-interlace PNG", "PNG32:", ".png", 0, 0,
                        [](auto& d) { return PngIs(d, 8, 6, 1, false); }},
        ImageMagickCase{"jpeg_baseline", Picture::Gradient, "-quality 95", "", ".jpg", 24, 2.0,
                        [](auto& d) { auto h = ReadJpegHeader(d); return h.sof == 0xC0 && h.components == 3; }},
        ImageMagickCase{"jpeg_progressive", Picture::Gradient, "-quality 95 -interlace JPEG", "", ".jpg", 24, 2.0,
                        [](auto& d) { auto h = ReadJpegHeader(d); return h.sof == 0xC2 && h.components == 3; }},
        ImageMagickCase{"jpeg_grey", Picture::GreyGradient, "-colorspace Gray -quality 95", "", ".jpg", 12, 1.5,
                        [](auto& d) { auto h = ReadJpegHeader(d); return h.components == 1; }},
        ImageMagickCase{"jpeg_cmyk_adobe", Picture::Gradient, "-colorspace CMYK -quality 95", "", ".jpg", 24, 2.5,
                        [](auto& d) { auto h = ReadJpegHeader(d); return h.components == 4 && h.adobe; }},
        ImageMagickCase{"bmp_24", Picture::RandomOpaque, "", "BMP3:", ".bmp", 0, 0,
                        [](auto& d) { auto h = ReadBmpHeader(d); return h.bitCount == 24 && h.compression == 0; }},
        ImageMagickCase{"bmp_32_alpha_v5", Picture::Random, "", "BMP:", ".bmp", 0, 0,
                        [](auto& d) {
                          auto h = ReadBmpHeader(d);
                          // 124 is the size of a V5 header. Compression 3 means bit fields: masks
                          // in the header say where each channel lies, alpha included.
                          return h.headerSize == 124 && h.bitCount == 32 && h.compression == 3;
                        }},
        ImageMagickCase{"bmp_4_palette", Picture::Palette, "-type Palette", "BMP3:", ".bmp", 0, 0,
                        [](auto& d) { auto h = ReadBmpHeader(d); return h.bitCount == 4 && h.compression == 0; }},
        ImageMagickCase{"bmp_8_rle", Picture::Palette, "-alpha off -type Palette -compress RLE", "BMP3:", ".bmp", 0, 0,
                        [](auto& d) { auto h = ReadBmpHeader(d); return h.bitCount == 8 && h.compression == 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A palette PNG whose tRNS gives partial alpha to some entries and is shorter than
// the palette (the rest are opaque), made by hand: ImageMagick writes binary
// transparency only.
std::vector<std::uint8_t> Chunk(const char* type, const std::vector<std::uint8_t>& data) {
  // Four bytes of length, four of type, the data, then four of CRC.
  std::vector<std::uint8_t> c(8 + data.size() + 4);
  const auto n = static_cast<std::uint32_t>(data.size());
  c[0] = n >> 24, c[1] = n >> 16, c[2] = n >> 8, c[3] = n;
  // Copies exactly four letters without the terminator, so type must hold at least four
  // characters.
  std::memcpy(&c[4], type, 4);
  // An empty vector may return a null pointer, which memcpy must not be given even for zero bytes.
  // IEND takes this path.
  if (!data.empty()) std::memcpy(c.data() + 8, data.data(), data.size());
  // The checksum starts at the type, so the length in front of it is not covered.
  const std::uint32_t crc = libdeflate_crc32(0, &c[4], 4 + data.size());
  c[8 + n] = crc >> 24, c[9 + n] = crc >> 16, c[10 + n] = crc >> 8, c[11 + n] = crc;
  return c;
}

// Assembles signature, IHDR, the extra chunks, one IDAT and IEND. The extra chunks keep the
// caller's order and come before the image data, where PLTE and then tRNS have to be. Each row
// passed in must already begin with its filter byte.
std::vector<std::uint8_t> MakePng(std::uint32_t w, std::uint32_t h, int depth, int colourType,
                                  const std::vector<std::vector<std::uint8_t>>& extraChunks,
                                  const std::vector<std::uint8_t>& filteredRows) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The last three bytes stay 0: the standard compression and filter methods, and no interlacing.
  std::vector<std::uint8_t> ihdr(13, 0);
  ihdr[0] = w >> 24, ihdr[1] = w >> 16, ihdr[2] = w >> 8, ihdr[3] = w;
  ihdr[4] = h >> 24, ihdr[5] = h >> 16, ihdr[6] = h >> 8, ihdr[7] = h;
  ihdr[8] = static_cast<std::uint8_t>(depth);
  ihdr[9] = static_cast<std::uint8_t>(colourType);
  auto add = [&](const std::vector<std::uint8_t>& c) { png.insert(png.end(), c.begin(), c.end()); };
  add(Chunk("IHDR", ihdr));
  for (const auto& c : extraChunks) add(c);
  // With no rows the IDAT chunk is left out altogether.
  if (!filteredRows.empty()) {
    libdeflate_compressor* z = libdeflate_alloc_compressor(6);
    std::vector<std::uint8_t> idat(libdeflate_zlib_compress_bound(z, filteredRows.size()));
    // The buffer first has the worst-case size, so compression cannot run out of room, and is then
    // cut to the length actually written.
    idat.resize(libdeflate_zlib_compress(z, filteredRows.data(), filteredRows.size(), idat.data(), idat.size()));
    libdeflate_free_compressor(z);
    add(Chunk("IDAT", idat));
  }
  add(Chunk("IEND", {}));
  return png;
}

TEST(PngDecode, PaletteWithPartialTransparency) {
  const std::vector<std::uint8_t> plte = {255, 0, 0, 0, 255, 0, 0, 0, 255, 90, 60, 30};
  const std::vector<std::uint8_t> trns = {0, 128};  // entries 2 and 3 stay opaque
  const int w = 4, h = 2;
  // The second row mirrors the first, so every palette entry is looked up twice, in different
  // columns.
  const std::uint8_t index[h][w] = {{0, 1, 2, 3}, {3, 2, 1, 0}};
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < h; ++y) {
    rows.push_back(0);  // filter: none
    for (int x = 0; x < w; ++x) rows.push_back(index[y][x]);
  }
  const auto png = MakePng(w, h, 8, 3, {Chunk("PLTE", plte), Chunk("tRNS", trns)}, rows);
  const DecodedImage img = DecodeImage(png, 16384);
  ASSERT_EQ(img.width, w);
  // Indexed by palette entry, in premultiplied BGRA. Entry 1 is green with alpha 128, so green
  // becomes 255 × 128 / 255 = 128; entry 0 has alpha 0 and vanishes; entry 3 only changes its byte
  // order, from 90, 60, 30 to 30, 60, 90.
  const std::uint8_t expected[4][4] = {{0, 0, 0, 0}, {0, 128, 0, 128}, {255, 0, 0, 255}, {30, 60, 90, 255}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(0, std::memcmp(img.pixels->data() + (y * w + x) * 4, expected[index[y][x]], 4)) << x << "," << y;
}

// YCCK JPEG (four components, Adobe transform 2) from TurboJPEG's CMYK input, with
// the Adobe convention of inverted ink values.
TEST(JpegDecode, YcckWithAdobeInversion) {
  const RgbaImage picture = MakePicture(Picture::Gradient, 32, 16);
  std::vector<std::uint8_t> cmyk(32 * 16 * 4);
  for (int i = 0; i < 32 * 16; ++i) {
    const std::uint8_t* p = &picture.rgba[i * 4];
    // Black is what the brightest channel lacks, and the other inks cover the rest. For a channel
    // of 100 with a brightest of 200, k is 55, the ink is 100 × 255 / 200 = 127, and 128 and 200
    // are stored; 128 × 200 / 255 gives 100 again.
    const int k = 255 - std::max({p[0], p[1], p[2]});
    // A black pixel has k = 255, which would make the divisor zero; it needs no coloured ink.
    const auto ink = [&](int v) { return k == 255 ? 0 : (255 - v - k) * 255 / (255 - k); };
    cmyk[i * 4 + 0] = static_cast<std::uint8_t>(255 - ink(p[0]));
    cmyk[i * 4 + 1] = static_cast<std::uint8_t>(255 - ink(p[1]));
    cmyk[i * 4 + 2] = static_cast<std::uint8_t>(255 - ink(p[2]));
    cmyk[i * 4 + 3] = static_cast<std::uint8_t>(255 - k);
  }
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // TurboJPEG turns CMYK input into YCCK. Full chroma resolution and quality 98 keep the coding
  // loss small, so the limits below mostly measure the colour conversion.
  ASSERT_EQ(tjCompress2(tj, cmyk.data(), 32, 0, 16, TJPF_CMYK, &jpeg, &size, TJSAMP_444, 98, 0), 0);
  std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  const JpegHeader header = ReadJpegHeader(bytes);
  // Four components and the Adobe marker confirm the kind of file before its pixels are judged.
  ASSERT_EQ(header.components, 4);
  ASSERT_TRUE(header.adobe);

  const DecodedImage img = DecodeImage(bytes, 16384);
  const Difference d = Compare(picture.ToBgraPremultiplied(), img.pixels->data(), img.pixels->size());
  EXPECT_LE(d.max, 16);
  EXPECT_LE(d.mean, 2.0);
}

// The real panoramas of the project decode at their full size; the PNG keeps its
// transparent sky.
TEST(RealFiles, SharedPanoramasDecode) {
  const auto dir = orvane::testing::SharedDataDir();
  if (dir.empty()) GTEST_SKIP() << "no shared data";
  const struct {
    const char* name;
    int w, h;
  } files[] = {{"chess-world_4096x2048.jpg", 4096, 2048}, {"mars_2048x1024.png", 2048, 1024}};
  for (const auto& f : files) {
    const auto bytes = ReadFile(dir / f.name);
    // A file that cannot be read is passed over, so the other one is still tested.
    if (bytes.empty()) continue;
    const DecodedImage img = DecodeImage(bytes, 16384);
    EXPECT_EQ(img.width, f.w) << f.name;
    EXPECT_EQ(img.height, f.h) << f.name;
    if (std::string(f.name).ends_with(".png")) {
      // Byte 3 of the buffer is the first pixel's alpha.
      EXPECT_EQ(img.pixels->data()[3], 0) << "the top-left corner of the sky is transparent";
      for (std::size_t i = 0; i < img.pixels->size(); i += 4) {
        const std::uint8_t* p = img.pixels->data() + i;
        // In premultiplied form no colour channel can exceed its alpha. ASSERT stops at the first
        // bad pixel instead of reporting up to two million of them.
        ASSERT_TRUE(p[0] <= p[3] && p[1] <= p[3] && p[2] <= p[3]) << "not premultiplied at " << i / 4;
      }
    }
  }
}

TEST(ImageKind, ToldByMagicBytesNotByName) {
  // Just the leading bytes of each format: detection has to work without a complete file.
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
  const std::vector<std::uint8_t> bmp = {'B', 'M', 0, 0};
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
  EXPECT_EQ(DetectImageKind(png), ImageKind::Png);
  EXPECT_EQ(DetectImageKind(jpeg), ImageKind::Jpeg);
  EXPECT_EQ(DetectImageKind(bmp), ImageKind::Bmp);
  EXPECT_EQ(DetectImageKind(gif), ImageKind::Unknown);
  // A PNG named .jpg is still a PNG: the decoder looks at the content only.
  const auto file = orvane::testing::MakeTempDir("kind") / "really-a-png.jpg";
  const RgbaImage picture = MakePicture(Picture::Random, 5, 3);
  // The "PNG32:" prefix overrides the .jpg extension, so the file holds PNG data under a JPEG
  // name.
  const auto bytes = ConvertWithImageMagick(picture, "", "PNG32:", file);
  // Comes after the magic byte checks, so those still run where ImageMagick is not installed.
  if (bytes.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  const DecodedImage img = DecodeImage(bytes, 16384);
  const auto expected = picture.ToBgraPremultiplied();
  EXPECT_EQ(FirstDifference(expected.data(), img.pixels->data(), expected.size()), -1);
}

}  // namespace
}  // namespace orvane::graphics
