#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace orvane::platform {

// The most that ReadToEnd holds: a little more than the largest file any decoder
// here needs for an image the device can hold. The device's largest bitmap is
// 16384 × 16384; the bulkiest encoding of it that a decoder accepts is a 16-bit
// RGBA PNG stored without compression, 2 GiB of samples plus a filter byte a row
// and the stored blocks' framing (about 2,147,700,000 bytes); an uncompressed
// 32-bit BMP of it is half that. 64 MiB on top leave room for metadata.
inline constexpr std::uint64_t kReadToEndLimit = (std::uint64_t{2} << 30) + (std::uint64_t{64} << 20);

// A byte stream with a position. Files opened for reading, the transactional
// output file of a face, and memory streams (tests, package files) implement it.
class IRandomAccessStream {
 public:
  virtual ~IRandomAccessStream() = default;

  // Size in bytes; for an output stream, the bytes written so far.
  virtual std::uint64_t Size() const = 0;
  // Reads up to buffer.size() bytes from the current position; 0 at the end.
  virtual std::size_t Read(std::span<std::uint8_t> buffer) = 0;
  // Writes all of data at the current position.
  virtual void Write(std::span<const std::uint8_t> data) = 0;
  virtual void Seek(std::uint64_t position) = 0;
  // Ends the stream normally. For a file opened for writing this is what makes
  // the written bytes the file's content; a stream destroyed without Close()
  // leaves the folder as it was before the file was created.
  virtual void Close() = 0;

  // Reads everything from the current position to the end into one buffer sized
  // from Size() as it is at the call, filled by as few reads as the stream allows.
  // Bytes that a growing stream gains meanwhile are not read. Fails with
  // PlatformError, before reading anything, for a stream longer than
  // kReadToEndLimit.
  std::vector<std::uint8_t> ReadToEnd();
};

// A stream over bytes held in memory.
class InMemoryRandomAccessStream final : public IRandomAccessStream {
 public:
  InMemoryRandomAccessStream() = default;
  explicit InMemoryRandomAccessStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::uint64_t Size() const override { return bytes_.size(); }
  std::size_t Read(std::span<std::uint8_t> buffer) override;
  void Write(std::span<const std::uint8_t> data) override;
  void Seek(std::uint64_t position) override { position_ = position; }
  void Close() override { closed_ = true; }

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  bool IsClosed() const { return closed_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
  bool closed_ = false;
};

}  // namespace orvane::platform
