#include <gtest/gtest.h>

#include "platform/ByteBuffer.h"

namespace orvane::platform {
namespace {

// A buffer reads as zero when made and again after Zero(), at both the heap and the
// mapped size, including a partial last page.
class ByteBufferTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ByteBufferTest, StartsZeroAndZeroClearsEveryByte) {
  ByteBuffer buffer(GetParam());
  ASSERT_EQ(buffer.size(), GetParam());
  for (std::size_t i = 0; i < buffer.size(); i += 997) ASSERT_EQ(buffer.data()[i], 0);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer.data()[i] = static_cast<std::uint8_t>(i | 1);
  buffer.Zero();
  for (std::size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer.data()[i], 0) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ByteBufferTest, ::testing::Values(0u, 1u, 4096u, (1u << 20) + 123u, 3u << 20));

}  // namespace
}  // namespace orvane::platform
