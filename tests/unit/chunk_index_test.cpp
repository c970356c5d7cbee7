#include "manifest/chunk_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zrk {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// An index written by hand, field by field, so that the tests check the
// byte layout rather than the writer against itself.
std::string raw_index(std::uint32_t min, std::uint32_t avg, std::uint32_t max,
                      std::uint64_t file_size, std::uint32_t count, unsigned digest_size,
                      const std::vector<std::uint32_t>& lengths) {
  std::string out = "ZRKCHNK1";
  put_u32(out, min);
  put_u32(out, avg);
  put_u32(out, max);
  put_u64(out, file_size);
  put_u32(out, count);
  out += static_cast<char>(digest_size);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    put_u32(out, lengths[i]);
    out += std::string(digest_size, static_cast<char>('a' + i));
  }
  return out;
}

TEST(ChunkIndex, ReadsTheDocumentedLayout) {
  // The last chunk may be shorter than the minimum.
  const std::string bytes = raw_index(64, 128, 512, 700, 3, 20, {300, 380, 20});
  ASSERT_EQ(bytes.size(), kChunkIndexHeaderSize + 3 * 24);
  ChunkIndex index;
  std::string error;
  ASSERT_TRUE(read_chunk_index(bytes, index, error)) << error;
  EXPECT_EQ(index.params.minimum, 64u);
  EXPECT_EQ(index.params.average, 128u);
  EXPECT_EQ(index.params.maximum, 512u);
  EXPECT_EQ(index.file_size, 700u);
  EXPECT_EQ(index.digest_size, 20u);
  ASSERT_EQ(index.chunks.size(), 3u);
  EXPECT_EQ(index.chunks[1].length, 380u);
  EXPECT_EQ(index.chunks[2].length, 20u);
  EXPECT_EQ(index.chunks[2].digest[19], 'c');
  EXPECT_EQ(index.chunks[2].digest[20], 0);
  // The writer gives the same bytes back.
  EXPECT_EQ(write_chunk_index(index), bytes);
}

TEST(ChunkIndex, WriterAndReaderAgreeOnARealFile) {
  std::mt19937 gen(9);
  std::vector<unsigned char> data(100000);
  for (unsigned char& b : data) b = static_cast<unsigned char>(gen());
  const ChunkParams params{256, 1024, 8192};
  std::vector<ChunkRecord> records;
  std::string error;
  ASSERT_TRUE(cut_and_hash_memory(params, 32, data.data(), data.size(), records, error));
  for (std::size_t digest_size : {16u, 32u}) {
    const ChunkIndex index = make_chunk_index(params, data.size(), digest_size, records);
    ChunkIndex back;
    ASSERT_TRUE(read_chunk_index(write_chunk_index(index), back, error)) << error;
    ASSERT_EQ(back.chunks.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(back.chunks[i].length, records[i].length);
      EXPECT_TRUE(std::equal(back.chunks[i].digest.begin(),
                             back.chunks[i].digest.begin() + digest_size,
                             records[i].digest.begin()));
    }
  }
}

TEST(ChunkIndex, AnEmptyFileHasAnEmptyIndex) {
  ChunkIndex index;
  std::string error;
  ASSERT_TRUE(read_chunk_index(raw_index(64, 64, 64, 0, 0, 16, {}), index, error)) << error;
  EXPECT_TRUE(index.chunks.empty());
}

