#include "update/delta_plan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zrk {
namespace {

// A target of chunks with the given lengths; chunk i's digest is 'A' + i,
// unless ids names its content (equal ids are equal chunks).
ChunkIndex target_index(const std::vector<std::uint32_t>& lengths, std::string ids = "") {
  ChunkIndex index;
  index.params = {64, 64, 1u << 20};
  index.digest_size = 16;
  if (ids.empty()) {
    for (std::size_t i = 0; i < lengths.size(); ++i) ids += static_cast<char>('A' + i);
  }
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    ChunkEntry entry;
    entry.length = lengths[i];
    entry.digest.fill(0);
    std::fill(entry.digest.begin(), entry.digest.begin() + 16, static_cast<unsigned char>(ids[i]));
    index.chunks.push_back(entry);
    index.file_size += lengths[i];
  }
  return index;
}

// A seed holding the chunks named by ids, in that order, lengths from sizes.
std::vector<ChunkRecord> seed_records(const std::string& ids,
                                      const std::vector<std::uint32_t>& sizes) {
  std::vector<ChunkRecord> records;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ChunkRecord r;
    r.offset = offset;
    r.length = sizes[i];
    std::fill(r.digest.begin(), r.digest.begin() + 16, static_cast<unsigned char>(ids[i]));
    records.push_back(r);
    offset += sizes[i];
  }
  return records;
}

// One step in short: 'f' or 'c', target offset, length (and seed offset for copies).
std::string describe(const DeltaPlan& plan) {
  std::string out;
  for (const DeltaStep& s : plan.steps) {
    if (!out.empty()) out += ' ';
    out += (s.fetch ? "f" : "c") + std::to_string(s.target_offset) + "+" + std::to_string(s.length);
    if (!s.fetch) out += "@" + std::to_string(s.seed_offset);
    out += "#" + std::to_string(s.first_chunk) + "x" + std::to_string(s.chunk_count);
  }
  return out;
}

TEST(DeltaPlan, CoalescesAndCopies) {
  const std::vector<std::uint32_t> ten(10, 100);
  struct Case {
    const char* what;
    std::string seed;  // the seed's chunks, each 100 bytes
    std::uint64_t merge_gap;
    std::string steps;
  };
  const Case cases[] = {
      {"identical: one copy", "ABCDEFGHIJ", 0, "c0+1000@0#0x10"},
      {"one changed chunk", "ABCDExGHIJ", 0, "c0+500@0#0x5 f500+100#5x1 c600+400@600#6x4"},
      {"adjacent changes are one range", "ABCxxxGHIJ", 0,
       "c0+300@0#0x3 f300+300#3x3 c600+400@600#6x4"},
      {"a gap of one chunk is kept at gap 99", "AxCxEFGHIJ", 99,
       "c0+100@0#0x1 f100+100#1x1 c200+100@200#2x1 f300+100#3x1 c400+600@400#4x6"},
      {"and merged at gap 100", "AxCxEFGHIJ", 100, "c0+100@0#0x1 f100+300#1x3 c400+600@400#4x6"},
      {"a leading or trailing copy is never merged", "AxCDEFGHxJ", 1000,
       "c0+100@0#0x1 f100+800#1x8 c900+100@900#9x1"},
      {"moved chunks copy from where they are", "FGHIJABCDE", 0, "c0+500@500#0x5 c500+500@0#5x5"},
  };
  for (const Case& c : cases) {
    const ChunkIndex target = target_index(ten);
    const SeedMap seed = make_seed_map(seed_records(c.seed, ten), 16);
    DeltaOptions options;
    options.merge_gap = c.merge_gap;
    options.whole_percent = 100;  // the threshold has its own test
    const DeltaPlan plan = plan_delta(target, seed, 1000, options);
    EXPECT_FALSE(plan.whole) << c.what;
    EXPECT_EQ(describe(plan), c.steps) << c.what;
    EXPECT_EQ(plan.fetch_bytes + plan.reused_bytes, 1000u) << c.what;
  }
}

TEST(DeltaPlan, ChoosesTheWholeDownloadAboveTheThreshold) {
  const std::vector<std::uint32_t> ten(10, 100);
  struct Case {
    std::string seed;
    unsigned percent;
    bool whole;
  };
  const Case cases[] = {
      {"ABCxxxxxxx", 70, false},                             // exactly 70 % to fetch
      {"ABxxxxxxxx", 70, true},                              // 80 %
      {"ABxxxxxxxx", 80, false}, {"xxxxxxxxxx", 100, true},  // nothing to reuse
      {"", 100, true},                                       // no seed chunks at all
  };
  for (const Case& c : cases) {
    DeltaOptions options;
    options.merge_gap = 0;
    options.whole_percent = c.percent;
    const std::vector<std::uint32_t> sizes(c.seed.size(), 100);
    const DeltaPlan plan = plan_delta(
        target_index(ten), make_seed_map(seed_records(c.seed, sizes), 16), 1000, options);
    EXPECT_EQ(plan.whole, c.whole) << c.seed << " at " << c.percent;
    if (plan.whole) {
      EXPECT_TRUE(plan.steps.empty());
    }
  }
}

