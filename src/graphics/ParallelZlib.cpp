#include "graphics/ParallelZlib.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "graphics/ParallelZlibTesting.h"
#include "platform/Errors.h"
#include "platform/Parallel.h"

namespace orvane::graphics {

namespace detail {

namespace {

// LSB-first bit reader over a DEFLATE stream. Reads past the end yield zero bits and
// set `overrun`, which the scanner checks at block boundaries.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> d) : d_(d) {}

  std::uint32_t Peek32() const {
    const std::uint64_t byte = pos_ >> 3;
    std::uint64_t v = 0;
    if (byte + 8 <= d_.size()) {
      std::memcpy(&v, d_.data() + byte, 8);  // little-endian host (x86-64, arm64)
    } else {
      for (std::uint64_t i = byte; i < d_.size(); ++i) v |= std::uint64_t{d_[i]} << (8 * (i - byte));
    }
    return static_cast<std::uint32_t>(v >> (pos_ & 7));
  }
  std::uint32_t Bits(int n) {
    if (n == 0) return 0;
    const std::uint32_t v = Peek32() & ((1u << n) - 1u);
    Skip(n);
    return v;
  }
  void Skip(std::uint64_t n) { pos_ += n; }
  void AlignToByte() { pos_ = (pos_ + 7) & ~std::uint64_t{7}; }
  std::uint64_t Position() const { return pos_; }
  bool Overrun() const { return pos_ > d_.size() * 8; }

 private:
  std::span<const std::uint8_t> d_;
  std::uint64_t pos_ = 0;
};

constexpr int kMaxBits = 15;
constexpr int kFastBits = 11;

// A canonical Huffman code: a direct table for codes up to kFastBits long, and the
// counting decoder of RFC 1951's reference inflater for longer ones. Each entry of
// the direct table also knows how many extra bits follow its symbol, so that a
// walk over the stream skips a code and its extra bits in one step.
class Huffman {
 public:
  // Returns what the reference inflater returns: negative for an over-subscribed
  // code, positive (the number of unused code words) for an incomplete one, 0 for a
  // complete code. Symbol s is followed by extra[s − extraFrom] extra bits when it
  // lies in [extraFrom, extraFrom + extraCount), by none otherwise.
  int Build(const std::uint8_t* lengths, int n, const std::uint8_t* extra = nullptr, int extraFrom = 0,
            int extraCount = 0) {
    count_.fill(0);
    for (int s = 0; s < n; ++s) ++count_[lengths[s]];
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - count_[len];
      if (left < 0) return left;
    }
    std::array<int, kMaxBits + 2> offs{};
    for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + count_[len];
    for (int s = 0; s < n; ++s)
      if (lengths[s]) symbol_[offs[lengths[s]]++] = static_cast<std::uint16_t>(s);

    // Direct table: entry = symbol << 16 | code length << 8 | code and extra bits,
    // 0 for "longer than kFastBits".
    fast_.fill(0);
    // Canonical code words: the first code of each length follows the last of the
    // length before, shifted.
    std::array<int, kMaxBits + 1> next{};
    for (int len = 1, c = 0; len <= kMaxBits; ++len) {
      next[len] = c;
      c = (c + count_[len]) << 1;
    }
    for (int s = 0; s < n; ++s) {
      const int len = lengths[s];
      if (len == 0 || len > kFastBits) {
        if (len) ++next[len];
        continue;
      }
      const int c = next[len]++;
      int rev = 0;
      for (int i = 0; i < len; ++i) rev |= ((c >> i) & 1) << (len - 1 - i);
      const int bits = len + (s >= extraFrom && s - extraFrom < extraCount ? extra[s - extraFrom] : 0);
      const auto entry = static_cast<std::uint32_t>((s << 16) | (len << 8) | bits);
      for (int fill = rev; fill < (1 << kFastBits); fill += 1 << len) fast_[fill] = entry;
    }
    extra_ = extra;
    extraFrom_ = extraFrom;
    extraCount_ = extraCount;
    return left;
  }

  // Whether every used code word is one bit long: the only shape of an incomplete
  // code that the format accepts (a single distance code, for example).
  bool OnlyOneBitCodes(int n) const { return n == count_[0] + count_[1]; }

