#include "manifest/chunker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace zrk {
namespace {

const ChunkParams kSmall{256, 1024, 4096};

std::vector<unsigned char> random_bytes(std::size_t size, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::vector<unsigned char> out(size);
  for (unsigned char& b : out) b = static_cast<unsigned char>(gen());
  return out;
}

std::vector<std::uint64_t> cut_offsets(const std::vector<std::uint32_t>& lengths) {
  std::vector<std::uint64_t> cuts;
  std::uint64_t at = 0;
  for (std::uint32_t length : lengths) cuts.push_back(at += length);
  return cuts;
}

TEST(Chunker, ValidatesParams) {
  struct Case {
    ChunkParams params;
    bool valid;
  };
  const Case cases[] = {
      {{64, 64, 64}, true},
      {{256, 1024, 4096}, true},
      {{63, 1024, 4096}, false},    // below the hash window
      {{256, 1000, 4096}, false},   // average not a power of two
      {{2048, 1024, 4096}, false},  // minimum above the average
      {{256, 1024, 512}, false},    // maximum below the average
      {{256, 1024, kMaxChunkLength + 1}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_chunk_params(c.params), c.valid)
        << c.params.minimum << " " << c.params.average << " " << c.params.maximum;
  }
}

TEST(Chunker, ParamsForGrowTheAverageWithTheFileSize) {
  for (std::uint64_t size : {0ull, 1ull << 20, 1ull << 30, 1ull << 36, 1ull << 44}) {
    const ChunkParams p = chunk_params_for(size);
    EXPECT_TRUE(valid_chunk_params(p)) << size;
    // At most 2^21 chunks of the average length, within 64 MiB of index.
    EXPECT_LE(size / p.average, 1ull << 21) << size;
  }
  EXPECT_LT(chunk_params_for(1ull << 30).average, chunk_params_for(1ull << 36).average);
}

TEST(Chunker, SameContentSameCutsWhateverThePieces) {
  const auto data = random_bytes(200000, 1);
  const auto whole = chunk_lengths(kSmall, data.data(), data.size());
  ASSERT_GT(whole.size(), 20u);
  EXPECT_EQ(std::accumulate(whole.begin(), whole.end(), std::uint64_t{0}), data.size());

  // Fed in pieces of odd sizes, including single bytes.
  for (std::size_t piece : {1u, 7u, 63u, 1000u, 4097u}) {
    Chunker chunker(kSmall);
    std::vector<std::uint32_t> lengths;
    std::uint64_t current = 0;
    for (std::size_t at = 0; at < data.size();) {
      const std::size_t size = std::min(piece, data.size() - at);
      std::size_t done = 0;
      while (done < size) {
        bool cut = false;
        const std::size_t used = chunker.scan(data.data() + at + done, size - done, cut);
        done += used;
        current += used;
        if (cut) {
          lengths.push_back(static_cast<std::uint32_t>(current));
          current = 0;
        }
      }
      at += size;
    }
    if (current) lengths.push_back(static_cast<std::uint32_t>(current));
    EXPECT_EQ(lengths, whole) << "pieces of " << piece;
  }
}

TEST(Chunker, MinimumAndMaximumHold) {
  // Random data cuts near the average; zeros never meet the mask, so every
  // chunk runs to the maximum.
  const auto random = random_bytes(300000, 2);
  const std::vector<unsigned char> zeros(30000, 0);
  for (const auto* data : {&random, &zeros}) {
    const auto lengths = chunk_lengths(kSmall, data->data(), data->size());
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      EXPECT_LE(lengths[i], kSmall.maximum);
      if (i + 1 < lengths.size()) {
        EXPECT_GE(lengths[i], kSmall.minimum) << i;
      }
    }
  }
  const auto zero_lengths = chunk_lengths(kSmall, zeros.data(), zeros.size());
  EXPECT_EQ(zero_lengths.front(), kSmall.maximum);
  EXPECT_EQ(zero_lengths.back(), zeros.size() % kSmall.maximum);
  // The cut-off point of the mask halfway: chunks spread around the average.
  const auto lengths = chunk_lengths(kSmall, random.data(), random.size());
  const double mean = static_cast<double>(random.size()) / static_cast<double>(lengths.size());
  EXPECT_GT(mean, kSmall.average * 0.75);
  EXPECT_LT(mean, kSmall.average * 2.0);
}

