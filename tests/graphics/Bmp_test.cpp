// BMP variants that ImageMagick does not write (or not reliably), built byte by byte.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "GraphicsTestSupport.h"
#include "graphics/ImageCodecs.h"

namespace orvane::graphics {
namespace {

using namespace orvane::graphics::testing;

// Stores the low 16 bits of x, low byte first, and drops the rest: 0x1234 becomes 0x34, 0x12. The
// vector is not grown, so at + 1 must already lie inside it.
void Le16(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  v[at] = static_cast<std::uint8_t>(x);
  v[at + 1] = static_cast<std::uint8_t>(x >> 8);
}
void Le32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
}

// A BMP file from its parts: header size 12 (OS/2 core), 40 or 108; masks go into a
// V4 header or after a 40-byte one; palette entries are blue, green, red.
struct BmpFile {
  std::uint32_t headerSize = 40;
  // The sign of height only goes into the header. Build does not reorder rows, so a case with a
  // negative height must also pack its pixels top row first.
  std::int32_t width = 0, height = 0;  // height < 0: top-down
  std::uint16_t bitCount = 24;
  std::uint32_t compression = 0;
  // Not derived from the palette: a case may state the count or leave 0, which the format reads as
  // the full count for the bit depth, even if fewer entries are stored.
  std::uint32_t colorsUsed = 0;
  std::vector<std::uint32_t> masks;
  std::vector<std::array<std::uint8_t, 3>> palette;
  std::vector<std::uint8_t> pixels;

  // Lays the parts out in file order: 14-byte file header, info header, masks, palette, pixels.
  // Four palette entries after a 40-byte header put the pixels at 14 + 40 + 16 = 70, after a core
  // header at 14 + 12 + 12 = 38.
  std::vector<std::uint8_t> Build() const {
    const bool core = headerSize == 12;
    const std::size_t entry = core ? 3 : 4;
    // A V4 header holds the masks inside its 108 bytes, so only the 40-byte header grows by them;
    // counting them twice would push the palette and pixels too far back.
    const std::size_t masksAfter = (headerSize == 40) ? masks.size() * 4 : 0;
    const std::size_t offset = 14 + headerSize + masksAfter + palette.size() * entry;
    // Zero filling covers what is not written below: reserved fields, the fourth byte of a 4-byte
    // palette entry and the rest of a V4 header.
    std::vector<std::uint8_t> f(offset + pixels.size(), 0);
    f[0] = 'B', f[1] = 'M';
    Le32(f, 2, static_cast<std::uint32_t>(f.size()));
    Le32(f, 10, static_cast<std::uint32_t>(offset));
    Le32(f, 14, headerSize);
    if (core) {
      Le16(f, 18, static_cast<std::uint32_t>(width));
      Le16(f, 20, static_cast<std::uint32_t>(height));
      Le16(f, 22, 1);
      Le16(f, 24, bitCount);
    } else {
      Le32(f, 18, static_cast<std::uint32_t>(width));
      Le32(f, 22, static_cast<std::uint32_t>(height));
      Le16(f, 26, 1);
      Le16(f, 28, bitCount);
      Le32(f, 30, compression);
      Le32(f, 34, static_cast<std::uint32_t>(pixels.size()));
      Le32(f, 46, colorsUsed);
      // Both layouts start the masks at byte 54: right behind a 40-byte header (14 + 40), and at
      // the mask fields 40 bytes into a V4 header. A core file gets no masks.
      for (std::size_t i = 0; i < masks.size(); ++i) Le32(f, (headerSize == 40 ? 54 : 54) + 4 * i, masks[i]);
    }
    std::size_t at = 14 + headerSize + masksAfter;
    for (const auto& c : palette) {
      f[at] = c[0], f[at + 1] = c[1], f[at + 2] = c[2];
      at += entry;
    }
    std::memcpy(f.data() + offset, pixels.data(), pixels.size());
    return f;
  }
};

struct BmpCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  // A function, so the bytes are built when the test runs, not when the list of cases is made.
  std::function<BmpFile()> file;
  int width, height;
  // Expected premultiplied BGRA of the pixel at (x, y), rows top to bottom.
  std::function<std::array<std::uint8_t, 4>(int, int)> expected;
};
void PrintTo(const BmpCase& c, std::ostream* os) { *os << c.name; }

