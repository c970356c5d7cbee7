#include "manifest/chunk_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "random_bytes.h"

namespace zrk {
namespace {

using test::random_bytes;

constexpr ChunkParams kFine{256, 1024, 8192};
constexpr CoarseParams kCoarse{4, 16, 64};

std::vector<ChunkRecord> cut(const std::vector<unsigned char>& data) {
  std::vector<ChunkRecord> records;
  std::string error;
  EXPECT_TRUE(cut_and_hash_memory(kFine, 16, data.data(), data.size(), records, error)) << error;
  return records;
}

std::vector<CoarseChunk> group(const std::vector<ChunkRecord>& records) {
  std::vector<CoarseChunk> out;
  EXPECT_TRUE(coarse_chunks_of(kCoarse, 16, records, out));
  return out;
}

TEST(CoarseChunks, CoverTheRecordsWithinTheCounts) {
  const std::vector<ChunkRecord> records = cut(random_bytes(2000000, 1));
  const std::vector<CoarseChunk> chunks = group(records);
  ASSERT_GT(chunks.size(), 20u);
  std::size_t next = 0;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    EXPECT_EQ(chunks[k].first, next);
    EXPECT_LE(chunks[k].count, kCoarse.maximum);
    if (k + 1 < chunks.size()) {
      EXPECT_GE(chunks[k].count, kCoarse.minimum);
    }
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < chunks[k].count; ++i) length += records[next + i].length;
    EXPECT_EQ(chunks[k].length, length);
    next += chunks[k].count;
  }
  EXPECT_EQ(next, records.size());
  // About the average, not the minimum or the maximum everywhere.
  const double mean = static_cast<double>(records.size()) / static_cast<double>(chunks.size());
  EXPECT_GT(mean, kCoarse.minimum + 2.0);
  EXPECT_LT(mean, kCoarse.maximum / 2.0);
}

// The coarse chunks depend only on the fine records: bytes inserted in the
// middle change the coarse chunks around them and none far before or after,
// so the seed's coarse digests find those of the new file.
TEST(CoarseChunks, AnInsertionChangesOnlyTheCoarseChunksAroundIt) {
  const std::vector<unsigned char> old = random_bytes(2000000, 2);
  std::vector<unsigned char> changed(old.begin(), old.begin() + 1000000);
  const std::vector<unsigned char> inserted = random_bytes(30000, 3);
  changed.insert(changed.end(), inserted.begin(), inserted.end());
  changed.insert(changed.end(), old.begin() + 1000000, old.end());
  const std::vector<CoarseChunk> before = group(cut(old));
  const std::vector<CoarseChunk> after = group(cut(changed));
  std::size_t same_front = 0;
  while (same_front < before.size() && same_front < after.size() &&
         before[same_front].digest == after[same_front].digest) {
    ++same_front;
  }
  std::size_t same_back = 0;
  while (same_back < before.size() && same_back < after.size() &&
         before[before.size() - 1 - same_back].digest ==
             after[after.size() - 1 - same_back].digest) {
    ++same_back;
  }
  // At most a few coarse chunks of about 16 KiB (and the 30 KB) differ.
  EXPECT_GE(same_front + same_back + 8, before.size());
  EXPECT_LT(same_front + same_back, before.size());
}

// The digest covers every fine length and digest byte it hashes, and only
// the first digest-length bytes.
TEST(CoarseChunks, TheDigestCoversLengthsAndDigests) {
  std::vector<ChunkRecord> records = cut(random_bytes(300000, 4));
  const std::vector<CoarseChunk> base = group(records);
  ASSERT_GT(base.size(), 2u);
  struct Case {
    const char* what;
    std::size_t byte;  // of the second record's digest; 99: its length
    bool changes;
  };
  const Case cases[] = {
      {"a length", 99, true}, {"a digest byte", 3, true}, {"beyond 16", 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ChunkRecord> edited = records;
    if (c.byte == 99) {
      edited[1].length += 1;
    } else {
      edited[1].digest[c.byte] ^= 0x40;
    }
    const std::vector<CoarseChunk> chunks = group(edited);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].digest != base[0].digest, c.changes);
  }
}

TEST(CoarseChunks, TheRuleEndsAtTheMaximumAndNeverBeforeTheMinimum) {
  unsigned char ends[16] = {};  // bytes 4 to 7 zero
  unsigned char goes_on[16] = {};
  goes_on[4] = 1;
  EXPECT_FALSE(ends_coarse_chunk(kCoarse, kCoarse.minimum - 1, ends));
  EXPECT_TRUE(ends_coarse_chunk(kCoarse, kCoarse.minimum, ends));
  EXPECT_FALSE(ends_coarse_chunk(kCoarse, kCoarse.maximum - 1, goes_on));
  EXPECT_TRUE(ends_coarse_chunk(kCoarse, kCoarse.maximum, goes_on));
  goes_on[4] = static_cast<unsigned char>(kCoarse.average);  // a multiple of the average
  EXPECT_TRUE(ends_coarse_chunk(kCoarse, kCoarse.minimum, goes_on));
}

}  // namespace
}  // namespace zrk
