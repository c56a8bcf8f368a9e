// Files that must not decode: empty, unknown, damaged, truncated, and headers that
// claim more pixels than the device allows. Each fails with its own error type and
// never yields a partial picture.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <turbojpeg.h>

#include <cstring>
#include <functional>

#include "GraphicsTestSupport.h"
#include "graphics/CanvasBitmap.h"
#include "graphics/ImageCodecs.h"

namespace orvane::graphics {
namespace {

using namespace orvane::graphics::testing;

// Builds a real JPEG from a gradient, with 4:2:0 chroma and quality 90. A progressive file has
// frame marker 0xC2 instead of 0xC0, so cases that patch the frame header through marker 0xC0 must
// ask for a baseline one.
std::vector<std::uint8_t> Jpeg(int w, int h, bool progressive) {
  const RgbaImage img = MakeGradient(w, h);
  tjhandle tj = tjInitCompress();
  // With a null buffer, tjCompress2 allocates one and stores its address and length here.
  // TurboJPEG owns that memory, so the bytes are copied into a vector before tjFree releases it.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, img.rgba.data(), w, 0, h, TJPF_RGBA, &out, &size, TJSAMP_420, 90,
              progressive ? TJFLAG_PROGRESSIVE : 0);
  std::vector<std::uint8_t> bytes(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return bytes;
}

// The pixel vector is a temporary that lives until the end of the full expression, so a view into
// it stays valid while the encoder runs. Splitting the expression would need a named vector.
std::vector<std::uint8_t> Png(int w, int h) {
  return EncodePng(ViewOf(MakePattern(w, h, true).ToBgraPremultiplied(), w, h));
}
std::vector<std::uint8_t> Bmp(int w, int h, bool alpha) {
  return EncodeBmp(ViewOf(MakePattern(w, h, alpha).ToBgraPremultiplied(), w, h));
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> v, double keep) {
  // The product is rounded down, so a fraction below 1 drops at least one byte of a non-empty
  // file: 0.999 of 900 bytes keeps 899. That is enough to break a JPEG's two-byte end marker.
  v.resize(static_cast<std::size_t>(v.size() * keep));
  return v;
}

// Offset of a JPEG marker's segment (its 0xFF byte).
std::size_t FindMarker(const std::vector<std::uint8_t>& d, std::uint8_t marker) {
  // A plain byte scan that starts after the two-byte start-of-image marker and returns the first
  // match, without following segment lengths. A real match is therefore at 2 or later, which
  // leaves 0 free to mean not found.
  for (std::size_t i = 2; i + 1 < d.size(); ++i)
    if (d[i] == 0xFF && d[i + 1] == marker) return i;
  return 0;
}

// Rewrites a JPEG's frame header to claim another size.
std::vector<std::uint8_t> JpegClaiming(std::uint16_t w, std::uint16_t h) {
  auto d = Jpeg(16, 16, false);
  const std::size_t sof = FindMarker(d, 0xC0);
  // From the 0xFF byte, a frame header holds marker (2 bytes), length (2) and precision (1), then
  // height at +5 and width at +7, both high byte first. A width of 60000 is 0xEA60, stored as EA
  // 60.
  d[sof + 5] = h >> 8, d[sof + 6] = h & 255;
  d[sof + 7] = w >> 8, d[sof + 8] = w & 255;
  return d;
}

// Rewrites a PNG's IHDR (and its CRC) to claim another size; the image data no
// longer matches, but the size test comes first.
std::vector<std::uint8_t> PngClaiming(std::uint32_t w, std::uint32_t h) {
  auto d = Png(4, 4);
  // Width starts at offset 16 and height at 20, after the 8-byte signature and the chunk's length
  // and type. Both are big-endian: 16385 becomes 00 00 40 01.
  for (int i = 0; i < 4; ++i) {
    d[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
    d[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
  }
  // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from offset 12.
  // Without a matching CRC the file would count as damaged, as in png_bad_ihdr_crc, and not as too
  // large.
  const std::uint32_t crc = libdeflate_crc32(0, &d[12], 17);
  for (int i = 0; i < 4; ++i) d[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return d;
}

std::vector<std::uint8_t> BmpClaiming(std::int32_t w, std::int32_t h) {
  auto d = Bmp(4, 4, false);
  // BMP fields are little-endian, so the shifts run the other way from PNG. The cast to unsigned
  // keeps the two's complement bits of a negative height, which marks top-down rows: -30000 is
  // stored as D0 8A FF FF.
  for (int i = 0; i < 4; ++i) {
    d[18 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(w) >> (8 * i));
    d[22 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(h) >> (8 * i));
  }
  return d;
}

// Names the exception type a case must end in, DecodeError or BitmapTooLargeError.
enum class Expect { Decode, TooLarge };

struct BadFileCase {
  // Also becomes the test's name suffix, so it must be unique in the list and use only letters,
  // digits and underscores.
  const char* name;
  // A function rather than the bytes themselves, so each file is built when its case runs and not
  // when the tests are registered.
  std::function<std::vector<std::uint8_t>()> bytes;
  Expect error;
};
// GoogleTest finds this overload by argument lookup and prints the case's name instead of a dump
// of the struct's raw bytes.
void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

class BadFileTest : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadFileTest, FailsWithTheRightError) {
  const BadFileCase& c = GetParam();
  const std::vector<std::uint8_t> bytes = c.bytes();
  try {
    (void)DecodeImage(bytes, 16384);
    // Reached only if no exception was thrown. Each handler below compares its own type with the
    // expected one, so a rejection for the wrong reason fails too.
    FAIL() << "decoded";
  } catch (const BitmapTooLargeError& e) {
    EXPECT_EQ(c.error, Expect::TooLarge) << e.what();
    // The text must contain the limit passed to DecodeImage above; the two numbers have to change
    // together.
    EXPECT_NE(std::string(e.what()).find("16384"), std::string::npos) << "names the limit: " << e.what();
  } catch (const DecodeError& e) {
    EXPECT_EQ(c.error, Expect::Decode) << e.what();
    EXPECT_GT(std::strlen(e.what()), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTest,
    ::testing::Values(
        BadFileCase{"empty", [] { return std::vector<std::uint8_t>{}; }, Expect::Decode},
        BadFileCase{"text",
                    [] {
                      return std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'};
                    },
                    Expect::Decode},
        BadFileCase{"jpeg_soi_only",
                    [] {
                      // The start-of-image marker and the first byte of a next marker, with no
                      // segment behind it.
                      return std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF};
                    },
                    Expect::Decode},
        BadFileCase{"jpeg_truncated_in_scan", [] { return Cut(Jpeg(256, 128, false), 0.6); }, Expect::Decode},
        BadFileCase{"jpeg_truncated_before_scan",
                    [] {
                      auto d = Jpeg(64, 64, false);
                      // Cutting at the start-of-scan marker keeps the segments before it, frame
                      // header included, but no picture data.
                      d.resize(FindMarker(d, 0xDA));
                      return d;
                    },
                    Expect::Decode},
        BadFileCase{"jpeg_progressive_truncated", [] { return Cut(Jpeg(256, 128, true), 0.5); }, Expect::Decode},
        BadFileCase{"jpeg_missing_end_marker", [] { return Cut(Jpeg(256, 128, false), 0.999); }, Expect::Decode},
        BadFileCase{"jpeg_frame_without_components",
                    [] {
                      auto d = Jpeg(16, 16, false);
                      // Offset 9 of the frame header segment is its component count.
                      d[FindMarker(d, 0xC0) + 9] = 0;
                      return d;
                    },
                    Expect::Decode},
        BadFileCase{"jpeg_zero_width", [] { return JpegClaiming(0, 16); }, Expect::Decode},
        BadFileCase{"png_signature_only", [] { return Cut(Png(4, 4), 8.0 / Png(4, 4).size()); }, Expect::Decode},
        BadFileCase{"png_truncated_in_idat", [] { return Cut(Png(300, 200), 0.5); }, Expect::Decode},
        BadFileCase{"png_bad_ihdr_crc",
                    [] {
                      auto d = Png(4, 4);
                      // The IHDR CRC occupies bytes 29 to 32. XOR with a non-zero value changes
                      // the byte whatever it held, so the mismatch is certain.
                      d[30] ^= 0x55;
                      return d;
                    },
                    Expect::Decode},
        BadFileCase{"png_damaged_image_data",
                    [] {
                      auto d = Png(64, 64);
                      for (std::size_t i = 60; i < 90; ++i) d[i] ^= 0xA5;  // inside IDAT
                      return d;
                    },
                    Expect::Decode},
        BadFileCase{"png_no_idat",
                    [] {
                      auto d = Png(4, 4);
                      d.resize(33);  // signature and IHDR
                      // A well-formed, empty IEND: zero length, type and the CRC of the type. The
                      // file ends properly, so the absent image data is what must be noticed.
                      const std::uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
                      d.insert(d.end(), iend, iend + 12);
                      return d;
                    },
                    Expect::Decode},
        BadFileCase{"bmp_header_only", [] { return Cut(Bmp(8, 8, false), 20.0 / Bmp(8, 8, false).size()); },
                    Expect::Decode},
        BadFileCase{"bmp_truncated_pixels", [] { return Cut(Bmp(40, 30, false), 0.7); }, Expect::Decode},
        BadFileCase{"bmp_truncated_32bit", [] { return Cut(Bmp(40, 30, true), 0.9); }, Expect::Decode},
        BadFileCase{"bmp_unknown_header_size",
                    [] {
                      auto d = Bmp(4, 4, false);
                      // Byte 14 is the low byte of the info header's size.
                      d[14] = 7;
                      return d;
                    },
                    Expect::Decode},
        BadFileCase{"bmp_zero_height", [] { return BmpClaiming(4, 0); }, Expect::Decode},
        BadFileCase{"bmp_pixel_offset_past_end",
                    [] {
                      auto d = Bmp(4, 4, false);
                      // Sets the low three bytes of the pixel data offset, which moves it to at
                      // least 16777215, far beyond this tiny file.
                      d[10] = 0xFF, d[11] = 0xFF, d[12] = 0xFF;
                      return d;
                    },
                    Expect::Decode},
        BadFileCase{"bmp_rle8_without_end",
                    [] {
                      // 8-bit RLE, 4 × 4, one run of 4 and then nothing more.
                      auto d = Bmp(4, 4, false);
                      // Keeps 14 bytes of file header and 40 of info header, and drops the pixels.
                      d.resize(54);
                      d[28] = 8, d[30] = 1;  // 8 bits, BI_RLE8
                      std::vector<std::uint8_t> palette(256 * 4, 0);
                      d.insert(d.end(), palette.begin(), palette.end());
                      // Taken before the run is appended, so the offset points at the run: 54 +
                      // 1024 = 1078, or 0x0436, stored as 36 04.
                      d[10] = static_cast<std::uint8_t>(d.size()), d[11] = static_cast<std::uint8_t>(d.size() >> 8);
                      // A count of 4 and colour index 1 fill a single row. No end-of-bitmap code
                      // follows, and three rows have no data.
                      d.push_back(4), d.push_back(1);
                      return d;
                    },
                    Expect::Decode},
        BadFileCase{"jpeg_60000x30000", [] { return JpegClaiming(60000, 30000); }, Expect::TooLarge},
        BadFileCase{"png_60000x30000", [] { return PngClaiming(60000, 30000); }, Expect::TooLarge},
        BadFileCase{"bmp_60000x30000", [] { return BmpClaiming(60000, 30000); }, Expect::TooLarge},
        BadFileCase{"bmp_top_down_60000", [] { return BmpClaiming(60000, -30000); }, Expect::TooLarge},
        BadFileCase{"png_16385_wide", [] { return PngClaiming(16385, 1); }, Expect::TooLarge},
        BadFileCase{"png_4_billion_square", [] { return PngClaiming(0x7FFFFFFF, 0x7FFFFFFF); }, Expect::TooLarge},
        BadFileCase{"jpeg_16385_high", [] { return JpegClaiming(16, 16385); }, Expect::TooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

// A side at the limit is allowed; one past it is not, on a device of any limit.
TEST(SizeLimit, AtTheLimitDecodesAndOnePastFails) {
  const auto at = EncodePng(ViewOf(std::vector<std::uint8_t>(16384 * 4, 255), 16384, 1));
  const DecodedImage img = DecodeImage(at, 16384);
  EXPECT_EQ(img.width, 16384);
  EXPECT_THROW((void)DecodeImage(at, 16383), BitmapTooLargeError);
  // Only the width of 9 exceeds the limit of 8; the height of 4 fits.
  const auto small = EncodePng(ViewOf(std::vector<std::uint8_t>(9 * 4 * 4, 255), 9, 4));
  EXPECT_THROW((void)DecodeImage(small, 8), BitmapTooLargeError);
  EXPECT_NO_THROW((void)DecodeImage(small, 9));
}

// Every strict prefix of a small file fails cleanly (no crash, no partial image).
TEST(Truncation, EveryPrefixOfSmallFilesFails) {
  // BMP widths without row padding: a last row that only lacks its padding still
  // holds every pixel and is accepted.
  const std::vector<std::vector<std::uint8_t>> files = {Jpeg(24, 16, false), Jpeg(24, 16, true), Png(9, 7),
                                                        Bmp(8, 7, false), Bmp(9, 7, true)};
  for (const auto& file : files) {
    // The whole file must decode first, or its prefixes could fail for a reason that has nothing
    // to do with their length.
    ASSERT_NO_THROW((void)DecodeImage(file, 16384));
    // The one exception: a PNG cut inside the CRC of its IEND chunk (a constant that
    // guards no data) has every pixel and every chunk, and may decode.
    const std::size_t last = DetectImageKind(file) == ImageKind::Png ? file.size() - 4 : file.size();
    // Starts at 0, so the empty input is covered too. For a PNG the last length tried is size - 5,
    // which cuts into the IEND type.
    for (std::size_t n = 0; n < last; ++n) {
      // A separate vector of exactly n bytes, so the rest of the file does not lie behind the
      // prefix for a decoder to read by mistake.
      const std::vector<std::uint8_t> prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_THROW((void)DecodeImage(prefix, 16384), DecodeError) << "prefix of " << n << " of " << file.size();
    }
  }
}

}  // namespace
}  // namespace orvane::graphics
