#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

}  // namespace orvane::graphics
