#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace orvane::graphics {

// One zlib stream (RFC 1950) made of bands compressed on several threads with
// libdeflate. libdeflate has no flush, so every band is compressed as a raw DEFLATE
// stream of its own; for each band but the last, its final block is found by
// walking the stream's block structure, its BFINAL bit cleared, and an empty stored
// block appended (the sync-flush marker) to bring the next band to a byte boundary.
// The Adler-32 of the whole input is combined from the bands' checksums.
//
// `produceBand(index, out)` fills `out` with the uncompressed bytes of band `index`
// (bands are concatenated in index order); it runs on worker threads. The stream
// starts after `headroom` zero bytes, which the caller may fill (a container's
// header), and the vector has room for a few more bytes after it.
std::vector<std::uint8_t> ZlibCompressBands(int bandCount, int level,
                                            const std::function<void(int, std::vector<std::uint8_t>&)>& produceBand,
                                            std::size_t headroom = 0);

// The same over bytes in memory, split into bands of about bandBytes.
std::vector<std::uint8_t> ZlibCompressParallel(std::span<const std::uint8_t> data, int level,
                                               std::size_t bandBytes = 1u << 20);

namespace detail {

// Where the final block of a raw DEFLATE stream starts and where the stream ends,
// in bits from its first byte. nullopt when the data is not a well-formed stream.
struct DeflateBounds {
  std::uint64_t finalBlockBit = 0;
  std::uint64_t endBit = 0;
};
std::optional<DeflateBounds> ScanDeflateStream(std::span<const std::uint8_t> stream);

// adler32(A ‖ B) from adler32(A), adler32(B) and the length of B.
std::uint32_t Adler32Combine(std::uint32_t adlerA, std::uint32_t adlerB, std::uint64_t lengthB);

}  // namespace detail

}  // namespace orvane::graphics
