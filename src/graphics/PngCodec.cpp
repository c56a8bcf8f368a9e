// PNG: decoding through libspng into straight RGBA, then swizzled and premultiplied
// in place; encoding with a writer of our own (filtering, libdeflate in parallel
// bands, chunks with CRC-32).
#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "graphics/CodecSupport.h"
#include "graphics/ImageCodecs.h"
#include "graphics/ParallelZlib.h"
#include "graphics/PixelOps.h"
#include "platform/Errors.h"

namespace orvane::graphics {

namespace {

struct SpngFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

}  // namespace

DecodedImage DecodePng(std::span<const std::uint8_t> data, std::int32_t maxSide) {
  // The size test reads IHDR itself: the decoder's own checks would refuse some
  // oversized headers (a product past its arithmetic) as merely malformed.
  if (data.size() >= 33 && std::memcmp(&data[12], "IHDR", 4) == 0 &&
      libdeflate_crc32(0, &data[12], 17) == detail::ReadBe32(&data[29]))
    detail::CheckSize(detail::ReadBe32(&data[16]), detail::ReadBe32(&data[20]), maxSide);
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
  if (!ctx) throw platform::PlatformError("The PNG decoder could not be created.");
  // Ancillary chunks are kept in memory by the decoder: bound what a file can ask for.
  spng_set_chunk_limits(ctx.get(), 1u << 26, 1u << 26);
  if (int e = spng_set_png_buffer(ctx.get(), data.data(), data.size()))
    detail::FailDecode(std::string("The PNG image cannot be read: ") + spng_strerror(e));
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr))
    detail::FailDecode(std::string("The PNG image cannot be read: ") + spng_strerror(e));

  DecodedImage out;
  out.pixels = detail::AllocatePixels(ihdr.width, ihdr.height, maxSide, "PNG");
  out.width = static_cast<std::int32_t>(ihdr.width);
  out.height = static_cast<std::int32_t>(ihdr.height);
  std::size_t size = 0;
  if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size))
    detail::FailDecode(std::string("The PNG image cannot be read: ") + spng_strerror(e));
  if (size != out.pixels->size()) detail::FailDecode("The PNG image has an unexpected size.");
  detail::PageToucher touch(out.pixels->data(), out.pixels->size());
  // Every colour type and depth (palette with tRNS, grey with or without alpha,
  // 16-bit, interlaced) comes out as 8-bit straight RGBA.
  if (int e = spng_decode_image(ctx.get(), out.pixels->data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    detail::FailDecode(std::string("The PNG image is damaged: ") + spng_strerror(e));
  // The chunks after the image data, through IEND: a file that ends early is
  // truncated even when its pixels happen to be complete.
  if (int e = spng_decode_chunks(ctx.get()))
    detail::FailDecode(std::string("The PNG file is truncated or damaged: ") + spng_strerror(e));

  std::uint8_t* p = out.pixels->data();
  const std::size_t w = ihdr.width;
  ForEachRowBand(out.height, 64, [&](int y0, int y1) {
    RgbaStraightToBgraPremultiplied(p + static_cast<std::size_t>(y0) * w * 4, static_cast<std::size_t>(y1 - y0) * w);
  });
  return out;
}

namespace {

// The Paeth predictor of the PNG filter type 4.
inline std::uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// One row of straight RGB or RGBA from premultiplied BGRA.
void ToStraightRow(const std::uint8_t* s, int width, int channels, std::uint8_t* d) {
  if (channels == 3) {
    for (int x = 0; x < width; ++x, s += 4, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
    return;
  }
  for (int x = 0; x < width; ++x, s += 4, d += 4) {
    const std::uint8_t a = s[3];
    if (a == 255) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    } else {
      d[0] = Unpremultiply(s[2], a);
      d[1] = Unpremultiply(s[1], a);
      d[2] = Unpremultiply(s[0], a);
    }
    d[3] = a;
  }
}

// Sum of the filtered bytes taken as signed values: the usual estimate of how well a
// filtered row compresses (smaller is better).
inline std::uint64_t SignedSum(const std::uint8_t* f, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int v = static_cast<std::int8_t>(f[i]);
    sum += static_cast<std::uint64_t>(v < 0 ? -v : v);
  }
  return sum;
}

// Filters one row: picks, of the five PNG filters, the one with the smallest signed
// sum (the adaptive choice of the reference library), and writes the filter byte
// and the filtered row to `out` (rowBytes + 1 bytes).
void FilterRowAdaptive(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, int bpp, std::uint8_t* out,
                       std::uint8_t* scratch) {
  // scratch holds four candidate rows: Sub, Up, Average, Paeth.
  std::uint8_t* sub = scratch;
  std::uint8_t* up = scratch + n;
  std::uint8_t* avg = scratch + 2 * n;
  std::uint8_t* pae = scratch + 3 * n;
  const std::size_t b = static_cast<std::size_t>(bpp);
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= b ? cur[i - b] : 0;
    const int u = prev ? prev[i] : 0;
    const int c = (prev && i >= b) ? prev[i - b] : 0;
    sub[i] = static_cast<std::uint8_t>(cur[i] - a);
    up[i] = static_cast<std::uint8_t>(cur[i] - u);
    avg[i] = static_cast<std::uint8_t>(cur[i] - ((a + u) >> 1));
    pae[i] = static_cast<std::uint8_t>(cur[i] - Paeth(a, u, c));
  }
  const std::uint8_t* candidates[5] = {cur, sub, up, avg, pae};
  int best = 0;
  std::uint64_t bestSum = SignedSum(cur, n);
  for (int k = 1; k < 5; ++k) {
    const std::uint64_t s = SignedSum(candidates[k], n);
    if (s < bestSum) {
      bestSum = s;
      best = k;
    }
  }
  out[0] = static_cast<std::uint8_t>(best);
  std::memcpy(out + 1, candidates[best], n);
}

