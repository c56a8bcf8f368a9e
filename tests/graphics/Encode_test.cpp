// Encoding: round trips through our decoders and an independent one (ImageMagick),
// the variants chosen for opaque and translucent pictures, the parallel zlib stream,
// and the PNG size against the reference library's default encoding.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>

#include <cstring>
#include <random>

#include "GraphicsTestSupport.h"
#include "graphics/ImageCodecs.h"
#include "graphics/ParallelZlibTesting.h"
#include "platform/Errors.h"
#include "support/TestEnvironment.h"

namespace orvane::graphics {
namespace {

using namespace orvane::graphics::testing;

// Checks the PNG, BMP and JPEG encoders by encoding generated pictures, reading them back with
// DecodeImage and, where ImageMagick is installed, with that as well. Pictures start as straight
// RGBA and are turned into premultiplied BGRA before encoding, so comparisons with our decoder use
// the premultiplied bytes and comparisons with ImageMagick the straight ones. Further tests take
// the PNG path apart: the joined zlib stream, its combined checksum and the DEFLATE scanner are
// each checked against libdeflate, and the finished size against libpng.
struct RoundTripCase {
  const char* name;
  CanvasBitmapFileFormat format;
  bool alpha;
  int width, height;
};
// GoogleTest finds this by argument-dependent lookup, so a failing case is reported by name
// instead of as a dump of the struct's bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::uint8_t> Encode(CanvasBitmapFileFormat f, const ConstPixelView& v) {
  switch (f) {
    case CanvasBitmapFileFormat::Png:
      return EncodePng(v);
    case CanvasBitmapFileFormat::Bmp:
      return EncodeBmp(v);
    case CanvasBitmapFileFormat::Jpeg:
      return EncodeJpeg(v);
  }
  return {};
}

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, DecodesBackToThePixels) {
  const RoundTripCase& c = GetParam();
  const bool lossy = c.format == CanvasBitmapFileFormat::Jpeg;
  // The noise of MakePattern suits the exact formats, but a lossy codec would blur it far beyond
  // the limits below, so JPEG gets smooth ramps.
  const RgbaImage picture = lossy ? MakeGradient(c.width, c.height) : MakePattern(c.width, c.height, c.alpha, 3);
  const std::vector<std::uint8_t> pixels = picture.ToBgraPremultiplied();
  const std::vector<std::uint8_t> file = Encode(c.format, ViewOf(pixels, c.width, c.height));

  const DecodedImage back = DecodeImage(file, 16384);
  ASSERT_EQ(back.width, c.width);
  ASSERT_EQ(back.height, c.height);
  if (lossy) {
    const Difference d = Compare(pixels, back.pixels->data(), pixels.size());
    // One channel may stray far, while the tight mean still catches a shifted picture or swapped
    // channels.
    EXPECT_LE(d.max, 40);
    EXPECT_LE(d.mean, 2.0);
  } else {
    // Premultiplied → straight → premultiplied loses nothing.
    EXPECT_EQ(FirstDifference(pixels.data(), back.pixels->data(), pixels.size()), -1);
  }

  // The variant: opaque pictures are written without alpha.
  if (c.format == CanvasBitmapFileFormat::Png) {
    // Byte 25 is IHDR's colour type: 8 signature bytes, 4 of length, 4 of chunk type, 8 of width
    // and height, then the bit depth at 24. Type 6 is RGBA, type 2 is RGB.
    EXPECT_EQ(file[25], c.alpha ? 6 : 2);
  }
  if (c.format == CanvasBitmapFileFormat::Bmp) {
    // The bit count sits 14 bytes into the info header, which follows the 14-byte file header,
    // hence 28. It is a little-endian 16-bit field, but 24 and 32 both fit in its low byte.
    EXPECT_EQ(file[28], c.alpha ? 32 : 24);
  }

  // An independent decoder reads the same straight colours.
  if (!HaveImageMagick()) return;
  // The case name goes into an unquoted shell command as part of the path, so it must stay free of
  // spaces and shell characters.
  const auto path = orvane::testing::MakeTempDir("encode") /
                    (std::string(c.name) + (c.format == CanvasBitmapFileFormat::Png   ? ".png"
                                            : c.format == CanvasBitmapFileFormat::Bmp ? ".bmp"
                                                                                      : ".jpg"));
  WriteFile(path, file);
  int w = 0, h = 0;
  // If the conversion fails, w and h stay 0 and the size assertions stop the test before any pixel
  // is indexed.
  const std::vector<std::uint8_t> rgba = DecodeWithImageMagick(path, w, h);
  ASSERT_EQ(w, c.width);
  ASSERT_EQ(h, c.height);
  ASSERT_EQ(rgba.size(), picture.rgba.size());
  if (lossy) {
    EXPECT_LE(Compare(picture.rgba, rgba.data(), rgba.size()).mean, 2.0);
    return;
  }
  // Fully transparent pixels keep no colour; compare the rest exactly.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    if (picture.rgba[i + 3] == 0) {
      ASSERT_EQ(rgba[i + 3], 0) << "pixel " << i / 4;
      continue;
    }
    // Straight colour of a translucent pixel is what premultiplication kept of it.
    for (int k = 0; k < 4; ++k) {
      const int a = picture.rgba[i + 3];
      // Low alpha loses colour precision: 200 under alpha 10 is about 7.8 premultiplied, and as a
      // whole 7 or 8 it comes back near 179 or 204. The original 200 would therefore be the wrong
      // thing to expect.
      const int expected = k == 3 ? a : Unpremultiply(Premultiply(picture.rgba[i + k], a), a);
      ASSERT_EQ(rgba[i + k], expected) << "pixel " << i / 4 << " channel " << k;
    }
  }
}

