#include "platform/Streams.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/Errors.h"

namespace orvane::platform {

std::vector<std::uint8_t> IRandomAccessStream::ReadToEnd() {
  // The interface has no position to ask for: the buffer takes the whole length
  // and is cut to what the reads gave, which is all of it for a read from the start.
  const std::uint64_t size = Size();
  if (size > kReadToEndLimit)
    throw PlatformError("The file holds " + std::to_string(size) + " bytes, larger than the " +
                        std::to_string(kReadToEndLimit) + " bytes that any source image can need.");
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  while (filled < out.size()) {
    const std::size_t n = Read(std::span<std::uint8_t>(out).subspan(filled));
    if (n == 0) break;
    filled += n;
  }
  out.resize(filled);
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
