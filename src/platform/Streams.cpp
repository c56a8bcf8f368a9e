/*
 * Drains a stream in chunks until a read returns nothing, and keeps the memory stream's bytes in a
 * vector where reads and writes share one position.
 */
#include "platform/Streams.h"

#include <algorithm>
#include <cstring>

namespace orvane::platform {

std::vector<std::uint8_t> IRandomAccessStream::ReadToEnd() {
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[1 << 16];
  for (;;) {
    std::size_t n = Read(chunk);
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

std::size_t InMemoryRandomAccessStream::Read(std::span<std::uint8_t> buffer) {
  if (position_ >= bytes_.size()) return 0;
  std::size_t n = std::min<std::uint64_t>(buffer.size(), bytes_.size() - position_);
  std::memcpy(buffer.data(), bytes_.data() + position_, n);
  position_ += n;
  return n;
}

void InMemoryRandomAccessStream::Write(std::span<const std::uint8_t> data) {
  // A write past the end grows the vector first: after a seek to 10 in a 4-byte stream, bytes 4 to
  // 9 become zero.
  if (position_ + data.size() > bytes_.size()) bytes_.resize(position_ + data.size());
  std::memcpy(bytes_.data() + position_, data.data(), data.size());
  position_ += data.size();
}

}  // namespace orvane::platform