// The odd sizes matter: 61 pixels at 24 bits make 183 bytes, which a BMP row pads to 184, and 97 ×
// 45 leaves JPEG with partly filled 8 × 8 blocks. The names become test name suffixes, so they
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, RoundTripTest,
                         ::testing::Values(RoundTripCase{"png_opaque", CanvasBitmapFileFormat::Png, false, 61, 17},
                                           RoundTripCase{"png_alpha", CanvasBitmapFileFormat::Png, true, 61, 17},
                                           // Several compressed bands joined into one zlib stream.
                                           RoundTripCase{"png_alpha_many_bands", CanvasBitmapFileFormat::Png, true, 700,
                                                         600},
                                           RoundTripCase{"png_single_pixel", CanvasBitmapFileFormat::Png, true, 1, 1},
                                           RoundTripCase{"bmp_opaque", CanvasBitmapFileFormat::Bmp, false, 61, 17},
                                           RoundTripCase{"bmp_alpha", CanvasBitmapFileFormat::Bmp, true, 61, 17},
                                           RoundTripCase{"jpeg", CanvasBitmapFileFormat::Jpeg, false, 97, 45}),
                         [](const auto& info) { return std::string(info.param.name); });

// JPEG drops alpha and writes the straight colour of translucent pixels.
TEST(JpegEncode, TranslucentPixelsKeepTheirStraightColour) {
  const int w = 32, h = 16;
  RgbaImage picture = MakeGradient(w, h);
  for (std::size_t i = 3; i < picture.rgba.size(); i += 4) picture.rgba[i] = 128;
  const auto pixels = picture.ToBgraPremultiplied();
  // A colour of 200 under alpha 128 is held as about 100. Writing that premultiplied value to the
  // file would darken the picture by half and push the mean difference well past the limit.
  const DecodedImage back = DecodeImage(EncodeJpeg(ViewOf(pixels, w, h)), 16384);
  RgbaImage opaque = picture;
  for (std::size_t i = 3; i < opaque.rgba.size(); i += 4) opaque.rgba[i] = 255;
  const Difference d = Compare(opaque.ToBgraPremultiplied(), back.pixels->data(), back.pixels->size());
  EXPECT_LE(d.mean, 2.5);
}

