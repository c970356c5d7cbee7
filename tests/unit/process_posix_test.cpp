#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/clock.h"
#include "support/process.h"
#include "support/text.h"

namespace zrk {
namespace {

class ProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrk_process_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Starts sh with a script; waits for it and reaps it.
  void run_script(const std::string& script, const std::vector<std::wstring>& extra) {
    std::vector<std::wstring> args = {L"-c", from_utf8(script), L"sh"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::uint32_t pid = 0;
    std::uint32_t error = 0;
    ASSERT_TRUE(start_process(L"/bin/sh", args, from_utf8(dir_), pid, error)) << error;
    ASSERT_NE(pid, 0u);
    wait_for_process_exit(pid, 10000);
    int status = 0;
    ASSERT_EQ(waitpid(static_cast<pid_t>(pid), &status, 0), static_cast<pid_t>(pid));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  std::string dir_;
};

TEST_F(ProcessTest, ArgumentsArriveWholeInOrderInTheWorkingFolder) {
  run_script("pwd > out; for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> out; done",
             {L"two words", L"", L"-x", L"\"q\""});
  EXPECT_EQ(read("out"), dir_ + "\n[two words]\n[]\n[-x]\n[\"q\"]\n");
}

TEST_F(ProcessTest, ChildHasItsOwnSessionAndOnlyTheStandardStreams) {
  // Descriptors the launcher holds without close-on-exec, a low and a high
  // one, must not leak.
  const int leaked = dup(0);
  ASSERT_GE(leaked, 3);
  ASSERT_EQ(dup2(0, 100), 100);
  // The shell looks at its own table with builtins only: a pipeline or a
  // redirection would open descriptors of its own while it looks.
  run_script(
      "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/2 | tr '\\n' ' '); echo \"$s\" > streams; "
      "open=''; for fd in \"$@\"; do [ -e /proc/$$/fd/$fd ] && open=\"$open$fd \"; done; "
      "echo \"open: $open\" > fds; "
      "test \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" && echo own > session",
      {std::to_wstring(leaked), L"100"});
  close(leaked);
  close(100);
  EXPECT_EQ(read("fds"), "open: \n");
  EXPECT_EQ(read("session"), "own\n");
  EXPECT_EQ(read("streams"), "/dev/null /dev/null \n");
}

TEST_F(ProcessTest, MissingProgramFailsWithFileNotFound) {
  std::uint32_t pid = 7;
  std::uint32_t error = 0;
  EXPECT_FALSE(start_process(from_utf8(dir_ + "/nothing"), {}, from_utf8(dir_), pid, error));
  EXPECT_EQ(error, 2u);
  EXPECT_EQ(pid, 0u);
}

TEST_F(ProcessTest, WaitReturnsWhenTheProcessEndsNotAtTheTimeout) {
  std::uint32_t pid = 0;
  std::uint32_t error = 0;
  ASSERT_TRUE(start_process(L"/bin/sleep", {L"0.3"}, from_utf8(dir_), pid, error));
  const std::uint32_t start = tick_ms();
  wait_for_process_exit(pid, 20000);
  const std::uint32_t elapsed = tick_ms() - start;
  // It had ended when the wait returned, and the wait did not run out.
  int status = 0;
  EXPECT_EQ(waitpid(static_cast<pid_t>(pid), &status, WNOHANG), static_cast<pid_t>(pid));
  EXPECT_LT(elapsed, 20000u);

  // Gone (and reaped): no wait at all.
  const std::uint32_t again = tick_ms();
  wait_for_process_exit(pid, 20000);
  EXPECT_LT(tick_ms() - again, 1000u);
}

TEST_F(ProcessTest, WaitGivesUpAtTheTimeout) {
  std::uint32_t pid = 0;
  std::uint32_t error = 0;
  ASSERT_TRUE(start_process(L"/bin/sleep", {L"600"}, from_utf8(dir_), pid, error));
  const std::uint32_t start = tick_ms();
  wait_for_process_exit(pid, 300);
  const std::uint32_t elapsed = tick_ms() - start;
  EXPECT_GE(elapsed, 290u);
  // It gave up: the process still runs.
  int status = 0;
  EXPECT_EQ(waitpid(static_cast<pid_t>(pid), &status, WNOHANG), 0);
  kill(static_cast<pid_t>(pid), SIGKILL);
  waitpid(static_cast<pid_t>(pid), &status, 0);
}

TEST(ProcessSelf, OwnPathAndExecutableBit) {
  const std::wstring self = current_executable_path();
  EXPECT_EQ(to_utf8(self).rfind("zrk_unit_tests"), to_utf8(self).size() - 14);
  EXPECT_EQ(current_process_id(), static_cast<std::uint32_t>(getpid()));

  char path[] = "/tmp/zrk_exec_test_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(chmod(path, 0640), 0);
  make_executable(from_utf8(path));
  struct stat info;
  ASSERT_EQ(stat(path, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0750u);
  unlink(path);
}

TEST(CommandLine, QuotesEachPieceAndJoinsWithSpaces) {
  EXPECT_EQ(command_line(L"/opt/my game/run", {L"-a", L"two words", L""}),
            L"\"/opt/my game/run\" -a \"two words\" \"\"");
  EXPECT_EQ(command_line(L"prog", {}), L"prog");
}

}  // namespace
}  // namespace zrk
