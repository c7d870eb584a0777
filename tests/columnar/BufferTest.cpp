// Buffers that grow into large blocks keep their contents, and reused
// blocks are zero-filled where a buffer asks for zeros.

#include "columnar/Buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "memmap/LargeBlocks.hpp"

namespace {

TEST(Buffer, GrowingIntoLargeBlocksKeepsTheBytes) {
  const memmap::large_blocks::Reuse reuse;
  columnar::Buffer b;
  for (const int64_t size : {100, 5000, 200000, 300000, 3000000}) {
    const auto old = b.size();
    b.resize(size);
    for (int64_t i = old; i < size; ++i)
      b.mutable_data()[i] = static_cast<uint8_t>(i % 251);
  }
  b.resize(1000000);
  b.shrink_to_fit();
  for (int64_t i = 0; i < b.size(); i += 3)
    ASSERT_EQ(b.data()[i], static_cast<uint8_t>(i % 251)) << i;
  b.reserve_exact(5000000);
  EXPECT_EQ(b.size(), 1000000);
  EXPECT_EQ(b.data()[999999], static_cast<uint8_t>(999999 % 251));

  // A block that held other bytes is zero-filled by allocate().
  {
    const auto filled = columnar::Buffer::allocate_uninitialized(2000000);
    for (int64_t i = 0; i < filled->size(); ++i) filled->mutable_data()[i] = 7;
  }
  EXPECT_GT(memmap::large_blocks::kept_bytes(), 0u);
  const auto zeros = columnar::Buffer::allocate(2000000);
  for (int64_t i = 0; i < zeros->size(); i += 97)
    ASSERT_EQ(zeros->data()[i], 0) << i;
}

}  // namespace
