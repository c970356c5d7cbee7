#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine_fixture.h"
#include "update/running_program.h"

extern char** environ;

namespace zrk {
namespace {

using test::TempDir;

// A copy of sleep(1) started from a chosen folder, killed and reaped on
// destruction.
class Sleeper {
 public:
  explicit Sleeper(const std::wstring& exe) : exe_(exe) {
    std::filesystem::create_directories(std::filesystem::path(exe).parent_path());
    std::filesystem::copy_file("/bin/sleep", std::filesystem::path(exe),
                               std::filesystem::copy_options::overwrite_existing);
    const std::string path = to_utf8(exe);
    char arg0[] = "sleep";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    // Wait until the kernel reports the new image, not the forking parent's.
    // Up to a minute: a loaded machine may be slow to run the new image.
    for (int i = 0; i < 12000 && pid_ > 0; ++i) {
      std::error_code ec;
      auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec);
      if (!ec && target == std::filesystem::path(exe)) break;
      usleep(5000);
    }
  }
  ~Sleeper() { stop(); }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  bool running() const { return pid_ > 0; }
  const std::wstring& exe() const { return exe_; }

 private:
  std::wstring exe_;
  pid_t pid_ = -1;
};

TEST(RunningProgramTest, PrefixMembership) {
  struct Case {
    const char* name;
    const wchar_t* exe;     // relative to the temp folder
    const wchar_t* search;  // relative to the temp folder
    bool found;
  };
  const Case cases[] = {
      {"in the folder", L"Game/sleep", L"Game", true},
      {"in a sub-folder", L"Game/bin/x64/sleep", L"Game", true},
      {"folder given in other letter case", L"Game/sleep", L"gAME", true},
      {"sibling folder sharing the name's start", L"GameX/sleep", L"Game", false},
      {"parent of the folder", L"sleep", L"Game", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Sleeper sleeper(join_path(dir.path(), c.exe));
    ASSERT_TRUE(sleeper.running());
    std::wstring image;
    EXPECT_EQ(find_running_program(join_path(dir.path(), c.search), image), c.found);
    if (c.found) {
      EXPECT_EQ(image, sleeper.exe());
    }
  }
}

TEST(RunningProgramTest, RootFolderMatchesEveryProgram) {
  TempDir dir;
  Sleeper sleeper(join_path(dir.path(), L"sleep"));
  std::wstring image;
  EXPECT_TRUE(find_running_program(L"/", image));
  EXPECT_EQ(image.rfind(L"/", 0), 0u);
}

// Run in a copy of the test binary (see OwnProcessNeverMatches): its own
// executable lies in the folder searched, and it must not find itself.
TEST(RunningProgramChild, SearchOwnFolder) {
  const char* folder = std::getenv("ZRK_TEST_OWN_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "only run as a child";
  std::wstring image;
  const bool found = find_running_program(from_utf8(folder), image);
  std::_Exit(found ? 3 : 0);
}

TEST(RunningProgramTest, OwnProcessNeverMatches) {
  TempDir dir;
  const std::filesystem::path copy = std::filesystem::path(dir.path()) / "zrk_unit_tests";
  std::filesystem::copy_file("/proc/self/exe", copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  const std::string folder = "ZRK_TEST_OWN_FOLDER=" + to_utf8(dir.path());
  char filter[] = "--gtest_filter=RunningProgramChild.SearchOwnFolder";
  std::string program = copy.string();
  char* argv[] = {program.data(), filter, nullptr};
  char* envp[] = {const_cast<char*>(folder.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child found its own process";
}

class WaitForGameExitTest : public test::EngineTest {};

TEST_F(WaitForGameExitTest, AsksUntilEveryProgramIsClosed) {
  Sleeper first(game("bin/one"));
  Sleeper second(game("two"));
  ui.push_answers({Answer::retry, Answer::retry});
  // Closing the named program before answering Retry, as a player would.
  ui.on_ask = [&](const test::RecordedAsk& asked) {
    if (asked.text.find(first.exe()) != std::wstring::npos) first.stop();
    if (asked.text.find(second.exe()) != std::wstring::npos) second.stop();
  };
  EXPECT_TRUE(engine().wait_for_game_exit());
  const auto asks = ui.asks();
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_NE(asks[0].text, asks[1].text);
  for (const auto& asked : asks) {
    EXPECT_EQ(asked.style(), std::pair(Buttons::retry_cancel, Icon::warning));
    EXPECT_EQ(asked.text.rfind(L"ZRK is still running:\n", 0), 0u);
    EXPECT_NE(
        asked.text.find(L"\n\nPlease close the game, then press Retry to install the update."),
        std::wstring::npos);
  }
  EXPECT_TRUE(logged("a program from the install folder is running: " + to_utf8(first.exe())));
  EXPECT_TRUE(logged("a program from the install folder is running: " + to_utf8(second.exe())));
}

TEST_F(WaitForGameExitTest, NothingRunningAsksNothingAndCancelGivesFalse) {
  EXPECT_TRUE(engine().wait_for_game_exit());
  EXPECT_TRUE(ui.asks().empty());

  Sleeper game_process(game("ZRK"));
  ui.push_answers({Answer::cancel});
  EXPECT_FALSE(engine().wait_for_game_exit());
  EXPECT_EQ(ui.asks().size(), 1u);
}

}  // namespace
}  // namespace zrk
