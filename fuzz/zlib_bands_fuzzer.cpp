// Round trip of the parallel zlib compressor, whose band joiner is our own: each
// band's raw DEFLATE stream is walked to its final block, that block's BFINAL bit is
// cleared, a sync marker is appended, and the Adler-32 is combined from the bands'.
// Two round trips, each inflated by zlib, which checks the stream and its checksum:
//   - arbitrary bytes cut into arbitrary bands (empty ones too) at any level must
//     inflate to exactly those bytes, with the stream right after the headroom and
//     ending where the buffer ends;
//   - arbitrary premultiplied pixels of an arbitrary size through the PNG encoder,
//     in bands of a row or a few, must inflate and unfilter to exactly the straight
//     pixels the file is to hold.
// Anything else (a crash, a sanitizer report, an exception, a difference) is a
// finding.
//
// Input: byte 0 the level, byte 1 the number of bands, byte 2 the headroom, byte 3
// the PNG's width, byte 4 the PNG's band size; then a weight a band; the rest is
// the data, and the PNG's pixels.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "graphics/CodecSupport.h"
#include "graphics/ParallelZlibTesting.h"
#include "graphics/PixelFormat.h"
#include "graphics/PixelOps.h"

using namespace orvane;

namespace {

constexpr int kLevels = 13;  // libdeflate's 0 (stored) to 12
constexpr int kMaxBands = 16;

void Require(bool condition) {
  if (!condition) std::abort();
}

std::uint32_t ReadBe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Inflates one whole zlib stream with zlib; the stream must end exactly at the end
// of `z` and give exactly `expectedSize` bytes.
std::vector<std::uint8_t> Inflate(std::span<const std::uint8_t> z, std::size_t expectedSize) {
  std::vector<std::uint8_t> out(expectedSize + 1);
  z_stream s{};
  Require(inflateInit(&s) == Z_OK);
  s.next_in = const_cast<Bytef*>(z.data());
  s.avail_in = static_cast<uInt>(z.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&s, Z_FINISH);
  const bool whole = result == Z_STREAM_END && s.avail_in == 0 && s.total_out == expectedSize;
  inflateEnd(&s);
  Require(whole);
  out.resize(expectedSize);
  return out;
}

// Arbitrary bytes in bands whose lengths follow the weights.
void CheckBands(std::span<const std::uint8_t> data, int level, std::span<const std::uint8_t> weights,
                std::size_t headroom) {
  std::vector<std::size_t> starts{0};
  std::uint64_t total = 0;
  for (const std::uint8_t w : weights) total += w;
  std::uint64_t sum = 0;
  for (const std::uint8_t w : weights) {
    sum += w;
    starts.push_back(total ? static_cast<std::size_t>(data.size() * sum / total) : data.size());
  }
  starts.back() = data.size();
  const int bands = static_cast<int>(weights.size());
  const std::vector<std::uint8_t> z = graphics::ZlibCompressBands(
      bands, level,
      [&](int i, std::vector<std::uint8_t>& out) {
        const auto from = static_cast<std::ptrdiff_t>(starts[static_cast<std::size_t>(i)]);
        const auto to = static_cast<std::ptrdiff_t>(starts[static_cast<std::size_t>(i) + 1]);
        out.assign(data.begin() + from, data.begin() + to);
      },
      headroom);
  Require(z.size() > headroom);
  Require(std::all_of(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(headroom), [](auto b) { return b == 0; }));
  const std::vector<std::uint8_t> back = Inflate(std::span(z).subspan(headroom), data.size());
  Require(std::equal(back.begin(), back.end(), data.begin()));
}

std::uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes the PNG filters of rows of 1 + rowBytes bytes in place; returns the rows
// without their filter bytes.
std::vector<std::uint8_t> Unfilter(std::vector<std::uint8_t>& rows, std::size_t rowBytes, int height, int channels) {
  std::vector<std::uint8_t> out(rowBytes * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    const std::uint8_t type = rows[static_cast<std::size_t>(y) * (rowBytes + 1)];
    Require(type <= 4);
    const std::uint8_t* in = &rows[static_cast<std::size_t>(y) * (rowBytes + 1) + 1];
    std::uint8_t* cur = &out[static_cast<std::size_t>(y) * rowBytes];
    const std::uint8_t* up = y > 0 ? cur - rowBytes : nullptr;
    for (std::size_t i = 0; i < rowBytes; ++i) {
      const int a = i >= static_cast<std::size_t>(channels) ? cur[i - channels] : 0;
      const int b = up ? up[i] : 0;
      const int c = up && i >= static_cast<std::size_t>(channels) ? up[i - channels] : 0;
      const int predictor = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : Paeth(a, b, c);
      cur[i] = static_cast<std::uint8_t>(in[i] + predictor);
    }
  }
  return out;
}

// Arbitrary pixels, made valid premultiplied (no colour above its alpha), through the
// PNG encoder; the file's one IDAT chunk, inflated and unfiltered, must hold them.
void CheckPng(std::span<const std::uint8_t> data, int level, int width, std::size_t bandBytes) {
  const int height = static_cast<int>(data.size() / (static_cast<std::size_t>(width) * 4));
  if (height == 0) return;
  std::vector<std::uint8_t> bgra(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(width) * height * 4);
  for (std::size_t i = 0; i < bgra.size(); i += 4)
    for (std::size_t c = 0; c < 3; ++c) bgra[i + c] = std::min(bgra[i + c], bgra[i + 3]);
  const graphics::ConstPixelView view(bgra.data(), width, height, static_cast<std::ptrdiff_t>(width) * 4,
                                      graphics::PixelFormat::Bgra8Premultiplied);
  // At most kMaxBands bands: every band resets the compressor's tables, which at the
  // high levels costs more than compressing a few rows.
  const std::size_t filteredBytes = (static_cast<std::size_t>(width) * 4 + 1) * static_cast<std::size_t>(height);
  bandBytes = std::max(bandBytes, filteredBytes / kMaxBands + 1);
  const std::vector<std::uint8_t> png = graphics::detail::EncodePng(view, level, bandBytes);

  // Signature, IHDR, one IDAT, IEND; every chunk's CRC checked.
  Require(png.size() >= 8 + 25 + 12 + 12);
  std::size_t at = 8;
  std::vector<std::span<const std::uint8_t>> chunks;
  while (at < png.size()) {
    Require(png.size() - at >= 12);
    const std::uint32_t length = ReadBe32(&png[at]);
    Require(length <= png.size() - at - 12);
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &png[at + 4], length + 4));
    Require(crc == ReadBe32(&png[at + 8 + length]));
    chunks.emplace_back(&png[at + 4], length + 4);
    at += 12 + length;
  }
  Require(chunks.size() == 3 && std::memcmp(chunks[0].data(), "IHDR", 4) == 0 &&
          std::memcmp(chunks[1].data(), "IDAT", 4) == 0 && std::memcmp(chunks[2].data(), "IEND", 4) == 0);
  const std::uint8_t* ihdr = chunks[0].data() + 4;
  Require(ReadBe32(ihdr) == static_cast<std::uint32_t>(width) &&
          ReadBe32(ihdr + 4) == static_cast<std::uint32_t>(height));
  Require(ihdr[8] == 8 && (ihdr[9] == 2 || ihdr[9] == 6));
  const int channels = ihdr[9] == 2 ? 3 : 4;
  Require((channels == 3) == graphics::IsOpaque(view));

  const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
  std::vector<std::uint8_t> rows = Inflate(chunks[1].subspan(4), (rowBytes + 1) * static_cast<std::size_t>(height));
  const std::vector<std::uint8_t> straight = Unfilter(rows, rowBytes, height, channels);
  for (std::size_t p = 0; p < static_cast<std::size_t>(width) * height; ++p) {
    const std::uint8_t* s = &bgra[p * 4];
    const std::uint8_t* d = &straight[p * channels];
    const std::uint8_t a = s[3];
    for (int c = 0; c < 3; ++c) Require(d[c] == graphics::Unpremultiply(s[2 - c], a));
    if (channels == 4) Require(d[3] == a);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const int level = data[0] % kLevels;
  const std::size_t bands = 1 + data[1] % kMaxBands;
  const std::size_t headroom = data[2] % 64;
  const int width = 1 + data[3] % 64;
  // 1 to about 4 KiB: a band holds one row or a few (within kMaxBands bands), so
  // that the joins are many.
  const std::size_t pngBandBytes = 1 + std::size_t{data[4]} * 16;
  const std::span<const std::uint8_t> rest(data + 5, size - 5);
  const std::span<const std::uint8_t> weights = rest.first(std::min(bands, rest.size()));
  const std::span<const std::uint8_t> payload = rest.subspan(weights.size());
  if (!weights.empty()) CheckBands(payload, level, weights, headroom);
  CheckPng(payload, level, width, pngBandBytes);
  return 0;
}
