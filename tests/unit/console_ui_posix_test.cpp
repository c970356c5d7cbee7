#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "ui/console_ui_posix.h"

namespace zrk {
namespace {

UiOptions quiet_options(bool unattended) {
  UiOptions options;
  options.hidden = true;  // no progress line in the test's output
  options.unattended = unattended;
  return options;
}

// The watcher thread acts on the signal asynchronously: give it time.
bool cancel_within(const Ui& ui, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ui.cancel.load()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ui.cancel.load();
}

TEST(ConsoleUi, CtrlCCancelsOnlyWhileAllowed) {
  ConsoleUi ui(quiet_options(false));
  raise(SIGINT);  // not allowed yet: ignored, and the process lives on
  EXPECT_FALSE(cancel_within(ui, std::chrono::milliseconds(300)));
  ui.set_cancellable(true);
  raise(SIGINT);
  EXPECT_TRUE(cancel_within(ui, std::chrono::milliseconds(3000)));
  ui.set_cancellable(false);
  raise(SIGINT);  // a later Ctrl+C changes nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(ui.cancel.load());
}

TEST(ConsoleUi, RestoresTheSignalDispositionWhenDestroyed) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  {
    ConsoleUi ui(quiet_options(false));
    struct sigaction during {};
    sigaction(SIGINT, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
  }
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// Runs body with stdin replaced by /dev/null, i.e. without a terminal.
template <typename Body>
void without_terminal(Body body) {
  const int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  const int null_fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(null_fd, 0);
  dup2(null_fd, STDIN_FILENO);
  close(null_fd);
  body();
  dup2(saved, STDIN_FILENO);
  close(saved);
}

TEST(ConsoleUi, AnswersWithoutATerminal) {
  struct Case {
    bool unattended;
    std::uint32_t flags;
    std::int32_t answer;
  };
  const Case cases[] = {
      {false, kMbYesNo | kMbIconQuestion, kIdCancel},  // nobody to ask
      {false, kMbOk | kMbIconError, kIdCancel},
      {true, kMbYesNo | kMbIconQuestion, kIdYes},  // unattended: the table
      {true, kMbRetryCancel | kMbIconWarning, kIdCancel},
      {true, kMbOkCancel | kMbIconWarning, kIdOk},
  };
  without_terminal([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "unattended " << c.unattended << " flags 0x" << std::hex << c.flags);
      ConsoleUi ui(quiet_options(c.unattended));
      EXPECT_EQ(ui.ask(L"question", c.flags), c.answer);
    }
  });
}

// Puts fd onto target for the lifetime of the object, then restores it.
class Redirect {
 public:
  Redirect(int fd, int target) : target_(target), saved_(dup(target)) { dup2(fd, target); }
  ~Redirect() {
    dup2(saved_, target_);
    close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int target_;
  int saved_;
};

// A question goes to the terminal when stdin is one and stderr shows on one:
// here a pseudo-terminal whose other side types the answer. With stderr (and
// stdout) elsewhere nobody would see it: Cancel without reading.
TEST(ConsoleUi, AsksOnTheTerminal) {
  struct Case {
    const char* name;
    bool stderr_on_terminal;
    std::int32_t answer;
  };
  const Case cases[] = {{"stderr on the terminal", true, kIdRetry},
                        {"nothing shows on the terminal", false, kIdCancel}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const int null_fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(null_fd, 0);
    const char typed[] = "maybe\nr\n";
    ASSERT_EQ(write(master, typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
    std::int32_t answer = 0;
    {
      const Redirect in(slave, STDIN_FILENO);
      const Redirect out(null_fd, STDOUT_FILENO);
      const Redirect err(c.stderr_on_terminal ? slave : null_fd, STDERR_FILENO);
      std::cin.clear();
      ConsoleUi ui(quiet_options(false));
      answer = ui.ask(L"The disk is full.", kMbRetryCancel | kMbIconWarning);
    }
    EXPECT_EQ(answer, c.answer);
    close(null_fd);
    close(slave);
    close(master);
  }
}

}  // namespace
}  // namespace zrk
