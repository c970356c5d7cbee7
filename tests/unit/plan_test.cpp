#include <gtest/gtest.h>

#include <vector>

#include "engine_fixture.h"

namespace zrk {
namespace {

using test::make_content;
using test::manifest_file;

class PlanTest : public test::EngineTest {
 protected:
  // Installs content at the entry's path.
  void install(const ManifestFile& file, const std::string& content) {
    test::write_bytes(game(file.path), content);
  }
  // Records the file as it is now on disk, with the given digest.
  void cache(const ManifestFile& file, const std::string& digest) {
    std::uint64_t size = 0;
    std::uint64_t time = 0;
    ASSERT_TRUE(file_info(game(file.path), size, time));
    hash_cache().put(file.path, digest, size, time);
    ASSERT_TRUE(hash_cache().save());
  }
  std::wstring cache_path() { return join_path(layout().state_dir, L"hashcache.txt"); }
};

TEST_F(PlanTest, EmptyManifestTouchesNothing) {
  ui.total = 77;
  std::vector<std::size_t> needed;
  EXPECT_TRUE(engine().plan(Manifest(), needed));
  EXPECT_TRUE(needed.empty());
  EXPECT_EQ(ui.total.load(), 77u);
  EXPECT_TRUE(ui.statuses().empty());
  EXPECT_FALSE(logged("checking"));
}

TEST_F(PlanTest, FullyCachedInstallIsNotRead) {
  Manifest m;
  for (unsigned i = 0; i < 3; ++i) {
    m.files.push_back(
        manifest_file("data/f" + std::to_string(i) + ".bin", make_content(1000 + i, i)));
    // Same size, other bytes: any hash pass would list the file.
    install(m.files.back(), make_content(1000 + i, 100 + i));
    cache(m.files.back(), m.files.back().sha256.str());
  }
  std::filesystem::remove(std::filesystem::path(cache_path()));
  ui.total = 5;

  std::vector<std::size_t> needed;
  EXPECT_TRUE(engine().plan(m, needed));
  EXPECT_TRUE(needed.empty());
  EXPECT_EQ(ui.total.load(), 5u);
  EXPECT_EQ(ui.phase.load(), ProgressPhase::None);
  EXPECT_TRUE(ui.statuses().empty());
  EXPECT_FALSE(test::exists(cache_path())) << "an unchanged check must not save the cache";
}

TEST_F(PlanTest, EachKindOfDifferenceAndTheOutputOrder) {
  const std::string good = make_content(3000, 1);
  Manifest m;
  // 0: up to date, uncached: hashed, not listed.
  m.files.push_back(manifest_file("ok.bin", good));
  install(m.files[0], good);
  // 1: same size, wrong bytes, uncached: hashed and listed.
  m.files.push_back(manifest_file("damaged.bin", make_content(3000, 2)));
  install(m.files[1], make_content(3000, 3));
  // 2: missing.
  m.files.push_back(manifest_file("missing/x.bin", good));
  // 3: wrong size.
  m.files.push_back(manifest_file("short.bin", good));
  install(m.files[3], good.substr(0, 10));
  // 4: a folder where the file should be.
  m.files.push_back(manifest_file("folder.bin", good));
  std::filesystem::create_directories(std::filesystem::path(game("folder.bin")));
  // 5: right bytes, but the cache (matching size and time) holds another
  // digest: listed without reading, since reading would find it fine.
  m.files.push_back(manifest_file("stale.bin", good));
  install(m.files[5], good);
  cache(m.files[5], std::string(64, 'e'));
  // 6: damaged copy of content shared with entry 0.
  m.files.push_back(manifest_file("copy_of_ok.bin", good));
  install(m.files[6], make_content(3000, 4));

  std::vector<std::size_t> needed;
  ASSERT_TRUE(engine().plan(m, needed));
  EXPECT_EQ(needed, (std::vector<std::size_t>{2, 3, 4, 5, 1, 6}));
  EXPECT_EQ(ui.total.load(), 9000u);
  EXPECT_EQ(ui.done.load(), 9000u);
  EXPECT_EQ(ui.phase.load(), ProgressPhase::None);
  ASSERT_EQ(ui.statuses().size(), 1u);
  EXPECT_EQ(ui.statuses()[0].headline, L"Checking installed files...");
  EXPECT_EQ(ui.statuses()[0].detail, L"");
  EXPECT_TRUE(logged("checking 3 installed files (9000 bytes)"));

  // The hashed files are cached, right or wrong, and the cache was saved.
  HashCache saved;
  saved.load(cache_path());
  std::string digest;
  std::uint64_t size = 0, time = 0;
  ASSERT_TRUE(file_info(game("ok.bin"), size, time));
  EXPECT_TRUE(saved.lookup("ok.bin", size, time, digest));
  EXPECT_EQ(digest, m.files[0].sha256);
  ASSERT_TRUE(file_info(game("damaged.bin"), size, time));
  EXPECT_TRUE(saved.lookup("damaged.bin", size, time, digest));
  EXPECT_EQ(digest, sha256_hex(make_content(3000, 3)));
}

TEST_F(PlanTest, RepairHashesEveryFileOfTheRightSize) {
  options.repair = true;
  const std::string a = make_content(5000, 1);
  const std::string b = make_content(7000, 2);
  Manifest m;
  m.files.push_back(manifest_file("a.bin", a));
  m.files.push_back(manifest_file("b.bin", b));
  m.files.push_back(manifest_file("c.bin", b));
  install(m.files[0], a);
  install(m.files[1], make_content(7000, 3));  // damaged, but the cache vouches for it
  install(m.files[2], b.substr(1));            // wrong size: listed unread
  cache(m.files[0], m.files[0].sha256.str());
  cache(m.files[1], m.files[1].sha256.str());

  std::vector<std::size_t> needed;
  ASSERT_TRUE(engine().plan(m, needed));
  EXPECT_EQ(needed, (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(ui.total.load(), 12000u);
  EXPECT_EQ(ui.done.load(), 12000u);
}

TEST_F(PlanTest, CancelDuringALargeFileKeepsWhatWasLearnt) {
  const std::string small = make_content(1000, 1);
  const std::string large = make_content(48u << 20, 2);
  // Cancel as soon as the large file's first block has been counted, from
  // the check's own hook: on one thread, as the order of the files counts here.
  settings.test_check_threads = 1;
  std::uint64_t cancelled_at = 0;
  settings.test_on_check_block = [&](std::uint64_t) {
    const std::uint64_t counted = ui.done.load();
    if (counted > small.size() && cancelled_at == 0) {
      cancelled_at = counted;
      ui.cancel = true;
    }
  };
  Manifest m;
  m.files.push_back(manifest_file("small.bin", small));
  m.files.push_back(manifest_file("large.bin", large));
  m.files.push_back(manifest_file("after.bin", small));
  install(m.files[0], small);
  install(m.files[1], large);
  install(m.files[2], small);
  std::vector<std::size_t> needed;
  EXPECT_FALSE(engine().plan(m, needed));

  // Stopped at that block: nothing more was counted.
  EXPECT_GT(cancelled_at, small.size());
  EXPECT_LE(cancelled_at, small.size() + (4u << 20));
  EXPECT_EQ(ui.done.load(), cancelled_at);
  HashCache saved;
  saved.load(cache_path());
  EXPECT_EQ(saved.size(), 1u);
  std::string digest;
  std::uint64_t size = 0, time = 0;
  ASSERT_TRUE(file_info(game("small.bin"), size, time));
  EXPECT_TRUE(saved.lookup("small.bin", size, time, digest));
}

}  // namespace
}  // namespace zrk
