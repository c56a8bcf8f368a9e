// BMP: a parser of our own for the Windows and OS/2 bitmap formats (1/2/4/8-bit
// palettes, RLE8 and RLE4, 16/24/32-bit with BI_RGB, BI_BITFIELDS and
// BI_ALPHABITFIELDS, top-down and bottom-up), and a writer of uncompressed files.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>

#include "graphics/CodecSupport.h"
#include "graphics/ImageCodecs.h"
#include "graphics/PixelOps.h"
#include "platform/Errors.h"

namespace orvane::graphics {

namespace {

using detail::FailDecode;
using detail::ReadLe16;
using detail::ReadLe32;

constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;
constexpr std::size_t kFileHeaderSize = 14;

// One channel of a bit-field pixel: its mask, its shift and how to widen it to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (!m) return;
    shift = std::countr_zero(m);
    bits = std::popcount(m);
  }
  std::uint8_t Get(std::uint32_t v) const {
    if (!bits) return 0;
    const std::uint32_t raw = (v & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(raw >> (bits - 8));
    const std::uint32_t maxv = (1u << bits) - 1u;
    return static_cast<std::uint8_t>((raw * 255u + maxv / 2u) / maxv);
  }
};

struct BmpInfo {
  std::int64_t width = 0;
  std::int64_t height = 0;  // positive
  bool topDown = false;
  int bitCount = 0;
  std::uint32_t compression = kBiRgb;
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  bool hasAlphaMask = false;
  std::size_t paletteOffset = 0;
  std::size_t paletteEntrySize = 4;
  std::size_t paletteEntries = 0;
  std::size_t pixelOffset = 0;
};

// The sizes and depth of a BITMAPCOREHEADER (OS/2 1.x, 12 bytes): 16-bit sizes and
// a palette of three-byte entries.
void ReadCoreHeader(const std::uint8_t* h, BmpInfo& info, std::int64_t& height) {
  info.width = ReadLe16(h + 4);
  height = ReadLe16(h + 6);
  info.bitCount = ReadLe16(h + 10);
  info.paletteEntrySize = 3;
}

// The sizes, depth, compression and palette count of a BITMAPINFOHEADER or a later
// Windows header (40 bytes and up), or of an OS/2 2.x header (16 to 64 bytes), whose
// shorter forms end before some of these fields.
void ReadInfoHeader(const std::uint8_t* h, std::uint32_t dibSize, BmpInfo& info, std::int64_t& height) {
  if (dibSize < 40 && dibSize != 16 && dibSize != 24) FailDecode("The BMP file has an unknown header.");
  info.width = static_cast<std::int32_t>(ReadLe32(h + 4));
  height = static_cast<std::int32_t>(ReadLe32(h + 8));
  info.bitCount = ReadLe16(h + 14);
  if (dibSize >= 20) info.compression = ReadLe32(h + 16);
  if (dibSize >= 36) info.paletteEntries = ReadLe32(h + 32);
  // OS/2 2.x headers of 16 to 64 bytes share these fields; their own compression
  // codes 3 and 4 (Huffman, RLE24) are refused below along with JPEG/PNG payloads.
  if (dibSize == 64 && info.compression == 3) FailDecode("The BMP compression is not supported.");
}

// The image's size and row order from either header kind; a negative height means
// rows top to bottom. The size is checked against the device before anything else
// is read or allocated.
void ReadDibHeader(const std::uint8_t* h, std::uint32_t dibSize, std::int32_t maxSide, BmpInfo& info) {
  std::int64_t height = 0;
  if (dibSize == 12)
    ReadCoreHeader(h, info, height);
  else
    ReadInfoHeader(h, dibSize, info, height);
  if (height < 0) {
    info.topDown = true;
    height = -height;  // fits: height came from a 32-bit value
  }
  info.height = height;
  if (info.width <= 0 || info.height <= 0) FailDecode("The BMP image has no pixels.");
  detail::CheckSize(info.width, info.height, maxSide);
}

// The compression against the depth, and the masks of a bit-field image: inside a
// V2 header or later, or in the 12 or 16 bytes after a plain BITMAPINFOHEADER
// (which `afterHeader` then passes).
void ReadCompression(std::span<const std::uint8_t> d, std::uint32_t dibSize, std::size_t& afterHeader, BmpInfo& info) {
  const std::uint8_t* h = &d[kFileHeaderSize];
  switch (info.compression) {
    case kBiRgb:
      return;
    case kBiRle8:
      if (info.bitCount != 8) FailDecode("The BMP file is damaged: RLE8 needs 8 bits a pixel.");
      return;
    case kBiRle4:
      if (info.bitCount != 4) FailDecode("The BMP file is damaged: RLE4 needs 4 bits a pixel.");
      return;
    case kBiBitfields:
    case kBiAlphaBitfields: {
      if (info.bitCount != 16 && info.bitCount != 32)
        FailDecode("The BMP file is damaged: bit fields need 16 or 32 bits.");
      const std::size_t count = info.compression == kBiAlphaBitfields ? 4 : 3;
      const std::uint8_t* m = h + 40;
      if (dibSize < 40 + 4 * count) {
        // A plain BITMAPINFOHEADER: the masks follow it.
        if (d.size() < afterHeader + 4 * count) FailDecode("The BMP file is truncated.");
        m = &d[afterHeader];
        afterHeader += 4 * count;
      }
      for (std::size_t i = 0; i < count; ++i) info.masks[i] = ReadLe32(m + 4 * i);
      // A V4/V5 header carries an alpha mask even for BI_BITFIELDS.
      if (count == 3 && dibSize >= 56) info.masks[3] = ReadLe32(h + 52);
      info.hasAlphaMask = info.masks[3] != 0;
      return;
    }
    default:
      FailDecode("The BMP compression is not supported.");
  }
}

// The fixed channel layout of a BI_RGB image of 16, 24 or 32 bits.
void SetRgbMasks(BmpInfo& info) {
  if (info.compression != kBiRgb) return;
  if (info.bitCount == 16) {
    info.masks[0] = 0x7C00;
    info.masks[1] = 0x03E0;
    info.masks[2] = 0x001F;
  } else if (info.bitCount == 24 || info.bitCount == 32) {
    info.masks[0] = 0x00FF0000;
    info.masks[1] = 0x0000FF00;
    info.masks[2] = 0x000000FF;
    // The fourth byte of a 32-bit BI_RGB pixel is alpha when it is used at all
    // (checked once the pixels are read).
    if (info.bitCount == 32) {
      info.masks[3] = 0xFF000000;
      info.hasAlphaMask = true;
    }
  }
}

// Where the palette of a 1-, 2-, 4- or 8-bit image lies and how many entries it
// holds; a true-colour image has none that is read. Refuses other depths.
void LocatePalette(std::span<const std::uint8_t> d, std::uint32_t offBits, std::size_t& afterHeader, BmpInfo& info) {
  switch (info.bitCount) {
    case 1:
    case 2:
    case 4:
    case 8: {
      const std::size_t maxEntries = std::size_t{1} << info.bitCount;
      if (info.paletteEntries == 0 || info.paletteEntries > maxEntries) info.paletteEntries = maxEntries;
      info.paletteOffset = afterHeader;
      // Some writers declare more entries than they store before the pixels: read
      // only the entries that lie before the pixel data.
      if (offBits > afterHeader && offBits < afterHeader + info.paletteEntries * info.paletteEntrySize)
        info.paletteEntries = (offBits - afterHeader) / info.paletteEntrySize;
      if (info.paletteOffset + info.paletteEntries * info.paletteEntrySize > d.size())
        FailDecode("The BMP file is truncated.");
      if (info.paletteEntries == 0) FailDecode("The BMP file has no palette.");
      afterHeader += info.paletteEntries * info.paletteEntrySize;
      return;
    }
    case 16:
    case 24:
    case 32:
      // A colour table of a true-colour image (an optional hint for displays) is
      // never read, whatever count the header gives.
      info.paletteEntries = 0;
      if (info.compression != kBiRgb && info.compression != kBiBitfields && info.compression != kBiAlphaBitfields)
        FailDecode("The BMP file is damaged.");
      return;
    default:
      FailDecode("The BMP file has an unsupported depth of " + std::to_string(info.bitCount) + " bits.");
  }
}

// The pixel data's offset, and for uncompressed rows their length: the file holds
// every row, the last one perhaps without its padding.
void LocatePixels(std::span<const std::uint8_t> d, std::uint32_t offBits, BmpInfo& info) {
  info.pixelOffset = offBits;
  if (offBits < kFileHeaderSize + 12 || offBits > d.size()) FailDecode("The BMP file is damaged or truncated.");
  if (info.compression == kBiRle8 || info.compression == kBiRle4) return;
  const auto w = static_cast<std::uint64_t>(info.width);
  const auto rows = static_cast<std::uint64_t>(info.height);
  const std::uint64_t stride = (w * static_cast<std::uint64_t>(info.bitCount) + 31) / 32 * 4;
  const std::uint64_t lastRow = (w * static_cast<std::uint64_t>(info.bitCount) + 7) / 8;
  if (stride * (rows - 1) + lastRow > d.size() - offBits) FailDecode("The BMP file is truncated.");
}

// The file header, then the DIB header of either kind, then what lies between it
// and the pixels (bit-field masks, a palette), each checked against the file's
// length before it is read.
BmpInfo ParseHeaders(std::span<const std::uint8_t> d, std::int32_t maxSide) {
  if (d.size() < kFileHeaderSize + 12) FailDecode("The BMP file is truncated.");
  const std::uint32_t offBits = ReadLe32(&d[10]);
  const std::uint32_t dibSize = ReadLe32(&d[14]);
  if (dibSize != 12 && dibSize < 16) FailDecode("The BMP file has an unknown header.");
  if (dibSize > d.size() - kFileHeaderSize) FailDecode("The BMP file is truncated.");
  BmpInfo info;
  ReadDibHeader(&d[kFileHeaderSize], dibSize, maxSide, info);
  std::size_t afterHeader = kFileHeaderSize + dibSize;
  ReadCompression(d, dibSize, afterHeader, info);
  SetRgbMasks(info);
  LocatePalette(d, offBits, afterHeader, info);
  LocatePixels(d, offBits, info);
  return info;
}

struct PaletteColour {
  std::uint8_t b, g, r;
};

std::array<PaletteColour, 256> ReadPalette(std::span<const std::uint8_t> d, const BmpInfo& info) {
  std::array<PaletteColour, 256> palette{};  // entries past the stored ones are black
  for (std::size_t i = 0; i < info.paletteEntries; ++i) {
    const std::uint8_t* e = &d[info.paletteOffset + i * info.paletteEntrySize];
    palette[i] = {e[0], e[1], e[2]};
  }
  return palette;
}

inline void PutOpaque(std::uint8_t* px, const PaletteColour& c) {
  px[0] = c.b;
  px[1] = c.g;
  px[2] = c.r;
  px[3] = 255;
}

// RLE8 and RLE4: pixels that the stream skips (by delta, early end of line or end
// of bitmap) stay transparent, as the buffer was made.
void DecodeRle(std::span<const std::uint8_t> d, const BmpInfo& info, const std::array<PaletteColour, 256>& palette,
               DecodedImage& out) {
  const bool four = info.compression == kBiRle4;
  const std::int64_t w = info.width, h = info.height;
  std::size_t i = info.pixelOffset;
  std::int64_t x = 0, y = 0;  // y counts rows in file order
  auto put = [&](std::uint8_t index) {
    if (x < w && y < h) {
      const std::int64_t row = info.topDown ? y : h - 1 - y;
      PutOpaque(out.pixels->data() + (static_cast<std::size_t>(row) * w + x) * 4, palette[index]);
    }
    ++x;
  };
  for (;;) {
    if (y >= h) return;  // every row is written; a missing end marker does no harm
    if (i + 2 > d.size()) FailDecode("The BMP file is truncated.");
    const std::uint8_t count = d[i], value = d[i + 1];
    i += 2;
    if (count > 0) {
      for (int k = 0; k < count; ++k) put(four ? ((k & 1) ? (value & 15) : (value >> 4)) : value);
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return;
      case 2:  // delta
        if (i + 2 > d.size()) FailDecode("The BMP file is truncated.");
        x += d[i];
        y += d[i + 1];
        i += 2;
        break;
      default: {  // a run of `value` literal pixels, padded to a 16-bit boundary
        const std::size_t bytes = four ? (value + 1u) / 2u : value;
        const std::size_t padded = (bytes + 1u) & ~std::size_t{1};
        if (i + bytes > d.size()) FailDecode("The BMP file is truncated.");
        for (int k = 0; k < value; ++k) put(four ? ((k & 1) ? (d[i + k / 2] & 15) : (d[i + k / 2] >> 4)) : d[i + k]);
        i += std::min(padded, d.size() - i);
        break;
      }
    }
  }
}

void DecodeUncompressed(std::span<const std::uint8_t> d, const BmpInfo& info,
                        const std::array<PaletteColour, 256>& palette, DecodedImage& out) {
  const std::uint64_t w = static_cast<std::uint64_t>(info.width);
  const std::uint64_t h = static_cast<std::uint64_t>(info.height);
  const std::uint64_t stride = (w * static_cast<std::uint64_t>(info.bitCount) + 31) / 32 * 4;  // length checked

  const Channel r(info.masks[0]), g(info.masks[1]), b(info.masks[2]), a(info.masks[3]);
  const int bpp = info.bitCount;
  std::atomic<bool> anyAlpha{false};
  ForEachRowBand(static_cast<int>(h), 32, [&](int y0, int y1) {
    bool sawAlpha = false;
    for (int y = y0; y < y1; ++y) {
      const std::uint64_t fileRow =
          info.topDown ? static_cast<std::uint64_t>(y) : h - 1 - static_cast<std::uint64_t>(y);
      const std::uint8_t* s = &d[info.pixelOffset + fileRow * stride];
      std::uint8_t* px = out.pixels->data() + static_cast<std::size_t>(y) * w * 4;
      if (bpp <= 8) {
        const int perByte = 8 / bpp;
        const unsigned mask = (1u << bpp) - 1u;
        for (std::uint64_t x = 0; x < w; ++x, px += 4) {
          const unsigned shift = static_cast<unsigned>(8 - bpp * (1 + static_cast<int>(x % perByte)));
          PutOpaque(px, palette[(s[x / perByte] >> shift) & mask]);
        }
      } else if (bpp == 24) {
        for (std::uint64_t x = 0; x < w; ++x, px += 4, s += 3) {
          px[0] = s[0];
          px[1] = s[1];
          px[2] = s[2];
          px[3] = 255;
        }
      } else {
        const bool is32 = bpp == 32;
        for (std::uint64_t x = 0; x < w; ++x, px += 4) {
          const std::uint32_t v = is32 ? ReadLe32(s + 4 * x) : ReadLe16(s + 2 * x);
          px[0] = b.Get(v);
          px[1] = g.Get(v);
          px[2] = r.Get(v);
          px[3] = info.hasAlphaMask ? a.Get(v) : 255;
          sawAlpha |= px[3] != 0;
        }
      }
    }
    if (sawAlpha) anyAlpha = true;
  });

  if (!info.hasAlphaMask) return;
  // A fourth byte that is zero everywhere is padding, not transparency (many writers
  // leave it so): such an image is opaque. Otherwise premultiply.
  const bool opaque = !anyAlpha;
  ForEachRowBand(static_cast<int>(h), 32, [&](int y0, int y1) {
    std::uint8_t* px = out.pixels->data() + static_cast<std::size_t>(y0) * w * 4;
    for (std::uint64_t n = static_cast<std::uint64_t>(y1 - y0) * w; n; --n, px += 4) {
      if (opaque) {
        px[3] = 255;
      } else if (px[3] != 255) {
        px[0] = Premultiply(px[0], px[3]);
        px[1] = Premultiply(px[1], px[3]);
        px[2] = Premultiply(px[2], px[3]);
      }
    }
  });
}

}  // namespace

