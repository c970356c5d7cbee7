// Kills a process that updates an install folder (download, install, record)
// at random moments, again and again, and checks that the next complete run
// leaves the folder exactly as the manifest says, reuses what was staged and
// never touches the player's own files.
//
// The updating process is this test binary run again with a hidden filter
// (CrashSafetyChild.Run) and the folder in ZRK_CRASH_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "test_server.h"

extern char** environ;

namespace zrk {
namespace {

namespace fs = std::filesystem;
using test::make_content;
using Clock = std::chrono::steady_clock;

// The manifest travels to the child as lines "F <size> <sha256> <path>" and
// "R <path>".
void write_plan(const fs::path& file, const Manifest& m) {
  std::ofstream out(file, std::ios::binary);
  for (const ManifestFile& f : m.files)
    out << "F " << f.size << " " << f.sha256.view() << " " << f.path << "\n";
  for (const ManifestFile& r : m.remove) out << "R " << r.path << "\n";
}

Manifest read_plan(const fs::path& file) {
  Manifest m;
  m.version = "2.0";
  m.serial = 2;
  m.channel = "live";
  std::ifstream in(file, std::ios::binary);
  std::string kind;
  while (in >> kind) {
    if (kind == "F") {
      ManifestFile f;
      std::string digest;
      in >> f.size >> digest;
      f.sha256 = digest;
      in.ignore(1);
      std::getline(in, f.path);
      m.files.push_back(f);
    } else {
      ManifestFile r;
      in.ignore(1);
      std::getline(in, r.path);
      m.remove.push_back(r);
    }
  }
  return m;
}

TEST(CrashSafetyChild, Run) {
  const char* dir = std::getenv("ZRK_CRASH_DIR");
  const char* base_url = std::getenv("ZRK_CRASH_BASE_URL");
  if (dir == nullptr || base_url == nullptr) GTEST_SKIP() << "only run as a child";
  const Manifest m = read_plan(fs::path(dir) / "plan.txt");
  LaunchOptions options;
  options.unattended = true;
  test::FakeUi ui(true);
  const InstallLayout layout = InstallLayout::under(from_utf8(std::string(dir) + "/game"));
  StateStore state;
  HashCache hash_cache;
  HttpSession http;
  UpdateEngine u(ui, layout, from_utf8(base_url), http, state, hash_cache, EngineSettings());
  if (!layout.create_staging()) std::_Exit(16);
  log_open(layout.state_file(L"launcher.log"));
  state.load(layout.state_file(L"state.txt"));
  hash_cache.load(layout.state_file(L"hashcache.txt"));
  std::string error;
  if (!http.open(L"ZRKLauncher/1.0.0", error)) std::_Exit(10);

  std::vector<std::size_t> needed;
  if (!u.plan(m, needed)) std::_Exit(11);
  std::uint64_t download_bytes = 0;
  std::vector<BlobJob> jobs = build_download_list(m, needed, download_bytes);
  if (std::getenv("ZRK_CRASH_KILL_AFTER_HALF") != nullptr) {
    // A kill at a known point, whatever the scheduler does with the random
    // ones: half the blobs staged (the largest first), then gone.
    jobs.resize(jobs.size() / 2);
    if (!u.download_all(jobs, error)) std::_Exit(12);
    raise(SIGKILL);
  }
  if (!u.download_all(jobs, error)) std::_Exit(12);
  if (!u.install_update(m, needed, error)) std::_Exit(13);
  if (!u.record_installed(m, "{\"serial\": 2}", "signature", error)) std::_Exit(14);
  if (!hash_cache.save()) std::_Exit(15);
  log_close();
  std::_Exit(0);
}

struct Snapshot {
  std::map<std::string, std::string> files;  // relative path -> content
  std::map<std::string, fs::file_time_type> times;
};

Snapshot snapshot(const fs::path& root, bool skip_state) {
  Snapshot s;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    if (skip_state && rel == ".zrk_patch") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    s.files[rel] = test::read_bytes(it->path().wstring());
    s.times[rel] = it->last_write_time();
  }
  return s;
}

// Starts the child; its stderr (where it copies its log lines) is appended
// to log_file.
pid_t start_child(const fs::path& dir, const std::wstring& base_url, const fs::path& log_file,
                  bool kill_after_half = false) {
  static const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string env_dir = "ZRK_CRASH_DIR=" + dir.string();
  const std::string env_url = "ZRK_CRASH_BASE_URL=" + to_utf8(base_url);
  std::string filter = "--gtest_filter=CrashSafetyChild.Run";
  std::string program = self;
  char* argv[] = {program.data(), filter.data(), nullptr};
  char stderr_env[] = "ZRK_LOG_STDERR=1";
  char kill_env[] = "ZRK_CRASH_KILL_AFTER_HALF=1";
  char* envp[] = {const_cast<char*>(env_dir.c_str()), const_cast<char*>(env_url.c_str()),
                  stderr_env, kill_after_half ? kill_env : nullptr, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

class CrashSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override { ZRK_REQUIRE_TEST_SERVER(server); }
  test::TestServer* server = nullptr;
};

// How long the kill loop runs: ZRK_CRASH_SAFETY_SECONDS, 20 when unset. The
// quick local run shortens it; CI keeps the full loop.
int kill_loop_seconds() {
  const char* text = std::getenv("ZRK_CRASH_SAFETY_SECONDS");
  if (text == nullptr || *text == '\0') return 20;
  const int seconds = std::atoi(text);
  return seconds > 0 ? seconds : 20;
}

TEST_F(CrashSafetyTest, KilledUpdatesEndExactlyAsTheManifestSays) {
  test::TempDir temp;
  const fs::path dir(temp.path());
  const fs::path game = dir / "game";

  // The new release: four large blobs, many small files, some sharing content.
  Manifest m;
  std::map<std::string, std::string> wanted;
  auto add = [&](const std::string& path, const std::string& content) {
    m.files.push_back(test::manifest_file(path, content));
    wanted[path] = content;
    server->put_blob(content);
  };
  for (unsigned i = 0; i < 4; ++i)
    add("paks/big" + std::to_string(i) + ".pak", make_content(6u << 20, i));
  const std::string shared = make_content(150000, 99);
  for (unsigned i = 0; i < 120; ++i) {
    const std::string path = "data/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
    add(path, i % 10 == 0 ? shared : make_content(1000 + 97 * i, 1000 + i));
  }
  m.remove.push_back(test::removal("old/obsolete.bin"));
  m.remove.push_back(test::removal("old/never_there.bin"));
  write_plan(dir / "plan.txt", m);

  // The old release, and the player's own files.
  auto install_old = [&]() {
    fs::remove_all(game);
    // Half the old files differ in size, a quarter only in content, so the
    // check after a crash must rely on digests, not on sizes alone.
    for (std::size_t i = 0; i < m.files.size(); i += 2) {
      const std::string old_content =
          i % 4 == 0 ? make_content(m.files[i].size, 5000 + static_cast<unsigned>(i))
                     : "old " + m.files[i].path;
      test::write_bytes((game / m.files[i].path).wstring(), old_content);
    }
    test::write_bytes((game / "old/obsolete.bin").wstring(), "obsolete");
    test::write_bytes((game / "Saved/settings.ini").wstring(), "[video]\nfullscreen=1\n");
    test::write_bytes((game / "Saved/slot1.sav").wstring(), make_content(70000, 5));
  };

  // One uninterrupted run gives the time scale for the kills.
  install_old();
  const fs::path log_file = dir / "children.log";
  auto start = Clock::now();
  pid_t pid = start_child(dir, server->base_url(), log_file);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  const auto full_run = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);

  std::mt19937 random(12345);
  const auto deadline = Clock::now() + std::chrono::seconds(kill_loop_seconds());
  int episodes = 0;
  int kills = 0;
  while (Clock::now() < deadline || episodes == 0) {
    install_old();
    fs::remove_all(game / ".zrk_patch");
    const Snapshot saved = snapshot(game / "Saved", false);
    // Each run has less left to do, so the kill window shrinks run by run.
    long long window = full_run.count();
    for (int run = 0;; ++run, window = window * 2 / 3) {
      std::uniform_int_distribution<long long> when(0, window);
      // The first run of all kills itself once half the blobs are staged, so
      // that at least one later run has staged work to pick up.
      const bool known_kill = episodes == 0 && run == 0;
      pid = start_child(dir, server->base_url(), log_file, known_kill);
      ASSERT_GT(pid, 0);
      // After a few kills let the run finish, so each episode ends.
      if (run < 8 && !known_kill) {
        std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
        kill(pid, SIGKILL);
      }
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (WIFSIGNALED(status)) {
        ++kills;
        continue;
      }
      ASSERT_TRUE(WIFEXITED(status)) << status;
      ASSERT_EQ(WEXITSTATUS(status), 0) << "episode " << episodes << " run " << run;
      break;
    }
    ++episodes;

    SCOPED_TRACE("episode " + std::to_string(episodes));
    const Snapshot after = snapshot(game, true);
    std::map<std::string, std::string> expected = wanted;
    for (const auto& [path, content] : saved.files) expected["Saved/" + path] = content;
    // No release is recorded as installed, so nothing says the launcher put
    // the removed file there: it stays.
    expected["old/obsolete.bin"] = "obsolete";
    ASSERT_EQ(after.files.size(), expected.size());
    for (const auto& [path, content] : expected) {
      auto it = after.files.find(path);
      ASSERT_NE(it, after.files.end()) << path;
      ASSERT_TRUE(it->second == content) << path;
    }
    for (const auto& [path, time] : saved.times) {
      EXPECT_TRUE(after.times.at("Saved/" + path) == time) << "Saved/" << path << " was touched";
    }
    StateStore state;
    state.load((game / ".zrk_patch/state.txt").wstring());
    EXPECT_EQ(state.get("complete", "?"), "1");
  }

  // Work done before a kill was picked up again by a later run.
  const std::string log = test::read_bytes(log_file.wstring());
  const bool reused =
      log.find("resuming ") != std::string::npos || log.find("already staged") != std::string::npos;
  EXPECT_TRUE(reused) << "no run reused staged content in " << kills << " kills";
  RecordProperty("episodes", episodes);
  RecordProperty("kills", kills);
  std::printf("crash safety: %d episodes, %d kills, full run %lld us\n", episodes, kills,
              static_cast<long long>(full_run.count()));
}

}  // namespace
}  // namespace zrk