TEST(Chunker, AnInsertionChangesOnlyTheChunksAroundIt) {
  const auto original = random_bytes(400000, 3);
  const auto extra = random_bytes(3000, 4);
  const std::size_t at = 200000;
  std::vector<unsigned char> changed(original.begin(), original.begin() + at);
  changed.insert(changed.end(), extra.begin(), extra.end());
  changed.insert(changed.end(), original.begin() + at, original.end());

  const auto before = cut_offsets(chunk_lengths(kSmall, original.data(), original.size()));
  const auto after = cut_offsets(chunk_lengths(kSmall, changed.data(), changed.size()));
  // Every cut up to the insertion stays where it was.
  std::size_t same_prefix = 0;
  while (same_prefix < before.size() && before[same_prefix] <= at) ++same_prefix;
  ASSERT_GT(same_prefix, 10u);
  ASSERT_GE(after.size(), same_prefix);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + same_prefix, after.begin()));
  // After it, the cuts fall back onto the old ones (shifted by the insertion)
  // within a few chunks, and from there on all of them are the old ones.
  const auto resync = std::find_if(after.begin() + same_prefix, after.end(), [&](std::uint64_t c) {
    return c > at + extra.size() &&
           std::binary_search(before.begin(), before.end(), c - extra.size());
  });
  ASSERT_NE(resync, after.end());
  EXPECT_LE(*resync, at + extra.size() + 2 * kSmall.maximum);
  const auto old_resync = std::find(before.begin(), before.end(), *resync - extra.size());
  ASSERT_EQ(after.end() - resync, before.end() - old_resync);
  for (auto a = resync, b = old_resync; a != after.end(); ++a, ++b) {
    EXPECT_EQ(*a, *b + extra.size());
  }
  // So the chunks that differ are those that cover the insertion and a few
  // around it.
  const std::size_t differing = static_cast<std::size_t>(resync - after.begin()) + 1 - same_prefix;
  EXPECT_LE(differing, (extra.size() + 2 * kSmall.maximum) / kSmall.minimum);
}

TEST(Chunker, FileAndMemoryGiveTheSameRecords) {
  test::ScratchDir dir("chunker");
  // Larger than one 4 MiB read block, so a chunk spans two reads.
  const auto data = random_bytes((4u << 20) + 123457, 5);
  const std::wstring path = dir.file(L"f.bin");
  {
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  const ChunkParams params{2048, 8192, 65536};
  std::vector<ChunkRecord> from_file, from_memory;
  std::string error;
  ASSERT_TRUE(cut_and_hash_file(path, params, 16, from_file, error)) << error;
  ASSERT_TRUE(cut_and_hash_memory(params, 16, data.data(), data.size(), from_memory, error));
  ASSERT_EQ(from_file.size(), from_memory.size());
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < from_file.size(); ++i) {
    EXPECT_EQ(from_file[i].offset, offset);
    EXPECT_EQ(from_file[i].length, from_memory[i].length);
    EXPECT_EQ(from_file[i].digest, from_memory[i].digest);
    offset += from_file[i].length;
  }
  EXPECT_EQ(offset, data.size());
  // Equal chunks have equal digests and different ones differ.
  EXPECT_NE(from_file[0].digest, from_file[1].digest);

  std::vector<std::uint64_t> progress;
  EXPECT_FALSE(cut_and_hash_file(path, params, 16, from_file, error, [&](std::uint64_t read) {
    progress.push_back(read);
    return false;
  }));
  EXPECT_EQ(error, "cancelled");
  EXPECT_EQ(progress, std::vector<std::uint64_t>{4u << 20});

  EXPECT_FALSE(cut_and_hash_file(dir.file(L"absent"), params, 16, from_file, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST(Chunker, EmptyInputHasNoChunks) {
  std::vector<ChunkRecord> records;
  std::string error;
  ASSERT_TRUE(cut_and_hash_memory(kSmall, 16, nullptr, 0, records, error));
  EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace zrk
