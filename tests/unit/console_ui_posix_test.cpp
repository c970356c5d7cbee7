#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "scratch_dir.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/text.h"
#include "ui/console_ui_posix.h"

namespace zrk {
namespace {

UiOptions quiet_options(bool unattended) {
  UiOptions options;
  options.hidden = true;  // no progress line in the test's output
  options.unattended = unattended;
  return options;
}

// raise() runs the handler before it returns; the watcher thread acts on the
// byte it wrote later, so each check first waits for the watcher.
TEST(ConsoleUi, CtrlCCancelsOnlyWhileAllowed) {
  ConsoleUi ui(quiet_options(false));
  raise(SIGINT);  // not allowed yet: ignored, and the process lives on
  ui.wait_for_signal_watcher();
  EXPECT_FALSE(ui.cancel.load());
  ui.set_cancellable(true);
  raise(SIGINT);
  ui.wait_for_signal_watcher();
  EXPECT_TRUE(ui.cancel.load());
  ui.set_cancellable(false);
  raise(SIGINT);  // a later Ctrl+C changes nothing
  ui.wait_for_signal_watcher();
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
    Buttons buttons;
    Icon icon;
    Answer answer;
  };
  const Case cases[] = {
      {false, Buttons::yes_no, Icon::question, Answer::cancel},  // nobody to ask
      {false, Buttons::ok, Icon::error, Answer::cancel},
      {true, Buttons::yes_no, Icon::question, Answer::yes},  // unattended: the table
      {true, Buttons::retry_cancel, Icon::warning, Answer::cancel},
      {true, Buttons::ok_cancel, Icon::warning, Answer::ok},
  };
  without_terminal([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "unattended " << c.unattended << " buttons " << static_cast<int>(c.buttons));
      ConsoleUi ui(quiet_options(c.unattended));
      EXPECT_EQ(ui.ask(L"question", c.buttons, c.icon), c.answer);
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

// A pseudo-terminal: the slave side stands in for the launcher's terminal,
// the master side for the person at it.
struct PseudoTerminal {
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  // Reads what the launcher shows until `needle`; false when the side closes.
  bool read_until(const std::string& needle) {
    while (shown.find(needle) == std::string::npos) {
      char buffer[256];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return false;
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  void type(const std::string& keys) const {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  int master = -1;
  int slave = -1;
  std::string shown;
};

// A question goes to the terminal when stdin is one and stderr shows on one.
// Keys typed before the question was shown answer nothing; the first key after
// it does, without Enter; the terminal's modes are back afterwards.
TEST(ConsoleUi, AsksOnTheTerminalWithOneKeyAndDiscardsEarlierTyping) {
  PseudoTerminal terminal;
  ASSERT_GE(terminal.slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(terminal.slave, &before), 0);
  const int null_fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(null_fd, 0);
  terminal.type("c");  // typed ahead: would answer Cancel
  Answer answer = Answer::ok;
  {
    const Redirect in(terminal.slave, STDIN_FILENO);
    const Redirect out(null_fd, STDOUT_FILENO);
    const Redirect err(terminal.slave, STDERR_FILENO);
    // The person answers once the question is on the screen.
    std::thread person([&] {
      if (terminal.read_until("[R]etry / [C]ancel? ")) terminal.type("r");
    });
    ConsoleUi ui(quiet_options(false));
    answer = ui.ask(L"The disk is full.", Buttons::retry_cancel, Icon::warning);
    person.join();
  }
  EXPECT_EQ(answer, Answer::retry);
  EXPECT_NE(terminal.shown.find("Warning: The disk is full."), std::string::npos) << terminal.shown;
  termios after{};
  ASSERT_EQ(tcgetattr(terminal.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  close(null_fd);
}

// Ctrl+C at a question is its Cancel (or No), not the run's cancel request.
TEST(ConsoleUi, CtrlCAtAQuestionAnswersIt) {
  struct Case {
    Buttons buttons;
    Icon icon;
    Answer answer;
  };
  const Case cases[] = {{Buttons::yes_no, Icon::question, Answer::no},
                        {Buttons::retry_cancel, Icon::warning, Answer::cancel}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "buttons " << static_cast<int>(c.buttons));
    PseudoTerminal terminal;
    ASSERT_GE(terminal.slave, 0);
    Answer answer = Answer::ok;
    bool cancel = true;
    {
      const Redirect in(terminal.slave, STDIN_FILENO);
      const Redirect err(terminal.slave, STDERR_FILENO);
      std::thread person([&] {
        if (terminal.read_until("? ")) terminal.type("\x03");
      });
      ConsoleUi ui(quiet_options(false));
      ui.set_cancellable(true);
      answer = ui.ask(L"Go on?", c.buttons, c.icon);
      person.join();
      cancel = ui.cancel.load();
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_FALSE(cancel);
  }
}

// Where nobody can see the question: Cancel without reading, the question's
// first line in the log, and one line on stderr telling how to run instead.
TEST(ConsoleUi, AQuestionNotShownIsLoggedAndExplainedOnce) {
  test::ScratchDir dir("console");
  const std::wstring log_path = dir.file(L"launcher.log");
  log_open(log_path);
  PseudoTerminal terminal;
  ASSERT_GE(terminal.slave, 0);
  const std::wstring err_path = dir.file(L"stderr.txt");
  const int err_fd = open(to_utf8(err_path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(err_fd, 0);
  const int null_fd = open("/dev/null", O_RDWR);
  ASSERT_GE(null_fd, 0);
  Answer answers[3] = {};
  {
    const Redirect out(null_fd, STDOUT_FILENO);
    const Redirect err(err_fd, STDERR_FILENO);
    ConsoleUi ui(quiet_options(false));
    {
      const Redirect in(null_fd, STDIN_FILENO);  // no terminal at all
      answers[0] =
          ui.ask(L"Install ZRK into this folder?\nSecond line", Buttons::yes_no, Icon::none);
      answers[1] = ui.ask(L"Not enough free disk space.", Buttons::retry_cancel, Icon::none);
    }
    // A terminal to type on, but neither stdout nor stderr shows there.
    const Redirect in(terminal.slave, STDIN_FILENO);
    answers[2] = ui.ask(L"Start the installed version?", Buttons::ok_cancel, Icon::none);
  }
  log_close();
  EXPECT_EQ(answers[0], Answer::cancel);
  EXPECT_EQ(answers[1], Answer::cancel);
  EXPECT_EQ(answers[2], Answer::cancel);
  std::string log_text;
  ASSERT_TRUE(read_file(log_path, log_text, 1 << 20));
  for (const char* line : {"question not shown (no terminal): Install ZRK into this folder?\r\n",
                           "question not shown (no terminal): Not enough free disk space.\r\n",
                           "question not shown (no terminal): Start the installed version?\r\n"}) {
    EXPECT_NE(log_text.find(line), std::string::npos) << line << " in " << log_text;
  }
  std::string err_text;
  ASSERT_TRUE(read_file(err_path, err_text, 1 << 20));
  EXPECT_EQ(std::count(err_text.begin(), err_text.end(), '\n'), 1) << err_text;
  EXPECT_NE(err_text.find("--unattended"), std::string::npos) << err_text;
  EXPECT_NE(err_text.find("terminal"), std::string::npos) << err_text;
  close(null_fd);
  close(err_fd);
}

}  // namespace
}  // namespace zrk
