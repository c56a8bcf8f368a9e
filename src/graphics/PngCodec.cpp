// PNG: decoding through libspng into straight RGBA, then swizzled and premultiplied
// in place; encoding with a writer of our own (filtering, libdeflate in parallel
// bands, chunks with CRC-32).
#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "graphics/CodecSupport.h"
#include "graphics/ImageCodecs.h"
#include "graphics/ParallelZlib.h"
#include "graphics/PixelOps.h"
#include "platform/Errors.h"

// The filters are built twice on x86-64, for AVX2 and for the baseline, and the
// loader picks one for the processor at hand.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define ORVANE_PNG_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVANE_PNG_CLONES
#endif

namespace orvane::graphics {

namespace {

struct SpngFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

// Chunks the pixels never depend on: text, colour profiles, Exif, suggested
// palettes and every ancillary kind the decoder does not know. The decoder keeps
// text and profiles in memory, inflated, and gives up on a valid file once they
// pass its count or size limits; they are left out before it sees them, so any
// number of them, of any size, costs one hop over each. Critical chunks, tRNS and
// the small fixed-size ancillary chunks still reach it, checked as before.
bool IsUnusedChunk(const std::uint8_t* type) {
  if ((type[0] & 0x20) == 0) return false;  // critical: always read
  static constexpr const char* kRead[] = {"tRNS", "cHRM", "gAMA", "sBIT", "sRGB",
                                          "bKGD", "hIST", "pHYs", "tIME", "oFFs"};
  for (const char* kind : kRead)
    if (std::memcmp(type, kind, 4) == 0) return false;
  return true;
}

// The file as the decoder reads it, one request at a time, with the unused chunks
// left out. A skipped chunk whose length runs past the end of the file ends the
// stream there, so a truncated file still reads as one.
class ChunkFilter {
 public:
  explicit ChunkFilter(std::span<const std::uint8_t> data) : data_(data) {}

  // Whether the file holds any chunk that would be left out (a walk over the chunk
  // headers only).
  static bool Needed(std::span<const std::uint8_t> data) {
    for (std::size_t at = 8; at + 8 <= data.size();) {
      if (IsUnusedChunk(&data[at + 4])) return true;
      at += std::size_t{12} + detail::ReadBe32(&data[at]);
    }
    return false;
  }

  static int Read(spng_ctx*, void* user, void* dest, std::size_t length) {
    return static_cast<ChunkFilter*>(user)->Serve(static_cast<std::uint8_t*>(dest), length);
  }

 private:
  int Serve(std::uint8_t* out, std::size_t length) {
    while (length > 0) {
      if (left_ == 0) NextKeptChunk();
      const std::size_t n = std::min(length, left_);
      if (n == 0) return SPNG_IO_EOF;
      std::memcpy(out, data_.data() + at_, n);
      out += n, at_ += n, left_ -= n, length -= n;
    }
    return 0;
  }

