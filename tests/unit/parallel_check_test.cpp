#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <vector>

#include "engine_fixture.h"
#include "support/process.h"
#include "update/parallel_check.h"
#if !defined(_WIN32)
#include "support/fault_injection.h"
#endif

namespace zrk {
namespace {

using test::make_content;
using test::manifest_file;

// The lines of a text, sorted: the hash cache file has no defined order.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The log lines from the check's "checking" line on, without their time stamps.
std::vector<std::string> check_log_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool started = false;
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find("checking ");
    if (at != std::string::npos) started = true;
    const std::size_t cannot = line.find("cannot read ");
    if (started && (at != std::string::npos || cannot != std::string::npos)) {
      lines.push_back(line.substr(std::min(at, cannot)));
    }
  }
  return lines;
}

class ParallelCheckTest : public test::EngineTest {
 protected:
  void TearDown() override {
#if !defined(_WIN32)
    fault::clear();
#endif
    test::EngineTest::TearDown();
  }
  void install(const ManifestFile& file, const std::string& content) {
    test::write_bytes(game(file.path), content);
  }
  void cache(const ManifestFile& file, const std::string& digest) {
    std::uint64_t size = 0;
    std::uint64_t time = 0;
    ASSERT_TRUE(file_info(game(file.path), size, time));
    hash_cache().put(file.path, digest, size, time);
  }
  std::wstring cache_path() { return layout().state_file(L"hashcache.txt"); }

  struct Outcome {
    bool finished = false;
    std::vector<std::size_t> needed;
    std::uint64_t done = 0;
    std::vector<std::string> cache_lines;
    std::vector<std::string> log_lines;
  };
  // One check over the folder as it is, from the hash cache file as it is.
  Outcome check(const Manifest& m, unsigned threads) {
    settings.test_check_threads = threads;
    make_updater();
    ui.done = 0;
    Outcome out;
    out.finished = engine().plan(m, out.needed);
    out.done = ui.done.load();
    out.cache_lines = sorted_lines(test::read_bytes(cache_path()));
    out.log_lines = check_log_lines(log_text());
    return out;
  }
};

// A tree with every kind of file the hash pass meets, large ones over several
// blocks among them, checked on one thread and on several from the same
// starting cache: the results must not tell the two apart.
TEST_F(ParallelCheckTest, SeveralThreadsFindWhatOneThreadFinds) {
  Manifest m;
  auto add = [&](const std::string& path, std::size_t size, unsigned seed) -> ManifestFile& {
    m.files.push_back(manifest_file(path, make_content(size, seed)));
    return m.files.back();
  };
  for (unsigned i = 0; i < 40; ++i) {
    const std::string folder = "d" + std::to_string(i % 5) + "/";
    const std::size_t size = i % 7 == 1 ? (9u << 20) + i : 1000 + 731 * i;
    ManifestFile& file = add(folder + "f" + std::to_string(i) + ".bin", size, i);
    switch (i % 6) {
      case 0:  // up to date and cached: not read
        install(file, make_content(size, i));
        cache(file, file.sha256.str());
        break;
      case 1:  // up to date, uncached
        install(file, make_content(size, i));
        break;
      case 2:  // damaged, uncached
        install(file, make_content(size, 1000 + i));
        break;
      case 3:  // missing
        break;
      case 4: {  // stale: cached, then changed in place (same size, later time)
        install(file, make_content(size, i));
        cache(file, file.sha256.str());
        install(file, make_content(size, 2000 + i));
        const std::filesystem::path p(game(file.path));
        std::filesystem::last_write_time(
            p, std::filesystem::last_write_time(p) + std::chrono::seconds(3));
        break;
      }
      case 5:  // cached with another size and time: hashed again, up to date
        install(file, make_content(size, i));
        hash_cache().put(file.path, std::string(64, 'a'), size + 1, 7);
        break;
    }
  }
#if !defined(_WIN32)
  // Two files that exist with the right size but cannot be opened.
  for (const char* name : {"locked/a.bin", "locked/b.bin"}) {
    ManifestFile& file = add(name, 5000, 77);
    install(file, make_content(5000, 77));
  }
  fault::inject(fault::Op::open, EACCES, -1, "locked");
#endif
  ASSERT_TRUE(hash_cache().save());
  const std::string start_cache = test::read_bytes(cache_path());

  const Outcome one = check(m, 1);
  ASSERT_TRUE(one.finished);
  test::write_bytes(cache_path(), start_cache);
  const Outcome many = check(m, 8);
  ASSERT_TRUE(many.finished);

  EXPECT_EQ(many.needed, one.needed);
  EXPECT_EQ(many.done, one.done);
  EXPECT_EQ(many.cache_lines, one.cache_lines);
  EXPECT_EQ(many.log_lines, one.log_lines);
  // And what one thread finds is the check's answer: damaged, missing and
  // stale files, then the unreadable ones, in manifest order within each pass.
  std::vector<std::size_t> expected_attribute;
  std::vector<std::size_t> expected_hashed;
  for (std::size_t i = 0; i < 40; ++i) {
    if (i % 6 == 3) expected_attribute.push_back(i);
    if (i % 6 == 2 || i % 6 == 4) expected_hashed.push_back(i);
  }
#if !defined(_WIN32)
  expected_hashed.push_back(40);
  expected_hashed.push_back(41);
  ASSERT_EQ(one.log_lines.size(), 3u);
  EXPECT_EQ(one.log_lines[1].rfind("cannot read locked/a.bin: ", 0), 0u) << one.log_lines[1];
  EXPECT_EQ(one.log_lines[2].rfind("cannot read locked/b.bin: ", 0), 0u) << one.log_lines[2];
#endif
  std::vector<std::size_t> expected = expected_attribute;
  expected.insert(expected.end(), expected_hashed.begin(), expected_hashed.end());
  EXPECT_EQ(one.needed, expected);
}

