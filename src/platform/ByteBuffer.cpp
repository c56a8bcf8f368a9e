#include "platform/ByteBuffer.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <new>

namespace orvane::platform {

namespace {
// Below this size a heap allocation is cheaper than a mapping of its own.
constexpr std::size_t kMapThreshold = 1u << 20;
// From this size on a mapping starts on a huge-page boundary and asks for huge
// pages: a first touch then maps 2 MiB at once instead of 4 KiB, which saves the
// page faults (and their lock contention between threads) of a decoder, the
// sampler or a drawing filling a fresh buffer of many megabytes, and makes the
// pages cheaper to hand back. Untouched parts of the buffer stay unmapped.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeThreshold = 2 * kHugePage;

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }
}  // namespace

ByteBuffer::ByteBuffer(std::size_t size) : size_(size) {
  if (size < kMapThreshold) {
    data_ = static_cast<std::uint8_t*>(std::calloc(size ? size : 1, 1));
    if (!data_) throw std::bad_alloc();
    return;
  }
  const bool huge = size >= kHugeThreshold;
  mappedSize_ = RoundUp(size, huge ? kHugePage : PageSize());
  // A huge-page buffer takes one huge page more of address space, then gives back
  // what lies before the first boundary and after its end.
  const std::size_t reserve = mappedSize_ + (huge ? kHugePage : 0);
  void* p = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  auto* base = static_cast<std::uint8_t*>(p);
  if (huge) {
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    auto* aligned = reinterpret_cast<std::uint8_t*>(RoundUp(address, kHugePage));
    const std::size_t head = static_cast<std::size_t>(aligned - base);
    if (head) munmap(base, head);
    const std::size_t tail = reserve - head - mappedSize_;
    if (tail) munmap(aligned + mappedSize_, tail);
    base = aligned;
#if defined(MADV_HUGEPAGE)
    madvise(base, mappedSize_, MADV_HUGEPAGE);  // a hint: without it, small pages
#endif
  }
  data_ = base;
  mapped_ = true;
}

ByteBuffer::~ByteBuffer() {
  if (mapped_)
    munmap(data_, mappedSize_);
  else
    std::free(data_);
}

void ByteBuffer::Zero() noexcept {
  if (!mapped_) {
    std::memset(data_, 0, size_);
    return;
  }
  // The mapping covers whole pages past the end of the buffer: handing all of them
  // back zeroes every byte.
  if (madvise(data_, mappedSize_, MADV_DONTNEED) != 0) std::memset(data_, 0, size_);
}

}  // namespace orvane::platform