TEST(DeltaPlan, ADamagedSeedOnlyCostsItsChunks) {
  // The seed's chunks: equal digests but a different length (a chunk cut
  // differently), and a map whose offsets run past the seed's end (a seed
  // that shrank after it was hashed: the last chunk would end at 999) are
  // not reused.
  const std::vector<std::uint32_t> ten(10, 100);
  std::vector<std::uint32_t> sizes(10, 100);
  sizes[2] = 99;
  const DeltaPlan plan = plan_delta(
      target_index(ten), make_seed_map(seed_records("ABCDEFGHIJ", sizes), 16), 950, {0, 70});
  EXPECT_EQ(describe(plan), "c0+200@0#0x2 f200+100#2x1 c300+600@299#3x6 f900+100#9x1");
  EXPECT_EQ(plan.fetch_bytes, 200u);
  EXPECT_EQ(plan.fetch_ranges, 2u);
}

TEST(DeltaPlan, RepeatedContentReusesOneSeedChunk) {
  // A target of four equal chunks and a seed holding it once.
  const ChunkIndex target = target_index({100, 100, 100, 100}, "AAAA");
  const DeltaPlan plan =
      plan_delta(target, make_seed_map(seed_records("BA", {100, 100}), 16), 200, {0, 70});
  EXPECT_EQ(describe(plan), "c0+100@100#0x1 c100+100@100#1x1 c200+100@100#2x1 c300+100@100#3x1");
  EXPECT_EQ(plan.fetch_bytes, 0u);
}

TEST(DeltaPlan, OnlyTheDigestPrefixCounts) {
  // Seed records carry whole digests; the map keeps only digest_size bytes.
  ChunkIndex target = target_index({100, 100});
  std::vector<ChunkRecord> seed = seed_records("AB", {100, 100});
  seed[0].digest[20] = 0x55;  // beyond the 16 bytes of the index
  const DeltaPlan plan = plan_delta(target, make_seed_map(seed, 16), 200, {0, 70});
  EXPECT_EQ(plan.reused_bytes, 200u);
}

// Several seed files: each copy names the file it comes from, chunks that lie
// end to end in two different files are two copies, the first file added
// wins for a chunk both hold, and a chunk of a file beyond its size (or of a
// file the sizes do not name) is fetched.
TEST(DeltaPlan, CopiesNameTheirSeedFile) {
  const std::vector<std::uint32_t> ten(10, 100);
  const ChunkIndex target = target_index(ten);
  // File 0 holds A..E and J, file 1 F..J (a split file's halves and more);
  // file 2 claims I and J too but comes later.
  std::vector<SeedMap::Entry> entries;
  add_seed_chunks(entries, seed_records("ABCDEJ", std::vector<std::uint32_t>(6, 100)), 16, 0);
  add_seed_chunks(entries, seed_records("FGHIJ", std::vector<std::uint32_t>(5, 100)), 16, 1);
  add_seed_chunks(entries, seed_records("xxIJ", std::vector<std::uint32_t>(4, 100)), 16, 2);
  const SeedMap map = make_seed_map(std::move(entries));
  const DeltaPlan plan = plan_delta(target, map, {600, 500, 100}, {0, 100});
  std::string seeds;
  for (const DeltaStep& step : plan.steps) {
    seeds += step.fetch ? std::string("f") : std::to_string(step.seed);
  }
  EXPECT_EQ(describe(plan), "c0+500@0#0x5 c500+400@0#5x4 c900+100@500#9x1");
  EXPECT_EQ(seeds, "010");
  EXPECT_EQ(plan.reused_bytes, 1000u);

  // Chunks that lie beyond their file's 100 bytes (I, J of file 1) or in a
  // file without a size (C of file 2) are fetched.
  std::vector<SeedMap::Entry> others;
  add_seed_chunks(others, seed_records("xxIJ", std::vector<std::uint32_t>(4, 100)), 16, 1);
  add_seed_chunks(others, target_index({100, 100}, "AB"), 0);
  add_seed_chunks(others, target_index({100}, "C"), 2);
  const DeltaPlan rest = plan_delta(target, make_seed_map(std::move(others)), {200, 100}, {0, 100});
  EXPECT_EQ(describe(rest), "c0+200@0#0x2 f200+800#2x8");
}

}  // namespace
}  // namespace zrk
