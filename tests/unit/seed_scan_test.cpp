#include "update/seed_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "random_bytes.h"
#include "scratch_dir.h"

namespace zrk {
namespace {

using test::random_bytes;

TEST(SeedScan, SameRecordsAsTheOneThreadScan) {
  test::ScratchDir dir("seed_scan");
  const ChunkParams params{2048, 8192, 65536};
  struct Case {
    std::size_t size;
    unsigned threads;
  };
  // Empty, one short chunk, a file spanning two read blocks; one thread, more
  // threads than chunks (about three) and a few.
  const Case cases[] = {
      {0, 4}, {1000, 4}, {(4u << 20) + 123457, 1}, {(4u << 20) + 123457, 3}, {20000, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.threads) + " threads");
    const auto data = random_bytes(c.size, 7);
    const std::wstring path = dir.file(L"seed.bin");
    {
      std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(data.data()),
                static_cast<std::streamsize>(data.size()));
    }
    std::vector<ChunkRecord> expected, got;
    std::string error;
    ASSERT_TRUE(cut_and_hash_file(path, params, 16, expected, error)) << error;
    ASSERT_TRUE(scan_seed(path, params, 16, c.threads, got, error, [] { return false; })) << error;
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].offset, expected[i].offset);
      EXPECT_EQ(got[i].length, expected[i].length);
      EXPECT_EQ(got[i].digest, expected[i].digest) << "chunk " << i;
    }
  }
}

TEST(SeedScan, StopAndMissingFile) {
  test::ScratchDir dir("seed_scan");
  const ChunkParams params{2048, 8192, 65536};
  const std::wstring path = dir.file(L"seed.bin");
  {
    const auto data = random_bytes(100000, 3);
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  std::vector<ChunkRecord> got;
  std::string error;
  EXPECT_FALSE(scan_seed(path, params, 16, 2, got, error, [] { return true; }));
  EXPECT_EQ(error, "cancelled");
  EXPECT_FALSE(scan_seed(dir.file(L"absent"), params, 16, 2, got, error, [] { return false; }));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
}  // namespace zrk