// The pool's reaction to a stop, driven from the progress hook: files are
// told apart by their sizes, and the thread that reaches the large file is
// held in its first block until the other thread has finished three small
// files and the stop is set during the fourth.
TEST_F(ParallelCheckTest, AStopKeepsTheFilesFinishedBeforeItAndStartsNoOther) {
  constexpr std::uint64_t kLarge = 3 * kHashFileBlock;
  Manifest m;
  const std::vector<std::uint64_t> sizes = {1000, kLarge, 1001, 1002, 1003, 1004, 1005};
  std::vector<std::size_t> to_hash;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string content =
        make_content(static_cast<std::size_t>(sizes[i]), static_cast<unsigned>(10 + i));
    m.files.push_back(manifest_file("f" + std::to_string(i) + ".bin", content));
    test::write_bytes(game(m.files.back().path), content);
    to_hash.push_back(i);
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  std::vector<std::uint64_t> counted;
  const HashProgress progress = [&](std::uint64_t block) {
    std::unique_lock<std::mutex> lock(mutex);
    counted.push_back(block);
    if (block == 1003) {  // the fourth small file: the stop arrives
      stop = true;
      changed.notify_all();
    }
    if (block == kHashFileBlock) {
      // Held here until the stop; the timeout only ends a broken test.
      EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return stop; }));
    }
    return !stop;
  };
  const auto stopped = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return stop;
  };

  HashCache cache;
  std::vector<std::size_t> needed;
  const bool finished = hash_pass(HashPassInput{m.files, to_hash, layout().install_dir, 2}, cache,
                                  progress, stopped, needed);
  EXPECT_FALSE(finished);
  // The files cut short by the stop are not reported as unreadable.
  EXPECT_FALSE(logged("cannot read"));

  // Each thread stopped within the block it was in: the large file's first
  // block and the fourth small file's; nothing after them was read.
  std::sort(counted.begin(), counted.end());
  EXPECT_EQ(counted, (std::vector<std::uint64_t>{1000, 1001, 1002, 1003, kHashFileBlock}));
  // The three small files finished before the stop keep their entries; the
  // two being hashed at the stop do not.
  EXPECT_EQ(cache.size(), 3u);
  for (std::size_t i : {0u, 2u, 3u}) {
    std::uint64_t size = 0, time = 0;
    ASSERT_TRUE(file_info(game(m.files[i].path), size, time));
    std::string digest;
    EXPECT_TRUE(cache.lookup(m.files[i].path, size, time, digest)) << m.files[i].path;
    EXPECT_EQ(digest, m.files[i].sha256);
  }
}

TEST(CheckThreadCount, OnePerFileUpToTheProcessorsAndSixteen) {
  EXPECT_EQ(check_thread_count(0), 1u);
  EXPECT_EQ(check_thread_count(1), 1u);
  const unsigned all = check_thread_count(1000);
  EXPECT_GE(all, 1u);
  EXPECT_LE(all, 16u);
  EXPECT_EQ(all, std::min(usable_processor_count(), 16u));
  EXPECT_EQ(check_thread_count(2), std::min(all, 2u));
}

}  // namespace
}  // namespace zrk
