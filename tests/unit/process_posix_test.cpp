#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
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

// The hand-over in place: the child of this test replaces itself with a shell
// that reports what it found; the parent compares.
TEST_F(ProcessTest, HandOverReplacesTheImageInPlaceKeepingOnlyTheStandardStreams) {
  const std::string script =
      "echo $$ > pid; pwd > folder; "
      "[ -e /proc/$$/fd/$1 ] && echo open > fds || echo closed > fds; "
      "readlink /proc/$$/fd/0 > stdin; "
      "grep '^SigBlk:' /proc/$$/status | tr -d ' \\t' > mask";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // What the launcher holds at that point: a descriptor without
    // close-on-exec (the lock, the log) and a blocked signal.
    const int held = dup(0);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    const std::string before_path = dir_ + "/before";
    std::uint32_t pid = 0;
    std::uint32_t error = 0;
    const bool handed_over = hand_over_process(
        L"/bin/sh", {L"-c", from_utf8(script), L"sh", std::to_wstring(held)}, from_utf8(dir_),
        [&before_path](std::uint32_t own_pid) { std::ofstream(before_path) << own_pid << "\n"; },
        pid, error);
    _exit(handed_over ? 90 : 91);  // reached only when the exec failed
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string own_pid = std::to_string(child) + "\n";
  EXPECT_EQ(read("before"), own_pid);  // told the id the new program has, before it ran
  EXPECT_EQ(read("pid"), own_pid);     // the same process
  EXPECT_EQ(read("folder"), dir_ + "\n");
  EXPECT_EQ(read("fds"), "closed\n");
  char own_stdin[4096] = {};
  ASSERT_GT(readlink("/proc/self/fd/0", own_stdin, sizeof own_stdin - 1), 0);
  EXPECT_EQ(read("stdin"), std::string(own_stdin) + "\n");
  EXPECT_EQ(read("mask"), "SigBlk:0000000000000000\n");
}

TEST_F(ProcessTest, HandOverThatCannotStartLeavesTheRunAsItWas) {
  // Missing: refused before anything is left behind.
  bool called = false;
  const auto note = [&called](std::uint32_t) { called = true; };
  std::uint32_t pid = 7;
  std::uint32_t error = 0;
  EXPECT_FALSE(
      hand_over_process(from_utf8(dir_ + "/nothing"), {}, from_utf8(dir_), note, pid, error));
  EXPECT_EQ(error, error_code_from_errno(ENOENT));
  EXPECT_EQ(pid, 0u);
  EXPECT_FALSE(called);

  // Executable but no program the kernel runs: the exec itself fails, after
  // the record was left; the process goes on in its own folder and mask.
  const std::string bogus = dir_ + "/bogus";
  std::ofstream(bogus) << "\x7f"
                       << "ELF not really";
  ASSERT_EQ(chmod(bogus.c_str(), 0755), 0);
  char folder_before[4096] = {};
  ASSERT_NE(getcwd(folder_before, sizeof folder_before), nullptr);
  sigset_t mask_before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask_before), 0);
  EXPECT_FALSE(hand_over_process(from_utf8(bogus), {}, from_utf8(dir_), note, pid, error));
  EXPECT_EQ(error, error_code_from_errno(ENOEXEC));
  EXPECT_EQ(pid, 0u);
  EXPECT_TRUE(called);
  char folder_after[4096] = {};
  ASSERT_NE(getcwd(folder_after, sizeof folder_after), nullptr);
  EXPECT_STREQ(folder_after, folder_before);
  sigset_t mask_after;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask_after), 0);
  EXPECT_EQ(sigismember(&mask_after, SIGUSR1), sigismember(&mask_before, SIGUSR1));
}

TEST(ProcessSelf, WaitingForItselfReturnsAtOnce) {
  // A launcher that replaced itself in place is told to wait for its own id.
  const std::uint32_t start = tick_ms();
  wait_for_process_exit(current_process_id(), 60000);
  EXPECT_LT(tick_ms() - start, 30000u);
  EXPECT_TRUE(handed_over_in_place(current_process_id()));
  EXPECT_FALSE(handed_over_in_place(0));
  EXPECT_FALSE(handed_over_in_place(current_process_id() + 1));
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