DecodedImage DecodeBmp(std::span<const std::uint8_t> data, std::int32_t maxSide) {
  const BmpInfo info = ParseHeaders(data, maxSide);
  DecodedImage out;
  out.pixels = detail::AllocatePixels(info.width, info.height, maxSide, "BMP");
  out.width = static_cast<std::int32_t>(info.width);
  out.height = static_cast<std::int32_t>(info.height);
  const auto palette = ReadPalette(data, info);
  if (info.compression == kBiRle8 || info.compression == kBiRle4)
    DecodeRle(data, info, palette, out);
  else
    DecodeUncompressed(data, info, palette, out);
  return out;
}

std::vector<std::uint8_t> EncodeBmp(const ConstPixelView& px) {
  if (px.width <= 0 || px.height <= 0) throw platform::ArgumentError("A BMP image needs at least one pixel.");
  const bool opaque = IsOpaque(px);
  const std::uint32_t infoSize = opaque ? 40 : 108;  // BITMAPINFOHEADER or BITMAPV4HEADER
  const std::uint32_t bytesPerPixel = opaque ? 3 : 4;
  const std::uint64_t stride = (static_cast<std::uint64_t>(px.width) * bytesPerPixel + 3) / 4 * 4;
  const std::uint64_t imageSize = stride * static_cast<std::uint64_t>(px.height);
  const std::uint64_t offset = kFileHeaderSize + infoSize;
  const std::uint64_t fileSize = offset + imageSize;
  if (fileSize > 0xFFFFFFFFu) throw platform::ArgumentError("The image is too large for a BMP file.");

  std::vector<std::uint8_t> out(static_cast<std::size_t>(fileSize), 0);
  std::uint8_t* f = out.data();
  f[0] = 'B';
  f[1] = 'M';
  detail::WriteLe32(f + 2, static_cast<std::uint32_t>(fileSize));
  detail::WriteLe32(f + 10, static_cast<std::uint32_t>(offset));
  std::uint8_t* h = f + kFileHeaderSize;
  detail::WriteLe32(h, infoSize);
  detail::WriteLe32(h + 4, static_cast<std::uint32_t>(px.width));
  detail::WriteLe32(h + 8, static_cast<std::uint32_t>(px.height));  // positive: bottom-up rows
  detail::WriteLe16(h + 12, 1);                                     // planes
  detail::WriteLe16(h + 14, static_cast<std::uint16_t>(bytesPerPixel * 8));
  detail::WriteLe32(h + 16, opaque ? kBiRgb : kBiBitfields);
  detail::WriteLe32(h + 20, static_cast<std::uint32_t>(imageSize));
  detail::WriteLe32(h + 24, 3780);  // 96 dpi in pixels a metre
  detail::WriteLe32(h + 28, 3780);
  if (!opaque) {
    detail::WriteLe32(h + 40, 0x00FF0000);  // red
    detail::WriteLe32(h + 44, 0x0000FF00);  // green
    detail::WriteLe32(h + 48, 0x000000FF);  // blue
    detail::WriteLe32(h + 52, 0xFF000000);  // alpha
    detail::WriteLe32(h + 56, 0x73524742);  // colour space 'sRGB'
  }

  std::uint8_t* pixels = f + offset;
  ForEachRowBand(px.height, 32, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* s = px.Row(y);
      std::uint8_t* d = pixels + static_cast<std::uint64_t>(px.height - 1 - y) * stride;
      if (opaque) {
        for (int x = 0; x < px.width; ++x, s += 4, d += 3) {
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
        }
      } else {
        for (int x = 0; x < px.width; ++x, s += 4, d += 4) {
          const std::uint8_t a = s[3];
          d[0] = Unpremultiply(s[0], a);
          d[1] = Unpremultiply(s[1], a);
          d[2] = Unpremultiply(s[2], a);
          d[3] = a;
        }
      }
    }
  });
  return out;
}

}  // namespace orvane::graphics