const std::array<std::array<std::uint8_t, 3>, 4> kPalette = {
    {{10, 20, 30}, {200, 150, 100}, {0, 0, 255}, {255, 255, 255}}};
std::array<std::uint8_t, 4> Opaque(const std::array<std::uint8_t, 3>& c) { return {c[0], c[1], c[2], 255}; }
// The one source of indices for both the packed rows and the expected pixels. The result lies in 0
// to n - 1; at (2, 1) with n = 4 it is (6 + 5 + 2) % 4 = 1.
int Index(int x, int y, int n) { return (x * 3 + y * 5 + x * y) % n; }

// Rows of packed palette indices, stored bottom-up unless topDown, each padded to 4.
std::vector<std::uint8_t> PackIndices(int w, int h, int bits, int n, bool topDown, bool padLastRow = true) {
  // Rounds the row up to whole 32-bit units: 11 pixels of 4 bits are 44 bits, and (44 + 31) / 32 *
  // 4 gives 8 bytes.
  const std::size_t stride = (static_cast<std::size_t>(w) * bits + 31) / 32 * 4;
  std::vector<std::uint8_t> out(stride * h, 0);
  for (int fileRow = 0; fileRow < h; ++fileRow) {
    const int y = topDown ? fileRow : h - 1 - fileRow;
    for (int x = 0; x < w; ++x) {
      const int bit = x * bits;
      // The leftmost pixel takes the highest bits of a byte. At 2 bits, x = 5 starts at bit 10, so
      // it goes into byte 1, shifted left by 8 - 2 - 2 = 4. Or-ing works because the buffer starts
      // zeroed and n is at most 2^bits.
      out[fileRow * stride + bit / 8] |= static_cast<std::uint8_t>(Index(x, y, n) << (8 - bits - bit % 8));
    }
  }
  // Leaves out only the padding of the last stored row: 3 pixels of 8 bits in 2 rows take 4 + 3 =
  // 7 bytes instead of 8.
  if (!padLastRow) out.resize(stride * (h - 1) + (static_cast<std::size_t>(w) * bits + 7) / 8);
  return out;
}