// Appends bytes by resize and copy (vector::insert of small arrays trips a false
// -Wstringop-overflow in GCC 12).
void Append(std::vector<std::uint8_t>& v, const std::uint8_t* data, std::size_t n) {
  if (!n) return;
  const std::size_t at = v.size();
  v.resize(at + n);
  std::memcpy(v.data() + at, data, n);
}

void AppendChunk(std::vector<std::uint8_t>& png, const char type[4], const std::uint8_t* data, std::size_t n) {
  std::uint8_t header[8];
  detail::WriteBe32(header, static_cast<std::uint32_t>(n));
  std::memcpy(header + 4, type, 4);
  Append(png, header, 8);
  Append(png, data, n);
  std::uint32_t crc = libdeflate_crc32(0, header + 4, 4);
  if (n) crc = libdeflate_crc32(crc, data, n);  // a null buffer would reset the CRC
  std::uint8_t tail[4];
  detail::WriteBe32(tail, crc);
  Append(png, tail, 4);
}

// libdeflate level 6 with the adaptive filter, in bands, gives files within about
// 1.5 % of the reference library's default (zlib level 6, adaptive filters), and
// often smaller, in a twentieth of its time on a many-core machine (measured on
// crops of the shared panoramas, opaque and translucent, native and magnified).
constexpr int kPngDeflateLevel = 6;
// Bands of about this many filtered bytes are compressed on their own threads; each
// band restarts the compressor's window, which costs well under a percent.
constexpr std::size_t kPngBandBytes = 256 * 1024;

}  // namespace

std::vector<std::uint8_t> EncodePng(const ConstPixelView& px) {
  return detail::EncodePng(px, kPngDeflateLevel, kPngBandBytes);
}

std::vector<std::uint8_t> detail::EncodePng(const ConstPixelView& px, int level, std::size_t bandBytes) {
  if (px.width <= 0 || px.height <= 0) throw platform::ArgumentError("A PNG image needs at least one pixel.");
  const int channels = IsOpaque(px) ? 3 : 4;
  const std::size_t rowBytes = static_cast<std::size_t>(px.width) * channels;
  const int rowsPerBand = static_cast<int>(std::max<std::size_t>(1, bandBytes / (rowBytes + 1)));
  const int bands = (px.height + rowsPerBand - 1) / rowsPerBand;

  const std::vector<std::uint8_t> zlib = ZlibCompressBands(bands, level, [&](int band, std::vector<std::uint8_t>& out) {
    const int y0 = band * rowsPerBand;
    const int y1 = std::min(px.height, y0 + rowsPerBand);
    out.resize(static_cast<std::size_t>(y1 - y0) * (rowBytes + 1));
    std::vector<std::uint8_t> rows(2 * rowBytes), scratch(4 * rowBytes);
    std::uint8_t* prev = rows.data();
    std::uint8_t* cur = rows.data() + rowBytes;
    if (y0 > 0) ToStraightRow(px.Row(y0 - 1), px.width, channels, prev);
    for (int y = y0; y < y1; ++y) {
      ToStraightRow(px.Row(y), px.width, channels, cur);
      FilterRowAdaptive(cur, y > 0 ? prev : nullptr, rowBytes, channels,
                        out.data() + static_cast<std::size_t>(y - y0) * (rowBytes + 1), scratch.data());
      std::swap(prev, cur);
    }
  });

  std::vector<std::uint8_t> png;
  png.reserve(zlib.size() + zlib.size() / (1 << 20) * 12 + 64);
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Append(png, kSignature, 8);
  std::uint8_t ihdr[13];
  detail::WriteBe32(ihdr, static_cast<std::uint32_t>(px.width));
  detail::WriteBe32(ihdr + 4, static_cast<std::uint32_t>(px.height));
  ihdr[8] = 8;                         // bit depth
  ihdr[9] = channels == 3 ? 2 : 6;     // colour type: RGB or RGBA
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
  AppendChunk(png, "IHDR", ihdr, sizeof ihdr);
  // IDAT chunks of at most 1 MiB each.
  constexpr std::size_t kIdatMax = 1u << 20;
  for (std::size_t at = 0; at < zlib.size(); at += kIdatMax)
    AppendChunk(png, "IDAT", zlib.data() + at, std::min(kIdatMax, zlib.size() - at));
  AppendChunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace orvane::graphics