// The zlib stream of joined bands inflates to the input, for data that compresses
// well, data that does not (stored blocks) and tiny bands, at several levels.
TEST(ParallelZlib, JoinedBandsInflateToTheInput) {
  std::mt19937 rng(5);
  std::vector<std::uint8_t> text(3'000'000);
  // The index runs backwards through the letters (a, h, g, ...) in a cycle of 8, and i / 1000
  // shifts the phase: byte 0 is 'a', byte 1000 is 'b'. The data compresses well without being one
  // single repeat.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("abcdefgh"[(i * 7 + i / 1000) % 8]);
  std::vector<std::uint8_t> noise(700'000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> mixed = noise;
  mixed.insert(mixed.end(), text.begin(), text.begin() + 500'000);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  for (const auto* data : {&text, &noise, &mixed})
    for (int level : {0, 1, 5, 9, 12})
      for (std::size_t band : {std::size_t{64 * 1024}, std::size_t{1} << 20}) {
        const std::vector<std::uint8_t> z = ZlibCompressParallel(*data, level, band);
        std::vector<std::uint8_t> out(data->size());
        std::size_t n = 0;
        // Decompression also verifies the Adler-32 trailer, so a wrongly combined checksum fails
        // here even when the bytes are right. Because n is passed, a short output still counts as
        // success, which is why the length is checked separately.
        ASSERT_EQ(libdeflate_zlib_decompress(inflater, z.data(), z.size(), out.data(), out.size(), &n),
                  LIBDEFLATE_SUCCESS)
            << "level " << level << " band " << band;
        ASSERT_EQ(n, data->size());
        ASSERT_TRUE(out == *data) << "level " << level << " band " << band;
      }
  libdeflate_free_decompressor(inflater);
}

TEST(ParallelZlib, Adler32CombineMatchesTheWholeChecksum) {
  std::vector<std::uint8_t> d(200'000);
  // i * 31 alone repeats every 256 bytes; i >> 9 changes the pattern every 512, so misplaced parts
  // alter the sum.
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{65521}, std::size_t{150'000}}) {
    // Both parts start from 1, Adler-32's initial value, as if each were a stream of its own.
    // Combining needs the second part's length because the first part's byte sum counts again for
    // every later byte. With cut 0 the first checksum is just 1 and the result must equal the
    // second.
    const std::uint32_t a = libdeflate_adler32(1, d.data(), cut);
    const std::uint32_t b = libdeflate_adler32(1, d.data() + cut, d.size() - cut);
    EXPECT_EQ(detail::Adler32Combine(a, b, d.size() - cut), libdeflate_adler32(1, d.data(), d.size())) << cut;
  }
}

TEST(ParallelZlib, ScannerFindsTheEndOfEveryBlockType) {
  std::vector<std::uint8_t> data(100'000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i % 251) ^ (i / 4000));
  for (int level : {0, 1, 6, 12}) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    for (std::size_t size : {std::size_t{0}, std::size_t{10}, std::size_t{300}, data.size()}) {
      std::vector<std::uint8_t> z(libdeflate_deflate_compress_bound(c, size));
      // The buffer has the worst-case size, so compression cannot run out of room; it is then
      // trimmed to the bytes written, which the end position is measured against.
      z.resize(libdeflate_deflate_compress(c, data.data(), size, z.data(), z.size()));
      const auto bounds = detail::ScanDeflateStream(z);
      ASSERT_TRUE(bounds.has_value()) << "level " << level << " size " << size;
      // DEFLATE ends on a bit, not a byte: a stream of 13 bits fills (13 + 7) / 8 = 2 bytes.
      EXPECT_EQ((bounds->endBit + 7) / 8, z.size()) << "level " << level << " size " << size;
      EXPECT_LT(bounds->finalBlockBit, bounds->endBit);
      // Damaged streams are refused, never read out of bounds.
      for (std::size_t cut = 0; cut + 1 < z.size() && cut < 64; ++cut) {
        // Each prefix, from empty up to 63 bytes, gets a vector of its own size, and at least the
        // last byte of the stream is always missing. A result is tolerated as long as its end lies
        // within the prefix.
        const std::vector<std::uint8_t> part(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(cut));
        const auto b = detail::ScanDeflateStream(part);
        if (b) {
          EXPECT_LE(b->endBit, part.size() * 8);
        }
      }
    }
    libdeflate_free_compressor(c);
  }
}

// The reference library's default PNG: zlib level 6, adaptive filters.
std::vector<std::uint8_t> LibpngDefault(const std::vector<std::uint8_t>& rgb, int w, int h) {
  std::vector<std::uint8_t> out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  png_set_write_fn(
      p, &out,
      [](png_structp s, png_bytep d, png_size_t n) {
        // The pointer is the &out registered above. The flush callback that follows is empty
        // rather than null, since libpng would replace a null one with its default, which treats
        // this pointer as a FILE.
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(s));
        v->insert(v->end(), d, d + n);
      },
      [](png_structp) {});
  png_set_IHDR(p, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(p, info);
  // The cast comes first so that the row offset is computed in size_t. Rows are packed RGB without
  // padding.
  for (int y = 0; y < h; ++y) png_write_row(p, rgb.data() + static_cast<std::size_t>(y) * w * 3);
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  return out;
}

// A crop of a real panorama: our PNG stays within 5 % of the reference encoding.
TEST(PngEncode, SizeWithinFivePercentOfTheReferenceDefault) {
  const auto dir = orvane::testing::SharedDataDir();
  const auto jpeg = ReadFile(dir / "bluemarble_8192x4096.jpg");
  if (jpeg.empty()) GTEST_SKIP() << "no shared panorama";
  const DecodedImage pano = DecodeImage(jpeg, 16384);
  const int side = 1024;
  // The crop covers columns 3000 to 4023 and rows 1200 to 2223, so the panorama must be at least
  // 4024 × 2224.
  const int x0 = 3000, y0 = 1200;
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(side) * side * 4),
      rgb(static_cast<std::size_t>(side) * side * 3);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const std::uint8_t* s = pano.pixels->data() + (static_cast<std::size_t>(y0 + y) * pano.width + x0 + x) * 4;
      std::memcpy(&bgra[(static_cast<std::size_t>(y) * side + x) * 4], s, 4);
      std::uint8_t* d = &rgb[(static_cast<std::size_t>(y) * side + x) * 3];
      // libpng gets the same pixels reordered from BGR to RGB. Dropping alpha loses nothing, as a
      // JPEG has none.
      d[0] = s[2], d[1] = s[1], d[2] = s[0];
    }
  const std::size_t ours = EncodePng(ViewOf(bgra, side, side)).size();
  const std::size_t reference = LibpngDefault(rgb, side, side).size();
  // Recorded before the check, so the test report carries both sizes even when it passes.
  RecordProperty("ours", static_cast<int>(ours));
  RecordProperty("reference", static_cast<int>(reference));
  // The bound is one-sided: against a reference of 2,000,000 bytes ours may reach 2,100,000, and
  // any smaller size passes.
  EXPECT_LE(static_cast<double>(ours), 1.05 * static_cast<double>(reference))
      << "ours " << ours << " bytes, reference " << reference;
}

TEST(Encode, EmptyPicturesAreRefused) {
  const std::vector<std::uint8_t> none;
  // The three calls cover both sides zero, zero width alone and zero height alone, so a check of
  // just one dimension would not be enough.
  EXPECT_THROW(EncodePng(ViewOf(none, 0, 0)), platform::ArgumentError);
  EXPECT_THROW(EncodeBmp(ViewOf(none, 0, 5)), platform::ArgumentError);
  EXPECT_THROW(EncodeJpeg(ViewOf(none, 5, 0)), platform::ArgumentError);
}

}  // namespace
}  // namespace orvane::graphics
