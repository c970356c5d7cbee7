#include "support/bulk_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace zrk {
namespace {

bool aligned(const void* data, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(data) % alignment == 0;
}

// Blocks of one and of several huge pages hold every byte written to them,
// side by side, until released.
TEST(BulkMemory, BlocksAreAlignedAndHoldTheirBytes) {
  const std::size_t sizes[] = {kBulkBlockSize, 3 * kBulkBlockSize};
  unsigned char* blocks[2] = {};
  for (int i = 0; i < 2; ++i) {
    blocks[i] = static_cast<unsigned char*>(allocate_bulk(sizes[i]));
    ASSERT_NE(blocks[i], nullptr);
    EXPECT_TRUE(aligned(blocks[i], alignof(std::max_align_t)));
#ifndef _WIN32
    EXPECT_TRUE(aligned(blocks[i], kBulkBlockSize));
#endif
    for (std::size_t at = 0; at < sizes[i]; ++at) {
      blocks[i][at] = static_cast<unsigned char>(at * 7 + static_cast<std::size_t>(i));
    }
  }
  for (int i = 0; i < 2; ++i) {
    std::size_t wrong = 0;
    for (std::size_t at = 0; at < sizes[i]; ++at) {
      if (blocks[i][at] != static_cast<unsigned char>(at * 7 + static_cast<std::size_t>(i))) {
        ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u) << "block " << i;
    release_bulk(blocks[i], sizes[i]);
  }
}

// The fill hint on an ordinary buffer, at any alignment and size, leaves
// the buffer and the bytes around it as they were.
TEST(BulkMemory, FillHintKeepsTheBuffer) {
  std::vector<unsigned char> buffer(5 * kBulkBlockSize, 0x5A);
  for (std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{4097}}) {
    for (std::size_t bytes : {std::size_t{0}, std::size_t{100}, 4 * kBulkBlockSize}) {
      advise_bulk_fill(buffer.data() + offset, bytes);
    }
  }
  std::memset(buffer.data() + 1, 0xA5, buffer.size() - 2);
  EXPECT_EQ(buffer.front(), 0x5A);
  EXPECT_EQ(buffer.back(), 0x5A);
  EXPECT_EQ(buffer[buffer.size() / 2], 0xA5);
}

}  // namespace
}  // namespace zrk