TEST(ChunkIndex, RefusesEveryMalformedForm) {
  const std::string good = raw_index(64, 128, 512, 700, 3, 20, {300, 64, 336});
  std::string bad_magic = good;
  bad_magic[7] = '2';
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "",
       "chunk index: does not start with \"ZRKCHNK1\" (not an index, or an unknown version)"},
      {"other version", bad_magic,
       "chunk index: does not start with \"ZRKCHNK1\" (not an index, or an unknown version)"},
      {"header cut", good.substr(0, kChunkIndexHeaderSize - 1), "chunk index: header cut short"},
      {"minimum below 64", raw_index(63, 128, 512, 700, 3, 20, {300, 64, 336}),
       "chunk index: invalid chunk lengths (minimum 63, average 128, maximum 512)"},
      {"average not a power of two", raw_index(64, 100, 512, 700, 3, 20, {300, 64, 336}),
       "chunk index: invalid chunk lengths (minimum 64, average 100, maximum 512)"},
      {"maximum below average", raw_index(64, 128, 100, 700, 3, 20, {300, 64, 336}),
       "chunk index: invalid chunk lengths (minimum 64, average 128, maximum 100)"},
      {"maximum too large", raw_index(64, 128, (64u << 20) + 1, 700, 3, 20, {300, 64, 336}),
       "chunk index: invalid chunk lengths (minimum 64, average 128, maximum 67108865)"},
      {"digest too short", raw_index(64, 128, 512, 700, 3, 15, {300, 64, 336}),
       "chunk index: digest length 15 is not 16 to 32"},
      {"digest too long", raw_index(64, 128, 512, 700, 3, 33, {300, 64, 336}),
       "chunk index: digest length 33 is not 16 to 32"},
      {"list cut", good.substr(0, good.size() - 1),
       "chunk index: 3 chunks need 72 bytes, only 71 follow the header"},
      {"count beyond the bytes", raw_index(64, 128, 512, 700, 0xFFFFFFFF, 20, {300, 64, 336}),
       "chunk index: 4294967295 chunks need 103079215080 bytes, only 72 follow the header"},
      {"trailing bytes", good + "x", "chunk index: 1 byte after the last chunk"},
      {"empty chunk", raw_index(64, 128, 512, 700, 3, 20, {300, 0, 400}),
       "chunk index: chunk 1 is empty"},
      {"chunk above maximum", raw_index(64, 128, 512, 700, 2, 20, {513, 187}),
       "chunk index: chunk 0 is longer than the maximum"},
      {"short chunk not last", raw_index(64, 128, 512, 700, 3, 20, {300, 63, 337}),
       "chunk index: chunk 1 is shorter than the minimum and not the last"},
      {"sum below size", raw_index(64, 128, 512, 701, 3, 20, {300, 64, 336}),
       "chunk index: chunk lengths add up to 700 bytes, not the file size 701"},
      {"sum above size", raw_index(64, 128, 512, 699, 3, 20, {300, 64, 336}),
       "chunk index: chunk lengths add up to 700 bytes, not the file size 699"},
      {"no chunks for a file", raw_index(64, 128, 512, 1, 0, 16, {}),
       "chunk index: chunk lengths add up to 0 bytes, not the file size 1"},
      {"larger than 64 MiB", std::string((64u << 20) + 1, 'x'), "chunk index: larger than 64 MiB"},
  };
  for (const Case& c : cases) {
    ChunkIndex index;
    std::string error;
    EXPECT_FALSE(read_chunk_index(c.bytes, index, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

// What the launcher and verify accept: exactly the lengths and digest length
// the publisher writes for the file's size; a well-formed index with others
// (tiny chunks cost memory without bound) is refused.
TEST(ChunkIndex, PublishedReaderAcceptsOnlyThePublishersParameters) {
  const ChunkParams small = chunk_params_for(700);
  const ChunkParams big = chunk_params_for(1ull << 40);
  ASSERT_GT(big.average, small.average);
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"the publisher's", raw_index(small.minimum, small.average, small.maximum, 700, 1, 16, {700}),
       nullptr},
      {"tiny chunks", raw_index(64, 64, 64, 128, 2, 16, {64, 64}),
       "chunk index: chunk lengths 64/64/64 are not the publisher's 2048/8192/65536 for a file of "
       "128 bytes"},
      {"another file size's lengths",
       raw_index(big.minimum, big.average, big.maximum, 700, 1, 16, {700}),
       "chunk index: chunk lengths 131072/524288/4194304 are not the publisher's "
       "2048/8192/65536 for a file of 700 bytes"},
      {"a longer digest", raw_index(small.minimum, small.average, small.maximum, 700, 1, 20, {700}),
       "chunk index: digest length 20 is not the publisher's 16"},
      {"malformed first", raw_index(64, 100, 512, 700, 1, 16, {700}),
       "chunk index: invalid chunk lengths (minimum 64, average 100, maximum 512)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChunkIndex index;
    std::string error;
    EXPECT_EQ(read_published_chunk_index(c.bytes, index, error), c.error == nullptr) << error;
    if (c.error != nullptr) {
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
}  // namespace zrk