// Rows of direct colour: `pixel(x, y)` gives the stored little-endian value.
std::vector<std::uint8_t> PackDirect(int w, int h, int bytes, bool topDown,
                                     const std::function<std::uint32_t(int, int)>& pixel) {
  const std::size_t stride = (static_cast<std::size_t>(w) * bytes + 3) / 4 * 4;
  std::vector<std::uint8_t> out(stride * h, 0);
  for (int fileRow = 0; fileRow < h; ++fileRow) {
    const int y = topDown ? fileRow : h - 1 - fileRow;
    for (int x = 0; x < w; ++x) {
      const std::uint32_t v = pixel(x, y);
      for (int i = 0; i < bytes; ++i) out[fileRow * stride + x * bytes + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  }
  return out;
}

std::uint8_t R8(int x, int y) { return static_cast<std::uint8_t>(x * 40 + y); }
std::uint8_t G8(int x, int y) { return static_cast<std::uint8_t>(y * 50 + 7 + (x & 1)); }
std::uint8_t B8(int x, int y) { return static_cast<std::uint8_t>(255 - x * 20 - y * 3); }
std::uint8_t A8(int x, int y) { return static_cast<std::uint8_t>((x * 70 + y * 30) % 256); }
std::array<std::uint8_t, 4> Premultiplied(int x, int y) {
  const std::uint8_t a = A8(x, y);
  return {Premultiply(B8(x, y), a), Premultiply(G8(x, y), a), Premultiply(R8(x, y), a), a};
}
// Scales a channel of the given width to 0 to 255, rounding to nearest: 5-bit 3 gives (765 + 15) /
// 31 = 25, where a shift left by 3 would give 24, and 31 gives 255.
std::uint8_t Widen(std::uint32_t v, int bits) {
  return static_cast<std::uint8_t>((v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1));
}

std::vector<BmpCase> Cases() {
  std::vector<BmpCase> cases;
  // Captures bits by value because the returned function outlives the loop that asks for it.
  // Indices stay below 4, the number of palette entries, even at 4 and 8 bits; 1 bit leaves 2.
  const auto paletted = [](int bits) {
    return [bits](int x, int y) { return Opaque(kPalette[Index(x, y, 1 << std::min(bits, 2))]); };
  };
  for (int bits : {1, 2, 4, 8}) {
    static const char* names[] = {"", "palette_1bit", "palette_2bit", "", "palette_4bit", "", "", "", "palette_8bit"};
    cases.push_back({names[bits],
                     [bits] {
                       BmpFile f;
                       f.width = 11;
                       f.height = 5;
                       f.bitCount = static_cast<std::uint16_t>(bits);
                       const int n = 1 << std::min(bits, 2);
                       f.palette.assign(kPalette.begin(), kPalette.begin() + n);
                       // Tells the decoder that fewer entries are stored than the depth allows: 4
                       // instead of 256 at 8 bits.
                       f.colorsUsed = static_cast<std::uint32_t>(n);
                       f.pixels = PackIndices(11, 5, bits, n, false);
                       return f;
                     },
                     11, 5, paletted(bits)});
  }
  cases.push_back({"palette_4bit_top_down",
                   [] {
                     BmpFile f;
                     f.width = 5, f.height = -3, f.bitCount = 4;
                     f.palette.assign(kPalette.begin(), kPalette.end());
                     f.pixels = PackIndices(5, 3, 4, 4, true);
                     return f;
                   },
                   5, 3, paletted(4)});
  cases.push_back(
      {"palette_index_past_palette_is_black",
       [] {
         BmpFile f;
         f.width = 4, f.height = 1, f.bitCount = 8, f.colorsUsed = 2;
         f.palette.assign(kPalette.begin(), kPalette.begin() + 2);
         // Indices 7 and 255 have no palette entry. They must come out as opaque black, neither
         // transparent nor a decoding failure.
         f.pixels = {0, 1, 7, 255};
         return f;
       },
       4, 1,
       [](int x, int) {
         return x < 2 ? Opaque(kPalette[static_cast<std::size_t>(x)]) : std::array<std::uint8_t, 4>{0, 0, 0, 255};
       }});
  cases.push_back({"palette_8bit_last_row_unpadded",
                   [] {
                     BmpFile f;
                     f.width = 3, f.height = 2, f.bitCount = 8;
                     f.palette.assign(kPalette.begin(), kPalette.end());
                     f.pixels = PackIndices(3, 2, 8, 4, false, false);
                     return f;
                   },
                   3, 2, paletted(8)});
  cases.push_back({"os2_core_header_8bit",
                   [] {
                     BmpFile f;
                     // A core header has no palette count; four entries of 3 bytes lie between
                     // byte 26 and the pixels at 38.
                     f.headerSize = 12, f.width = 6, f.height = 4, f.bitCount = 8;
                     f.palette.assign(kPalette.begin(), kPalette.end());
                     f.pixels = PackIndices(6, 4, 8, 4, false);
                     return f;
                   },
                   6, 4, paletted(8)});
  // RLE8, bottom-up, 6 × 4: row 0 (bottom) a run of 6; row 1 an absolute run of 3
  // (padded) and end of line; a delta of (2, 1); row 3 from x = 2 a run of 2 and the
  // end of the bitmap. Untouched pixels stay transparent.
  cases.push_back({"rle8",
                   [] {
                     BmpFile f;
                     f.width = 6, f.height = 4, f.bitCount = 8, f.compression = 1;
                     f.palette.assign(kPalette.begin(), kPalette.end());
                     // The first run fills the row to its edge, yet the row changes only once,
                     // with the end-of-line code behind it.
                     f.pixels = {6, 1,              // file row 0: six of index 1
                                 0, 0,              // end of line
                                 0, 3, 2, 3, 0, 0,  // absolute: 2 3 0, padded
                                 0, 0,              // end of line: file row 2
                                 0, 2, 2, 1,        // delta: x + 2, row + 1 → file row 3, x 2
                                 2, 3,              // two of index 3
                                 0, 1};
                     return f;
                   },
                   6, 4,
                   [](int x, int y) -> std::array<std::uint8_t, 4> {
                     const int fileRow = 3 - y;
                     if (fileRow == 0) return Opaque(kPalette[1]);
                     if (fileRow == 1 && x < 3)
                       return Opaque(kPalette[static_cast<std::size_t>((x == 0) ? 2 : (x == 1 ? 3 : 0))]);
                     if (fileRow == 3 && (x == 2 || x == 3)) return Opaque(kPalette[3]);
                     // Not palette entry 0, which is an opaque colour here: pixels that the codes
                     // skip have no index at all.
                     return {0, 0, 0, 0};
                   }});
  // RLE4, 5 × 2: a run of 5 alternating 1,2; end of line; an absolute run of 3
  // nibbles (2 bytes, padded to even); end of bitmap.
  cases.push_back({"rle4",
                   [] {
                     BmpFile f;
                     f.width = 5, f.height = 2, f.bitCount = 4, f.compression = 2;
                     f.palette.assign(kPalette.begin(), kPalette.end());
                     // The run repeats the nibbles of 0x12 as 1, 2, 1, 2, 1. The absolute part
                     // reads 3, 0, 1 from 0x30 0x10; its last nibble is filler.
                     f.pixels = {5, 0x12, 0, 0, 0, 3, 0x30, 0x10, 0, 1};
                     return f;
                   },
                   5, 2,
                   [](int x, int y) -> std::array<std::uint8_t, 4> {
                     if (y == 1) return Opaque(kPalette[(x % 2 == 0) ? 1 : 2]);
                     static const int abs[3] = {3, 0, 1};
                     if (x < 3) return Opaque(kPalette[static_cast<std::size_t>(abs[x])]);
                     return {0, 0, 0, 0};
                   }});
  cases.push_back({"rgb16_555_default",
                   [] {
                     BmpFile f;
                     f.width = 5, f.height = 3, f.bitCount = 16;
                     f.pixels = PackDirect(5, 3, 2, false, [](int x, int y) {
                       // Without masks, 16 bits mean 5 per channel with the top bit unused. At (1,
                       // 0) red 40, green 8 and blue 235 become 5, 1 and 29, and the pixel 0x143D.
                       return static_cast<std::uint32_t>((R8(x, y) >> 3) << 10 | (G8(x, y) >> 3) << 5 | B8(x, y) >> 3);
                     });
                     return f;
                   },
                   5, 3,
                   [](int x, int y) -> std::array<std::uint8_t, 4> {
                     return {Widen(B8(x, y) >> 3, 5), Widen(G8(x, y) >> 3, 5), Widen(R8(x, y) >> 3, 5), 255};
                   }});
  cases.push_back({"rgb16_565_bitfields",
                   [] {
                     BmpFile f;
                     f.width = 5, f.height = 3, f.bitCount = 16, f.compression = 3;
                     f.masks = {0xF800, 0x07E0, 0x001F};
                     f.pixels = PackDirect(5, 3, 2, false, [](int x, int y) {
                       return static_cast<std::uint32_t>((R8(x, y) >> 3) << 11 | (G8(x, y) >> 2) << 5 | B8(x, y) >> 3);
                     });
                     return f;
                   },
                   5, 3,
                   [](int x, int y) -> std::array<std::uint8_t, 4> {
                     return {Widen(B8(x, y) >> 3, 5), Widen(G8(x, y) >> 2, 6), Widen(R8(x, y) >> 3, 5), 255};
                   }});
  cases.push_back({"rgb24_top_down",
                   [] {
                     BmpFile f;
                     f.width = 3, f.height = -4, f.bitCount = 24;
                     f.pixels = PackDirect(3, 4, 3, true, [](int x, int y) {
                       return std::uint32_t{B8(x, y)} | std::uint32_t{G8(x, y)} << 8 | std::uint32_t{R8(x, y)} << 16;
                     });
                     return f;
                   },
                   3, 4,
                   [](int x, int y) -> std::array<std::uint8_t, 4> {
                     return {B8(x, y), G8(x, y), R8(x, y), 255};
                   }});
  // All fourth bytes are zero. Read as alpha they would make the whole picture invisible, so they
  // count as unused and each pixel is opaque.
  cases.push_back({"rgb32_zero_fourth_byte_is_opaque",
                   [] {
                     BmpFile f;
                     f.width = 3, f.height = 2, f.bitCount = 32;
                     f.pixels = PackDirect(3, 2, 4, false, [](int x, int y) {
                       return std::uint32_t{B8(x, y)} | std::uint32_t{G8(x, y)} << 8 | std::uint32_t{R8(x, y)} << 16;
                     });
                     return f;
                   },
                   3, 2,
                   [](int x, int y) -> std::array<std::uint8_t, 4> {
                     return {B8(x, y), G8(x, y), R8(x, y), 255};
                   }});
  // Same header as the case before, but some fourth bytes are not zero, so they are alpha. The
  // pixel at (0, 0) has alpha 0 and must stay transparent, so the choice has to be made for the
  // whole picture, not pixel by pixel.
  cases.push_back({"rgb32_fourth_byte_alpha",
                   [] {
                     BmpFile f;
                     f.width = 3, f.height = 2, f.bitCount = 32;
                     f.pixels = PackDirect(3, 2, 4, false, [](int x, int y) {
                       // Widening before the shift matters for alpha: 128 or more shifted by 24 in
                       // a plain int would reach the sign bit.
                       return std::uint32_t{B8(x, y)} | std::uint32_t{G8(x, y)} << 8 | std::uint32_t{R8(x, y)} << 16 |
                              std::uint32_t{A8(x, y)} << 24;
                     });
                     return f;
                   },
                   3, 2, Premultiplied});
  cases.push_back({"v4_bitfields_alpha_other_order",
                   [] {
                     BmpFile f;
                     // Red sits in the lowest byte here, so a decoder that ignored the masks would
                     // swap red and blue.
                     f.headerSize = 108, f.width = 4, f.height = 3, f.bitCount = 32, f.compression = 3;
                     f.masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};  // R, G, B, A
                     f.pixels = PackDirect(4, 3, 4, false, [](int x, int y) {
                       return std::uint32_t{R8(x, y)} | std::uint32_t{G8(x, y)} << 8 | std::uint32_t{B8(x, y)} << 16 |
                              std::uint32_t{A8(x, y)} << 24;
                     });
                     return f;
                   },
                   4, 3, Premultiplied});
  cases.push_back({"alphabitfields_after_info_header",
                   [] {
                     BmpFile f;
                     // Four masks follow the header, so the pixels begin at 14 + 40 + 16 = 70.
                     f.width = 4, f.height = 3, f.bitCount = 32, f.compression = 6;
                     f.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
                     f.pixels = PackDirect(4, 3, 4, false, [](int x, int y) {
                       return std::uint32_t{B8(x, y)} | std::uint32_t{G8(x, y)} << 8 | std::uint32_t{R8(x, y)} << 16 |
                              std::uint32_t{A8(x, y)} << 24;
                     });
                     return f;
                   },
                   4, 3, Premultiplied});
  return cases;
}

class BmpDecodeTest : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpDecodeTest, DecodesToTheExpectedPixels) {
  const BmpCase& c = GetParam();
  const DecodedImage img = DecodeImage(c.file().Build(), 16384);
  // The sizes are asserted before the loop because it indexes the decoded buffer with the expected
  // width and height.
  ASSERT_EQ(img.width, c.width);
  ASSERT_EQ(img.height, c.height);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const std::uint8_t* p = img.pixels->data() + (static_cast<std::size_t>(y) * c.width + x) * 4;
      const auto e = c.expected(x, y);
      // Compared as ints so that a failure prints numbers instead of characters.
      EXPECT_EQ(std::vector<int>(p, p + 4), std::vector<int>(e.begin(), e.end())) << "pixel " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, BmpDecodeTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::graphics
