#pragma once

// The parallel zlib compressor's inner steps and a whole-buffer entry point, for the
// tests and the fuzz targets. Code outside the compressor includes ParallelZlib.h
// alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "graphics/ParallelZlib.h"

namespace orvane::graphics {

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

namespace testing {

// ZlibCompressBands over bytes in memory, split into bands of about bandBytes (at
// least 64 KiB).
std::vector<std::uint8_t> ZlibCompressParallel(std::span<const std::uint8_t> data, int level,
                                               std::size_t bandBytes = 1u << 20);

}  // namespace testing

}  // namespace orvane::graphics
