#include "manifest/chunk_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/sha256.h"

namespace zrk {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_u16(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 2; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string sha256_raw(const std::string& bytes) {
  Sha256 sha;
  unsigned char digest[kSha256Size];
  EXPECT_TRUE(sha.update(bytes.data(), bytes.size()) && sha.finish(digest));
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

struct Fine {
  std::uint32_t length;
  std::string digest;  // digest-length bytes
};

// An index written by hand, field by field, with the coarse digests and the
// head's digest computed as the format says, so that the tests check the
// byte layout rather than the writer against itself. groups: the fine
// count of each coarse chunk.
std::string raw_index(const ChunkParams& p, const CoarseParams& c, std::uint64_t file_size,
                      unsigned digest_size, const std::vector<Fine>& fine,
                      const std::vector<std::uint32_t>& groups) {
  std::string out = "ZRKCHNK2";
  for (std::uint32_t v : {p.minimum, p.average, p.maximum, c.minimum, c.average, c.maximum}) {
    put_u32(out, v);
  }
  put_u64(out, file_size);
  put_u32(out, static_cast<std::uint32_t>(fine.size()));
  put_u32(out, static_cast<std::uint32_t>(groups.size()));
  out += static_cast<char>(digest_size);
  std::size_t next = 0;
  for (std::uint32_t count : groups) {
    std::string hashed;
    for (std::uint32_t i = 0; i < count && next + i < fine.size(); ++i) {
      put_u32(hashed, fine[next + i].length);
      hashed += fine[next + i].digest;
    }
    next += count;
    put_u16(out, count);
    out += sha256_raw(hashed).substr(0, 8);
  }
  out += sha256_raw(out);
  for (const Fine& f : fine) {
    if (p.maximum < 65536) {
      put_u16(out, f.length);
    } else {
      put_u32(out, f.length);
    }
    out += f.digest;
  }
  return out;
}

// A digest whose bytes 4 to 7 are 0 (ends a coarse chunk once the minimum
// is reached) or 1 (does not, for averages above 1).
std::string digest(char fill, bool ends, unsigned size = 8) {
  std::string d(size, fill);
  d.replace(4, 4, ends ? std::string(4, '\0') : std::string("\1\0\0\0", 4));
  return d;
}

constexpr ChunkParams kParams{64, 128, 512};

TEST(ChunkIndex, ReadsTheDocumentedLayout) {
  const CoarseParams coarse{1, 2, 3};
  // Two coarse chunks: the second fine chunk ends the first, the file ends
  // the second; the last chunk may be shorter than the minimum.
  const std::vector<Fine> fine = {
      {300, digest('a', false, 12)}, {380, digest('b', true, 12)}, {20, digest('c', false, 12)}};
  const std::string bytes = raw_index(kParams, coarse, 700, 12, fine, {2, 1});
  ASSERT_EQ(bytes.size(), kChunkIndexHeaderSize + 2 * (2 + 8) + 32 + 3 * (2 + 12));
  ChunkIndex index;
  std::string error;
  ASSERT_TRUE(read_chunk_index(bytes, index, error)) << error;
  EXPECT_EQ(index.params.minimum, 64u);
  EXPECT_EQ(index.params.average, 128u);
  EXPECT_EQ(index.params.maximum, 512u);
  EXPECT_EQ(index.coarse_params.maximum, 3u);
  EXPECT_EQ(index.file_size, 700u);
  EXPECT_EQ(index.digest_size, 12u);
  ASSERT_EQ(index.coarse.size(), 2u);
  EXPECT_EQ(index.coarse[0].count, 2u);
  ASSERT_EQ(index.chunks.size(), 3u);
  EXPECT_EQ(index.chunks[1].length, 380u);
  EXPECT_EQ(index.chunks[2].length, 20u);
  EXPECT_EQ(index.chunks[2].digest[11], 'c');
  EXPECT_EQ(index.chunks[2].digest[12], 0);
  // The writer gives the same bytes back.
  EXPECT_EQ(write_chunk_index(index), bytes);

  // The head alone, and the fine entries of one coarse chunk from where the
  // head says they lie.
  ChunkIndexHead head;
  ASSERT_TRUE(read_chunk_index_header(bytes, head, error)) << error;
  EXPECT_EQ(head.head_size(), kChunkIndexHeaderSize + 2 * (2 + 8) + 32);
  EXPECT_EQ(head.total_size(), bytes.size());
  ASSERT_TRUE(
      read_chunk_index_head(std::string_view(bytes).substr(0, head.head_size()), head, error))
      << error;
  EXPECT_EQ(head.fine_offset(1), head.head_size() + 2 * 14);
  std::vector<ChunkEntry> second;
  ASSERT_TRUE(read_fine_entries(std::string_view(bytes).substr(head.fine_offset(1), 14), head, 1,
                                second, error))
      << error;
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].length, 20u);
}

TEST(ChunkIndex, WriterAndReaderAgreeOnARealFile) {
  std::mt19937 gen(9);
  std::vector<unsigned char> data(300000);
  for (unsigned char& b : data) b = static_cast<unsigned char>(gen());
  std::vector<ChunkRecord> records;
  std::string error;
  ASSERT_TRUE(cut_and_hash_memory({256, 1024, 8192}, 32, data.data(), data.size(), records, error));
  // Lengths in two bytes and in four.
  for (const ChunkParams& params : {ChunkParams{256, 1024, 8192}, ChunkParams{256, 1024, 65536}}) {
    SCOPED_TRACE(params.maximum);
    for (std::size_t digest_size : {8u, 16u}) {
      ChunkIndex index;
      ASSERT_TRUE(make_chunk_index(params, {4, 8, 32}, data.size(), digest_size, records, index));
      ASSERT_GT(index.coarse.size(), 3u);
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
}

TEST(ChunkIndex, AnEmptyFileHasAnEmptyIndex) {
  ChunkIndex index;
  std::string error;
  ASSERT_TRUE(read_chunk_index(raw_index(kParams, {1, 2, 3}, 0, 8, {}, {}), index, error)) << error;
  EXPECT_TRUE(index.chunks.empty());
  EXPECT_TRUE(index.coarse.empty());
}

TEST(ChunkIndex, RefusesEveryMalformedForm) {
  const CoarseParams c{1, 2, 3};
  const std::vector<Fine> fine = {
      {300, digest('a', false)}, {64, digest('b', true)}, {336, digest('c', false)}};
  const std::string good = raw_index(kParams, c, 700, 8, fine, {2, 1});
  std::string bad_magic = good;
  bad_magic[7] = '1';
  std::string bad_head = good;
  bad_head[kChunkIndexHeaderSize + 5] ^= 1;  // a coarse digest, the head's digest kept
  std::string bad_fine = good;
  bad_fine[bad_fine.size() - 1] ^= 1;  // the last fine digest
  const auto with = [&](std::vector<Fine> f, std::size_t i, std::uint32_t length) {
    f[i].length = length;
    return f;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "",
       "chunk index: does not start with \"ZRKCHNK2\" (not an index, or an unknown version)"},
      {"the first version", bad_magic,
       "chunk index: does not start with \"ZRKCHNK2\" (not an index, or an unknown version)"},
      {"header cut", good.substr(0, kChunkIndexHeaderSize - 1), "chunk index: header cut short"},
      {"minimum below 64", raw_index({63, 128, 512}, c, 700, 8, fine, {2, 1}),
       "chunk index: invalid chunk lengths (minimum 63, average 128, maximum 512)"},
      {"average not a power of two", raw_index({64, 100, 512}, c, 700, 8, fine, {2, 1}),
       "chunk index: invalid chunk lengths (minimum 64, average 100, maximum 512)"},
      {"maximum too large", raw_index({64, 128, (64u << 20) + 1}, c, 700, 8, fine, {2, 1}),
       "chunk index: invalid chunk lengths (minimum 64, average 128, maximum 67108865)"},
      {"coarse minimum 0", raw_index(kParams, {0, 2, 3}, 700, 8, fine, {2, 1}),
       "chunk index: invalid coarse chunk counts (minimum 0, average 2, maximum 3)"},
      {"coarse maximum below average", raw_index(kParams, {1, 4, 3}, 700, 8, fine, {2, 1}),
       "chunk index: invalid coarse chunk counts (minimum 1, average 4, maximum 3)"},
      {"digest too short", raw_index(kParams, c, 700, 7, fine, {2, 1}),
       "chunk index: digest length 7 is not 8 to 16"},
      {"digest too long", raw_index(kParams, c, 700, 17, fine, {2, 1}),
       "chunk index: digest length 17 is not 8 to 16"},
      {"more chunks than bytes", raw_index(kParams, c, 2, 8, fine, {2, 1}),
       "chunk index: 3 chunks cannot make a file of 2 bytes"},
      {"too few chunks for the maximum", raw_index(kParams, c, 2000, 8, fine, {2, 1}),
       "chunk index: 3 chunks cannot make a file of 2000 bytes"},
      {"too few coarse chunks", raw_index(kParams, {1, 1, 1}, 700, 8, fine, {2, 1}),
       "chunk index: 2 coarse chunks cannot hold 3 chunks"},
      {"list cut", good.substr(0, good.size() - 1),
       "chunk index: 3 chunks in 2 coarse chunks need 131 bytes, only 130 are there"},
      {"trailing bytes", good + "x", "chunk index: 1 byte after the last chunk"},
      {"head changed", bad_head, "chunk index: the head does not match its digest"},
      {"coarse counts off", raw_index(kParams, c, 700, 8, fine, {1, 2}),
       "chunk index: coarse chunk 0 does not end where its chunks say"},
      {"coarse count 0", raw_index(kParams, c, 700, 8, fine, {0, 3}),
       "chunk index: coarse chunk 0 holds 0 chunks, not 1 to the maximum"},
      {"fine entry changed", bad_fine,
       "chunk index: the chunks of coarse chunk 1 do not match its digest"},
      {"empty chunk", raw_index(kParams, c, 700, 8, with(fine, 1, 0), {2, 1}),
       "chunk index: chunk 1 is empty"},
      {"chunk above maximum", raw_index(kParams, c, 700, 8, with(fine, 0, 513), {2, 1}),
       "chunk index: chunk 0 is longer than the maximum"},
      {"short chunk not last", raw_index(kParams, c, 700, 8, with(fine, 1, 63), {2, 1}),
       "chunk index: chunk 1 is shorter than the minimum and not the last"},
      {"sum below size", raw_index(kParams, c, 701, 8, fine, {2, 1}),
       "chunk index: chunk lengths add up to 700 bytes, not the file size 701"},
      {"no chunks for a file", raw_index(kParams, c, 1, 8, {}, {}),
       "chunk index: 0 chunks cannot make a file of 1 bytes"},
      {"larger than 64 MiB", std::string((64u << 20) + 1, 'x'), "chunk index: larger than 64 MiB"},
  };
  for (const Case& k : cases) {
    ChunkIndex index;
    std::string error;
    EXPECT_FALSE(read_chunk_index(k.bytes, index, error)) << k.what;
    EXPECT_EQ(error, k.error) << k.what;
  }
}

// A header that claims more than 64 MiB is refused before anything else is
// fetched for it.
TEST(ChunkIndex, AHeaderOfAHugeIndexIsRefusedAlone) {
  std::string bytes = raw_index(kParams, {1, 2, 3}, 0, 8, {}, {});
  bytes.resize(kChunkIndexHeaderSize);
  const std::uint64_t size = 512ull << 20;  // 8 Mi chunks of 64 bytes: 80 MB of entries
  for (int i = 0; i < 8; ++i) bytes[32 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  const std::uint32_t fine = static_cast<std::uint32_t>(size / 64);
  for (int i = 0; i < 4; ++i) bytes[40 + i] = static_cast<char>((fine >> (8 * i)) & 0xFF);
  const std::uint32_t coarse = fine / 3 + 1;
  for (int i = 0; i < 4; ++i) bytes[44 + i] = static_cast<char>((coarse >> (8 * i)) & 0xFF);
  ChunkIndexHead head;
  std::string error;
  EXPECT_FALSE(read_chunk_index_header(bytes, head, error));
  EXPECT_EQ(error, "chunk index: larger than 64 MiB");
}

// What the launcher and verify accept: exactly the lengths, coarse counts
// and digest length the publisher writes for the file's size; a well-formed
// index with others (tiny chunks cost memory without bound) is refused.
TEST(ChunkIndex, PublishedReaderAcceptsOnlyThePublishersParameters) {
  const ChunkParams small = chunk_params_for(700);
  const ChunkParams big = chunk_params_for(1ull << 40);
  const CoarseParams coarse = coarse_params();
  ASSERT_GT(big.average, small.average);
  const std::vector<Fine> one = {{700, digest('a', false)}};
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"the publisher's", raw_index(small, coarse, 700, 8, one, {1}), nullptr},
      {"tiny chunks",
       raw_index({64, 64, 64}, coarse, 128, 8, {{64, digest('a', false)}, {64, digest('b', false)}},
                 {2}),
       "chunk index: chunk lengths 64/64/64 are not the publisher's 512/2048/16384 for a file of "
       "128 bytes"},
      {"another file size's lengths", raw_index(big, coarse, 700, 8, one, {1}),
       "chunk index: chunk lengths 131072/524288/4194304 are not the publisher's "
       "512/2048/16384 for a file of 700 bytes"},
      {"other coarse counts", raw_index(small, {1, 2, 3}, 700, 8, one, {1}),
       "chunk index: coarse chunk counts 1/2/3 are not the publisher's 12/48/192"},
      {"a longer digest", raw_index(small, coarse, 700, 16, {{700, digest('a', false, 16)}}, {1}),
       "chunk index: digest length 16 is not the publisher's 8"},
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