  // The next symbol, or -1 for a bit pattern that is no code. Skips the code alone,
  // or with the symbol's extra bits too.
  template <bool kWithExtra = false>
  int Decode(BitReader& in) const {
    const std::uint32_t bits = in.Peek32();
    const std::uint32_t e = fast_[bits & ((1u << kFastBits) - 1u)];
    if (e) {
      in.Skip(kWithExtra ? (e & 0xFF) : ((e >> 8) & 0xFF));
      return static_cast<int>(e >> 16);
    }
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>((bits >> (len - 1)) & 1u);
      const int count = count_[len];
      if (code - count < first) {
        const int s = symbol_[index + (code - first)];
        in.Skip(static_cast<std::uint64_t>(len));
        if (kWithExtra && s >= extraFrom_ && s - extraFrom_ < extraCount_) in.Skip(extra_[s - extraFrom_]);
        return s;
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  std::array<int, kMaxBits + 1> count_{};
  std::array<std::uint16_t, 288> symbol_{};
  std::array<std::uint32_t, 1 << kFastBits> fast_{};
  const std::uint8_t* extra_ = nullptr;
  int extraFrom_ = 0;
  int extraCount_ = 0;
};

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The codes of a block's literals and lengths, and of its distances.
int BuildLiterals(Huffman& h, const std::uint8_t* lengths, int n) { return h.Build(lengths, n, kLengthExtra, 257, 29); }
int BuildDistances(Huffman& h, const std::uint8_t* lengths, int n) { return h.Build(lengths, n, kDistExtra, 0, 30); }

// Walks the symbols of one Huffman-coded block up to its end-of-block code; each
// length and distance code is skipped with its extra bits.
bool SkipCodes(BitReader& in, const Huffman& lit, const Huffman& dist) {
  for (;;) {
    const int s = lit.Decode<true>(in);
    if (s < 256) {
      if (s < 0) return false;
      continue;
    }
    if (s == 256) return true;
    if (s - 257 >= 29) return false;
    const int d = dist.Decode<true>(in);
    if (d < 0 || d >= 30) return false;
    if (in.Overrun()) return false;
  }
}

// The codes of a fixed-Huffman block (RFC 1951, 3.2.6), the same for every block:
// built once. The distance code has 30 of 32 five-bit words, incomplete by design.
struct FixedCodes {
  Huffman lit, dist;
  FixedCodes() {
    std::uint8_t lengths[288 + 30];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    std::memset(lengths + 288, 5, 30);
    BuildLiterals(lit, lengths, 288);
    BuildDistances(dist, lengths + 288, 30);
  }
};

}  // namespace

std::optional<DeflateBounds> ScanDeflateStream(std::span<const std::uint8_t> stream) {
  BitReader in(stream);
  Huffman lit, dist;
  for (;;) {
    const std::uint64_t blockStart = in.Position();
    const std::uint32_t final = in.Bits(1);
    const std::uint32_t type = in.Bits(2);
    if (type == 0) {
      in.AlignToByte();
      const std::uint32_t len = in.Bits(16);
      const std::uint32_t nlen = in.Bits(16);
      if ((len ^ 0xFFFFu) != nlen) return std::nullopt;
      in.Skip(std::uint64_t{len} * 8);
    } else if (type == 1) {
      static const FixedCodes fixed;
      if (!SkipCodes(in, fixed.lit, fixed.dist)) return std::nullopt;
    } else if (type == 2) {
      const int nlen = static_cast<int>(in.Bits(5)) + 257;
      const int ndist = static_cast<int>(in.Bits(5)) + 1;
      const int ncode = static_cast<int>(in.Bits(4)) + 4;
      if (nlen > 286 || ndist > 30) return std::nullopt;
      static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      std::uint8_t lengths[286 + 30] = {};
      for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<std::uint8_t>(in.Bits(3));
      Huffman lencode;
      if (lencode.Build(lengths, 19) != 0) return std::nullopt;
      std::memset(lengths, 0, sizeof lengths);
      int index = 0;
      while (index < nlen + ndist) {
        const int s = lencode.Decode(in);
        if (s < 0) return std::nullopt;
        if (s < 16) {
          lengths[index++] = static_cast<std::uint8_t>(s);
          continue;
        }
        std::uint8_t value = 0;
        int repeat = 0;
        if (s == 16) {
          if (index == 0) return std::nullopt;
          value = lengths[index - 1];
          repeat = 3 + static_cast<int>(in.Bits(2));
        } else if (s == 17) {
          repeat = 3 + static_cast<int>(in.Bits(3));
        } else {
          repeat = 11 + static_cast<int>(in.Bits(7));
        }
        if (index + repeat > nlen + ndist) return std::nullopt;
        while (repeat--) lengths[index++] = value;
      }
      if (lengths[256] == 0) return std::nullopt;
      const int litLeft = BuildLiterals(lit, lengths, nlen);
      if (litLeft < 0 || (litLeft > 0 && !lit.OnlyOneBitCodes(nlen))) return std::nullopt;
      const int distLeft = BuildDistances(dist, lengths + nlen, ndist);
      if (distLeft < 0 || (distLeft > 0 && !dist.OnlyOneBitCodes(ndist))) return std::nullopt;
      if (!SkipCodes(in, lit, dist)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (in.Overrun()) return std::nullopt;
    if (final) return DeflateBounds{blockStart, in.Position()};
  }
}

std::uint32_t Adler32Combine(std::uint32_t adlerA, std::uint32_t adlerB, std::uint64_t lengthB) {
  constexpr std::uint64_t kBase = 65521;
  const std::uint64_t rem = lengthB % kBase;
  std::uint64_t sum1 = adlerA & 0xFFFF;
  std::uint64_t sum2 = (rem * sum1) % kBase;
  sum1 += (adlerB & 0xFFFF) + kBase - 1;
  sum2 += ((adlerA >> 16) & 0xFFFF) + ((adlerB >> 16) & 0xFFFF) + kBase - rem;
  if (sum1 >= kBase) sum1 -= kBase;
  if (sum1 >= kBase) sum1 -= kBase;
  if (sum2 >= (kBase << 1)) sum2 -= (kBase << 1);
  if (sum2 >= kBase) sum2 -= kBase;
  return static_cast<std::uint32_t>(sum1 | (sum2 << 16));
}

}  // namespace detail

namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

Compressor MakeCompressor(int level) {
  Compressor c(libdeflate_alloc_compressor(level));
  if (!c) throw std::bad_alloc();
  return c;
}

// Raw DEFLATE of `in`, into a buffer of exactly the compressed size. The worst-case
// output buffer is the thread's own, kept from band to band: a fresh one would be
// mapped in page by page every time.
std::vector<std::uint8_t> Deflate(libdeflate_compressor* c, std::span<const std::uint8_t> in) {
  thread_local std::vector<std::uint8_t> scratch;
  const std::size_t bound = libdeflate_deflate_compress_bound(c, in.size());
  if (scratch.size() < bound) scratch.resize(bound);
  const std::size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), scratch.data(), bound);
  if (n == 0) throw platform::PlatformError("The PNG compressor failed.");
  // Room for the marker that MakeContinuable appends.
  std::vector<std::uint8_t> out;
  out.reserve(n + 8);
  out.assign(scratch.data(), scratch.data() + n);
  return out;
}

// Turns a complete raw DEFLATE stream into one that continues: clears BFINAL on its
// last block and ends it with an empty stored block, which leaves the stream on a
// byte boundary. False when the stream's structure cannot be followed.
bool MakeContinuable(std::vector<std::uint8_t>& s) {
  const auto bounds = detail::ScanDeflateStream(s);
  if (!bounds || (bounds->endBit + 7) / 8 != s.size()) return false;
  s[bounds->finalBlockBit >> 3] &= static_cast<std::uint8_t>(~(1u << (bounds->finalBlockBit & 7)));
  // Bits after the end-of-block code: BFINAL 0, BTYPE 00, then zero padding to the
  // byte boundary, then LEN 0x0000 and NLEN 0xFFFF.
  const std::uint64_t headerEnd = bounds->endBit + 3;
  s.resize((headerEnd + 7) / 8, 0);
  const std::uint64_t endByte = bounds->endBit >> 3;
  const unsigned endBits = static_cast<unsigned>(bounds->endBit & 7);
  s[endByte] &= static_cast<std::uint8_t>((1u << endBits) - 1u);
  for (std::size_t i = endByte + 1; i < s.size(); ++i) s[i] = 0;
  const std::uint8_t marker[4] = {0x00, 0x00, 0xFF, 0xFF};
  s.insert(s.end(), marker, marker + 4);
  return true;
}

std::vector<std::uint8_t> ZlibHeader() { return {0x78, 0x9C}; }

// Room left after the stream, so that a caller's trailer (a PNG's last CRC and its
// end chunk) needs no reallocation.
constexpr std::size_t tailroom = 32;

void AppendBe32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(x >> 24), static_cast<std::uint8_t>(x >> 16),
                             static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x)};
  v.insert(v.end(), b, b + 4);
}

}  // namespace

