#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"
#include "update/hash_cache.h"

namespace zrk {
namespace {

using test::TempDir;

const std::string kDigestA(64, 'a');
const std::string kDigestB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(HashCacheTest, LineRules) {
  struct Case {
    const char* name;
    std::string line;
    bool accepted;
    std::string path;  // looked up when accepted
    std::uint64_t size;
    std::uint64_t time;
  };
  const Case cases[] = {
      {"plain entry", kDigestA + " 10 20 data/a.pak", true, "data/a.pak", 10, 20},
      {"CR LF line end", kDigestA + " 10 20 data/a.pak\r", true, "data/a.pak", 10, 20},
      {"path with spaces", kDigestA + " 1 2 my dir/a b.txt", true, "my dir/a b.txt", 1, 2},
      {"empty size reads as 0", kDigestA + "  7 p", true, "p", 0, 7},
      {"non-numeric fields read as 0", kDigestA + " x1 y p", true, "p", 0, 0},
      {"leading digits only", kDigestA + " 12ab 34cd p", true, "p", 12, 34},
      {"uppercase digest", std::string(64, 'A') + " 1 2 p", false, "p", 1, 2},
      {"non-hex digest", std::string(63, 'a') + "g 1 2 p", false, "p", 1, 2},
      {"digest of 63 digits", std::string(63, 'a') + " 1 2 p", false, "p", 1, 2},
      {"digest of 65 digits", std::string(65, 'a') + " 1 2 p", false, "p", 1, 2},
      {"empty path", kDigestA + " 1 2 ", false, "", 1, 2},
      {"no third space", kDigestA + " 1 2", false, "", 1, 2},
      {"no second space", kDigestA + " 1", false, "", 1, 0},
      {"too short", kDigestA + " ", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::wstring path = join_path(dir.path(), L"hashcache.txt");
    test::write_bytes(path, c.line + "\n");
    HashCache cache;
    cache.load(path);
    EXPECT_EQ(cache.size(), c.accepted ? 1u : 0u);
    EXPECT_FALSE(cache.changed());
    if (c.accepted) {
      std::string digest;
      EXPECT_TRUE(cache.lookup(c.path, c.size, c.time, digest));
      EXPECT_EQ(digest, kDigestA);
    }
  }
}

TEST(HashCacheTest, LookupNeedsExactSizeAndTimeAndFoldsCase) {
  HashCache cache;
  cache.put("Data/Level1.pak", kDigestB, 1000, 133000000000000000ull);
  struct Case {
    const char* path;
    std::uint64_t size;
    std::uint64_t time;
    bool hit;
  };
  const Case cases[] = {
      {"Data/Level1.pak", 1000, 133000000000000000ull, true},
      {"DATA/level1.PAK", 1000, 133000000000000000ull, true},
      {"Data/Level1.pak", 1000, 133000000000000001ull, false},
      {"Data/Level1.pak", 999, 133000000000000000ull, false},
      {"Data/Level2.pak", 1000, 133000000000000000ull, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string digest = "untouched";
    EXPECT_EQ(cache.lookup(c.path, c.size, c.time, digest), c.hit);
    EXPECT_EQ(digest, c.hit ? kDigestB : "untouched");
  }
}

TEST(HashCacheTest, LaterLineWithSameKeyWinsAndSaveRoundTrips) {
  TempDir dir;
  const std::wstring path = join_path(dir.path(), L"hashcache.txt");
  test::write_bytes(path, kDigestA + " 1 2 dir/File.txt\n" + kDigestB + " 3 4 DIR/file.TXT\n" +
                              kDigestA + " 18446744073709551615 5 with space/x y\n");
  HashCache cache;
  cache.load(path);
  ASSERT_EQ(cache.size(), 2u);
  std::string digest;
  EXPECT_FALSE(cache.lookup("dir/File.txt", 1, 2, digest));
  EXPECT_TRUE(cache.lookup("dir/file.txt", 3, 4, digest));
  EXPECT_EQ(digest, kDigestB);

  cache.put("new.bin", kDigestA, 7, 8);
  ASSERT_TRUE(cache.save());
  EXPECT_FALSE(cache.changed());

  HashCache again;
  again.load(path);
  EXPECT_EQ(again.size(), 3u);
  EXPECT_TRUE(again.lookup("with space/x y", 18446744073709551615ull, 5, digest));
  EXPECT_EQ(digest, kDigestA);
  // The stored path is the one of the winning line, exactly as written.
  const std::string text = test::read_bytes(path);
  EXPECT_NE(text.find(kDigestB + " 3 4 DIR/file.TXT\n"), std::string::npos);
  EXPECT_NE(text.find(kDigestA + " 7 8 new.bin\n"), std::string::npos);
}

TEST(HashCacheTest, UnchangedCacheWritesNothing) {
  TempDir dir;
  const std::wstring path = join_path(dir.path(), L"hashcache.txt");
  test::write_bytes(path, kDigestA + " 1 2 a\n");
  HashCache cache;
  cache.load(path);
  // A missing folder would make any write fail: a true result proves no write.
  std::filesystem::remove(std::filesystem::path(path));
  EXPECT_TRUE(cache.save());
  EXPECT_FALSE(test::exists(path));

  cache.erase("not/there");
  EXPECT_FALSE(cache.changed());
  EXPECT_TRUE(cache.save());
  EXPECT_FALSE(test::exists(path));

  cache.erase("A");
  EXPECT_TRUE(cache.changed());
  EXPECT_TRUE(cache.save());
  EXPECT_EQ(test::read_bytes(path), "");
}

TEST(HashCacheTest, FailedSaveKeepsChangedForTheNextTry) {
  TempDir dir;
  const std::wstring folder = join_path(dir.path(), L"state");
  HashCache cache;
  cache.load(join_path(folder, L"hashcache.txt"));
  cache.put("a", kDigestA, 1, 2);
  EXPECT_FALSE(cache.save());
  EXPECT_TRUE(cache.changed());
  ASSERT_TRUE(create_directories(folder));
  EXPECT_TRUE(cache.save());
  EXPECT_FALSE(cache.changed());
}

TEST(HashCacheTest, OversizedFileLoadsNothing) {
  TempDir dir;
  const std::wstring path = join_path(dir.path(), L"hashcache.txt");
  test::write_bytes(path, kDigestA + " 1 2 a\n");
  // Sparse growth to one byte past 64 MiB costs no disk space.
  std::filesystem::resize_file(std::filesystem::path(path), 67108865);
  HashCache cache;
  cache.load(path);
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace zrk
