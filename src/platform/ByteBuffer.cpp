#include "platform/ByteBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace orvane::platform {

namespace {
// Below this size a heap allocation is cheaper than a mapping of its own.
constexpr std::size_t kMapThreshold = 1u << 20;

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}
}  // namespace

ByteBuffer::ByteBuffer(std::size_t size) : size_(size) {
  if (size >= kMapThreshold) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
    mapped_ = true;
  } else {
    data_ = static_cast<std::uint8_t*>(std::calloc(size ? size : 1, 1));
    if (!data_) throw std::bad_alloc();
  }
}

ByteBuffer::~ByteBuffer() {
  if (mapped_)
    munmap(data_, size_);
  else
    std::free(data_);
}

void ByteBuffer::Zero() noexcept {
  if (!mapped_) {
    std::memset(data_, 0, size_);
    return;
  }
  // The mapping starts on a page boundary; only a partial last page needs a memset.
  const std::size_t whole = size_ / PageSize() * PageSize();
  if (whole && madvise(data_, whole, MADV_DONTNEED) != 0) std::memset(data_, 0, whole);
  if (whole < size_) std::memset(data_ + whole, 0, size_ - whole);
}

}  // namespace orvane::platform