std::vector<std::uint8_t> ZlibCompressBands(int bandCount, int level,
                                            const std::function<void(int, std::vector<std::uint8_t>&)>& produceBand,
                                            std::size_t headroom) {
  bandCount = std::max(1, bandCount);
  struct Band {
    std::vector<std::uint8_t> compressed;
    std::uint32_t adler = 1;
    std::uint64_t length = 0;
  };
  std::vector<Band> bands(static_cast<std::size_t>(bandCount));
  std::atomic<bool> failedScan{false};
  platform::ParallelFor(0, bandCount, platform::ProcessorCount(), [&](std::int32_t i) {
    // The uncompressed band in the thread's own buffer, kept from band to band.
    thread_local std::vector<std::uint8_t> in;
    in.clear();
    produceBand(i, in);
    thread_local Compressor compressor;
    thread_local int compressorLevel = -1;
    if (!compressor || compressorLevel != level) {
      compressor = MakeCompressor(level);
      compressorLevel = level;
    }
    Band& b = bands[static_cast<std::size_t>(i)];
    b.length = in.size();
    b.adler = libdeflate_adler32(1, in.data(), in.size());
    b.compressed = Deflate(compressor.get(), in);
    if (i + 1 < bandCount && !MakeContinuable(b.compressed)) failedScan = true;
  });

  std::vector<std::uint8_t> out(headroom, 0);
  const std::vector<std::uint8_t> header = ZlibHeader();
  out.insert(out.end(), header.begin(), header.end());
  std::uint32_t adler = 1;
  if (!failedScan) {
    std::size_t total = out.size() + 4;
    for (const Band& b : bands) total += b.compressed.size();
    out.reserve(total + tailroom);
    for (const Band& b : bands) {
      out.insert(out.end(), b.compressed.begin(), b.compressed.end());
      adler = detail::Adler32Combine(adler, b.adler, b.length);
    }
    AppendBe32(out, adler);
    return out;
  }
  // A stream whose blocks could not be followed (never expected from libdeflate):
  // compress everything again as one stream.
  std::vector<std::uint8_t> all;
  for (int i = 0; i < bandCount; ++i) {
    std::vector<std::uint8_t> in;
    produceBand(i, in);
    all.insert(all.end(), in.begin(), in.end());
  }
  Compressor c = MakeCompressor(level);
  std::vector<std::uint8_t> z(headroom + libdeflate_zlib_compress_bound(c.get(), all.size()), 0);
  const std::size_t n =
      libdeflate_zlib_compress(c.get(), all.data(), all.size(), z.data() + headroom, z.size() - headroom);
  if (n == 0) throw platform::PlatformError("The PNG compressor failed.");
  z.resize(headroom + n);
  return z;
}

std::vector<std::uint8_t> testing::ZlibCompressParallel(std::span<const std::uint8_t> data, int level,
                                                        std::size_t bandBytes) {
  bandBytes = std::max<std::size_t>(bandBytes, 64 * 1024);
  const std::size_t count = std::max<std::size_t>(1, (data.size() + bandBytes - 1) / bandBytes);
  return ZlibCompressBands(static_cast<int>(count), level, [&](int i, std::vector<std::uint8_t>& out) {
    const std::size_t a = data.size() * static_cast<std::size_t>(i) / count;
    const std::size_t b = data.size() * static_cast<std::size_t>(i + 1) / count;
    out.assign(data.begin() + static_cast<std::ptrdiff_t>(a), data.begin() + static_cast<std::ptrdiff_t>(b));
  });
}

}  // namespace orvane::graphics
