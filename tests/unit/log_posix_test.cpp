#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "scratch_dir.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/text.h"

namespace zrk {
namespace {

// Captures what the process writes to stderr while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    file_ = dir_.file(L"stderr.txt");
    const int fd = open(to_utf8(file_).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string finish() {
    restore();
    std::string out;
    EXPECT_TRUE(read_file(file_, out, 1 << 20));
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  test::ScratchDir dir_;
  std::wstring file_;
  int saved_ = -1;
};

TEST(LogPosix, StderrStandsInForTheDebuggerOnlyWhenAsked) {
  log_close();
  struct Case {
    const char* value;  // nullptr: unset
    bool shown;
  } cases[] = {{nullptr, false}, {"0", false}, {"yes", false}, {"1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv("ZRK_LOG_STDERR", c.value, 1);
    } else {
      unsetenv("ZRK_LOG_STDERR");
    }
    StderrCapture capture;
    log_write("to the debugger %d", 42);
    const std::string seen = capture.finish();
    EXPECT_EQ(seen.find("] to the debugger 42\r\n") != std::string::npos, c.shown) << seen;
  }
  unsetenv("ZRK_LOG_STDERR");
}

TEST(LogPosix, ThreadIdIsTheKernelThreadId) {
  log_close();
  test::ScratchDir dir;
  const std::wstring path = dir.file(L"launcher.log");
  log_open(path);
  log_write("who");
  log_close();
  std::string text;
  ASSERT_TRUE(read_file(path, text, 4096));
  char expected[32];
  snprintf(expected, sizeof expected, "[%5d] who\r\n", static_cast<int>(gettid()));
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

}  // namespace
}  // namespace zrk
