#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace orvane::platform {

// A fixed-size byte array that is zero when made. Large buffers come straight from
// the kernel as anonymous pages, so a page that is never touched is never resident:
// the 1 GiB face buffer costs only the part of it that an export's grid uses.
// Buffers of 4 MiB and more are aligned to 2 MiB and backed by huge pages where the
// kernel grants them (a 2 MiB page is mapped, zeroed, at its first touch).
// Not copyable; shared through ByteArray.
class ByteBuffer {
 public:
  explicit ByteBuffer(std::size_t size);
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
  std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }

  // Sets every byte to zero. Whole pages are handed back to the kernel, which maps
  // them in zeroed on their next touch: no pass over the memory, and pages that
  // the next use does not touch stop being resident.
  void Zero() noexcept;

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mappedSize_ = 0;  // whole pages from data_, when mapped
  bool mapped_ = false;
};

using ByteArray = std::shared_ptr<ByteBuffer>;

inline ByteArray MakeByteArray(std::size_t size) { return std::make_shared<ByteBuffer>(size); }

}  // namespace orvane::platform
