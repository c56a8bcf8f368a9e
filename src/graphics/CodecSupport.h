#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "graphics/PixelFormat.h"

#include "platform/ByteBuffer.h"

namespace orvane::graphics::detail {

// Checks a decoded image's header size against the device limit and the platform's
// size types, then allocates the zeroed width × height × 4 byte pixel buffer. Throws
// DecodeError for a zero or negative side, BitmapTooLargeError for a side above
// maxSide, and DecodeError when the buffer cannot be allocated.
platform::ByteArray AllocatePixels(std::int64_t width, std::int64_t height, std::int32_t maxSide, const char* kind);

// Throws BitmapTooLargeError when a side exceeds maxSide.
void CheckSize(std::int64_t width, std::int64_t height, std::int32_t maxSide);

[[noreturn]] void FailDecode(const std::string& message);

// The PNG encoder with its compression level and band size chosen by the caller
// (EncodePng uses the tuned defaults).
std::vector<std::uint8_t> EncodePng(const ConstPixelView& pixels, int level, std::size_t bandBytes);

// Touches every page of a fresh (lazily mapped) buffer on several threads, so that
// a sequential writer such as a decoder does not take each page fault itself. Runs
// in the background from construction; the destructor waits for it.
class PageToucher {
 public:
  PageToucher(std::uint8_t* data, std::size_t size);
  ~PageToucher();
  PageToucher(const PageToucher&) = delete;
  PageToucher& operator=(const PageToucher&) = delete;

 private:
  std::thread thread_;
};

// Big- and little-endian reads from a byte pointer.
inline std::uint32_t ReadBe32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint16_t ReadBe16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t ReadLe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::uint16_t ReadLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline void WriteBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
inline void WriteLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void WriteLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace orvane::graphics::detail