  // At a chunk boundary: hops over unused chunks, then makes the next one (or the
  // signature, or what is left of a damaged file) the bytes to serve.
  void NextKeptChunk() {
    const std::size_t size = data_.size();
    if (at_ == 0) {
      left_ = std::min<std::size_t>(8, size);
      return;
    }
    while (at_ + 8 <= size && IsUnusedChunk(&data_[at_ + 4]))
      at_ = std::min(size, at_ + std::size_t{12} + detail::ReadBe32(&data_[at_]));
    if (at_ + 8 > size) {
      left_ = size - at_;
      return;
    }
    left_ = std::min(size - at_, std::size_t{12} + detail::ReadBe32(&data_[at_]));
  }

  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;    // the next byte of the file to serve
  std::size_t left_ = 0;  // bytes of the current chunk still to serve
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
  // Files without unused chunks (most, and every one Orvane writes) are read in
  // place; the others through the filter.
  ChunkFilter filter(data);
  const int set = ChunkFilter::Needed(data) ? spng_set_png_stream(ctx.get(), &ChunkFilter::Read, &filter)
                                            : spng_set_png_buffer(ctx.get(), data.data(), data.size());
  if (set != 0) detail::FailDecode(std::string("The PNG image cannot be read: ") + spng_strerror(set));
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
ORVANE_PNG_CLONES
std::uint64_t SignedSum(const std::uint8_t* f, std::size_t n) {
  std::uint32_t sum = 0;  // at most 128 a byte: a row of up to 2^24 bytes fits
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::int8_t>(f[i]);
    sum += static_cast<std::uint32_t>(v < 0 ? -v : v);
  }
  return sum;
}

// The four predicting filters of one row, each candidate written whole. `prev` is
// the row above (zeros above the first row). Written without branches in the loop
// over the bytes after the first pixel, and on rows that do not overlap, so that it
// runs on vectors.
ORVANE_PNG_CLONES
void FilterCandidates(const std::uint8_t* __restrict cur, const std::uint8_t* __restrict prev, std::size_t n,
                      std::size_t bpp, std::uint8_t* __restrict sub, std::uint8_t* __restrict up,
                      std::uint8_t* __restrict avg, std::uint8_t* __restrict pae) {
  const std::size_t head = std::min(bpp, n);
  for (std::size_t i = 0; i < head; ++i) {
    // No left neighbour: Sub keeps the byte, Paeth predicts from above.
    sub[i] = cur[i];
    up[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
    avg[i] = static_cast<std::uint8_t>(cur[i] - (prev[i] >> 1));
    pae[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
  }
  for (std::size_t i = head; i < n; ++i) {
    const std::int16_t a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
    sub[i] = static_cast<std::uint8_t>(cur[i] - a);
    up[i] = static_cast<std::uint8_t>(cur[i] - b);
    avg[i] = static_cast<std::uint8_t>(cur[i] - ((a + b) >> 1));
    // Paeth: the neighbour nearest to a + b − c, ties in the order a, b, c.
    const std::int16_t pa = static_cast<std::int16_t>(std::abs(b - c));
    const std::int16_t pb = static_cast<std::int16_t>(std::abs(a - c));
    const std::int16_t pc = static_cast<std::int16_t>(std::abs(a + b - 2 * c));
    const std::int16_t bc = pb <= pc ? b : c;
    const std::int16_t predicted = (pa <= pb && pa <= pc) ? a : bc;
    pae[i] = static_cast<std::uint8_t>(cur[i] - predicted);
  }
}

// Filters one row: picks, of the five PNG filters, the one with the smallest signed
// sum (the adaptive choice of the reference library), and writes the filter byte
// and the filtered row to `out` (n + 1 bytes). `prev` is the row above, zeros above
// the first row; `scratch` holds four rows of n bytes.
void FilterRowAdaptive(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, int bpp, std::uint8_t* out,
                       std::uint8_t* scratch) {
  std::uint8_t* sub = scratch;
  std::uint8_t* up = scratch + n;
  std::uint8_t* avg = scratch + 2 * n;
  std::uint8_t* pae = scratch + 3 * n;
  FilterCandidates(cur, prev, n, static_cast<std::size_t>(bpp), sub, up, avg, pae);
  const std::uint8_t* candidates[5] = {cur, sub, up, avg, pae};
  int best = 0;
  std::uint64_t bestSum = SignedSum(cur, n);
  for (int k = 1; k < 5; ++k) {
    const std::uint64_t sum = SignedSum(candidates[k], n);
    if (sum < bestSum) {
      bestSum = sum;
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

// libdeflate level 3 with the adaptive filter, in bands of 128 KiB, gives files
// within about 3 % of the reference library's default (zlib level 6, adaptive
// filters), and smaller on supersampled faces; level 6 stays within 1 % but takes a
// third longer. Measured on the faces of the shared panoramas, opaque and
// translucent, native and supersampled.
constexpr int kPngDeflateLevel = 3;
// Bands of about this many filtered bytes are compressed on their own threads; each
// band restarts the compressor's window, which costs a few tenths of a percent.
constexpr std::size_t kPngBandBytes = 128 * 1024;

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

  // Signature (8), IHDR chunk (25), IDAT length and type (8).
  constexpr std::size_t kHeadBytes = 8 + 25 + 8;
  std::vector<std::uint8_t> zlib = ZlibCompressBands(
      bands, level,
      [&](int band, std::vector<std::uint8_t>& out) {
        const int y0 = band * rowsPerBand;
        const int y1 = std::min(px.height, y0 + rowsPerBand);
        out.resize(static_cast<std::size_t>(y1 - y0) * (rowBytes + 1));
        thread_local std::vector<std::uint8_t> rows, scratch;
        rows.assign(2 * rowBytes, 0);  // the row above the first is zeros
        if (scratch.size() < 4 * rowBytes) scratch.resize(4 * rowBytes);
        std::uint8_t* prev = rows.data();
        std::uint8_t* cur = rows.data() + rowBytes;
        if (y0 > 0) ToStraightRow(px.Row(y0 - 1), px.width, channels, prev);
        for (int y = y0; y < y1; ++y) {
          ToStraightRow(px.Row(y), px.width, channels, cur);
          FilterRowAdaptive(cur, prev, rowBytes, channels,
                            out.data() + static_cast<std::size_t>(y - y0) * (rowBytes + 1), scratch.data());
          std::swap(prev, cur);
        }
      },
      kHeadBytes);

  // The zlib stream goes into the file in one IDAT chunk, compressed straight after
  // the signature, the IHDR chunk and the IDAT chunk's header: no copy of it.
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::uint8_t ihdr[13];
  detail::WriteBe32(ihdr, static_cast<std::uint32_t>(px.width));
  detail::WriteBe32(ihdr + 4, static_cast<std::uint32_t>(px.height));
  ihdr[8] = 8;                         // bit depth
  ihdr[9] = channels == 3 ? 2 : 6;     // colour type: RGB or RGBA
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
  std::vector<std::uint8_t> head;
  Append(head, kSignature, 8);
  AppendChunk(head, "IHDR", ihdr, sizeof ihdr);
  const std::size_t idatAt = head.size();
  head.resize(idatAt + 8);
  std::memcpy(&head[idatAt + 4], "IDAT", 4);
  std::vector<std::uint8_t> png = std::move(zlib);
  const std::size_t idatLength = png.size() - head.size();
  if (idatLength > 0x7FFFFFFFu) throw platform::ArgumentError("The PNG image is too large.");
  detail::WriteBe32(&head[idatAt], static_cast<std::uint32_t>(idatLength));
  if (head.size() != kHeadBytes) throw platform::PlatformError("The PNG header has an unexpected size.");
  std::memcpy(png.data(), head.data(), head.size());
  const std::uint32_t crc = libdeflate_crc32(0, png.data() + idatAt + 4, idatLength + 4);
  std::uint8_t tail[4];
  detail::WriteBe32(tail, crc);
  Append(png, tail, 4);
  AppendChunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace orvane::graphics
