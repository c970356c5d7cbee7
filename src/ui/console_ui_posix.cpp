#include "ui/console_ui_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <system_error>

#include "support/clock.h"
#include "support/log.h"
#include "support/test_keys_warning.h"
#include "support/text.h"
#include "ui/console_prompt.h"

namespace zrk {

namespace {

constexpr char kSignalByte = 'c';
constexpr char kStopByte = 'q';
constexpr char kSyncByte = 's';

// The write end of the self-pipe, for the handler. A lock-free atomic is safe
// to read in a signal handler; nothing else is touched there.
std::atomic<int> g_signal_fd{-1};
struct sigaction g_previous_action;

extern "C" void on_sigint(int) {
  const int saved = errno;
  const int fd = g_signal_fd.load();
  if (fd >= 0) {
    // Non-blocking: with the pipe full, the request is already pending anyway.
    ssize_t ignored = write(fd, &kSignalByte, 1);
    (void)ignored;
  }
  errno = saved;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // stderr gone: there is nobody to show progress to
    at += static_cast<std::size_t>(n);
  }
}

std::size_t terminal_width() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// The terminal without line editing, echo or signal keys while a question is
// open, so one key can answer and Ctrl+C arrives as a key; restored on every
// way out. Inactive when fd is no terminal it can set.
class RawTerminal {
 public:
  explicit RawTerminal(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  bool active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

int read_key() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 ? byte : -1;
  }
}

std::string first_line(const std::wstring& text) {
  const std::string utf8 = to_utf8(text);
  return utf8.substr(0, utf8.find('\n'));
}

// Without the thread the UI still works, only without that feature (no
// progress line, or no Ctrl+C), so a refused thread is not an error here.
template <typename Body>
void start_thread(std::thread& thread, Body body) {
  try {
    thread = std::thread(body);
  } catch (const std::system_error&) {
  }
}

}  // namespace

ConsoleUi::ConsoleUi(const UiOptions& options)
    : unattended_(options.unattended),
      hidden_(options.hidden),
      progress_(isatty(STDERR_FILENO) == 1) {
  // The launcher this process was before the hand-over left its progress line
  // unfinished: it is wiped, not continued.
  if (!hidden_ && options.after_handover && isatty(STDERR_FILENO) == 1)
    write_all(STDERR_FILENO, "\r\x1b[K");
  if (!hidden_ && trusts_test_keys())
    write_all(STDERR_FILENO, std::string(kTestKeysWarning) + "\n");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) == 0) {
    signal_read_.reset(fds[0]);
    signal_write_.reset(fds[1]);
    fcntl(signal_write_.get(), F_SETFL, fcntl(signal_write_.get(), F_GETFL) | O_NONBLOCK);
    start_thread(watcher_, [this] { watch_signals(); });
  }
  if (watcher_.joinable()) {
    g_signal_fd.store(signal_write_.get());
    // A handler rather than a blocked signal: a blocked mask would be inherited
    // by the game we start, a handler is reset when it executes.
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    handler_installed_ = sigaction(SIGINT, &action, &g_previous_action) == 0;
  }
  if (!hidden_) start_thread(refresher_, [this] { refresh_loop(); });
}

ConsoleUi::~ConsoleUi() {
  if (handler_installed_) sigaction(SIGINT, &g_previous_action, nullptr);
  g_signal_fd.store(-1);
  if (watcher_.joinable()) {
    write_all(signal_write_.get(), std::string(1, kStopByte));
    watcher_.join();
  }
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (refresher_.joinable()) {
    refresher_.join();
    // Say how the run ended, and leave the shell a fresh line.
    std::lock_guard<std::mutex> lock(out_mutex_);
    write_all(STDERR_FILENO, progress_.final_line(current_frame()));
  }
}

void ConsoleUi::set_status(const std::wstring& headline, const std::wstring& detail) {
  texts_.set_status(headline, detail);
}

void ConsoleUi::set_cancellable(bool allowed) { texts_.set_cancellable(allowed); }

Answer ConsoleUi::ask(const std::wstring& text, Buttons buttons, Icon icon) {
  if (unattended_) return unattended_answer(buttons);
  if (isatty(STDIN_FILENO) != 1) return not_shown(text);  // no terminal to ask on
  // The question must reach the person at the terminal: on stderr as usual,
  // on stdout when only stderr is redirected, and not at all (Cancel) when
  // neither shows on a terminal, rather than wait for an answer to nothing.
  std::ostream* shown_on = &std::cerr;
  if (isatty(STDERR_FILENO) != 1) {
    if (isatty(STDOUT_FILENO) != 1) return not_shown(text);
    shown_on = &std::cout;
  }
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    if (!hidden_) write_all(STDERR_FILENO, progress_.pause(current_frame()));
    asking_ = true;
  }
  // Keys pressed before the question was there answer nothing.
  tcflush(STDIN_FILENO, TCIFLUSH);
  Answer answer = Answer::cancel;
  {
    const RawTerminal raw(STDIN_FILENO);
    answer = raw.active() ? ask_with_keys(text, buttons, icon, read_key, *shown_on)
                          : ask_on_stream(text, buttons, icon, std::cin, *shown_on);
  }
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    asking_ = false;
  }
  return answer;
}

Answer ConsoleUi::not_shown(const std::wstring& text) {
  log_write("question not shown (no terminal): %s", first_line(text).c_str());
  // Once per run: stderr may be a log file the user reads later.
  if (!told_no_terminal_.exchange(true)) {
    write_all(STDERR_FILENO,
              "ZRK Launcher: a question could not be shown because there is no terminal; run "
              "it in a terminal, or with --unattended to answer questions automatically.\n");
  }
  return Answer::cancel;
}

ConsoleFrame ConsoleUi::current_frame() {
  const StatusTexts::Snapshot texts = texts_.snapshot();
  ConsoleFrame frame;
  frame.headline = texts.headline;
  frame.detail = texts.detail;
  frame.cancelling = cancel.load();
  frame.phase = phase.load();
  frame.total = total.load();
  frame.done = done.load();
  frame.reused = reused.load();
  frame.seeded = seeded.load();
  frame.now = tick_ms();
  return frame;
}

void ConsoleUi::refresh_locked() {
  write_all(STDERR_FILENO, progress_.refresh(current_frame(), terminal_width()));
}

void ConsoleUi::refresh_loop() {
  std::unique_lock<std::mutex> lock(out_mutex_);
  while (!stopping_) {
    if (!asking_) refresh_locked();
    wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; });
  }
}

void ConsoleUi::watch_signals() {
  for (;;) {
    char byte = 0;
    const ssize_t n = read(signal_read_.get(), &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kStopByte) return;
    if (byte == kSyncByte) {
      std::lock_guard<std::mutex> lock(sync_mutex_);
      ++syncs_seen_;
      synced_.notify_all();
      continue;
    }
    // Like the window's close box: only while cancelling is allowed, once.
    texts_.request_cancel(*this);
  }
}

void ConsoleUi::wait_for_signal_watcher() {
  if (!watcher_.joinable()) return;
  // The pipe keeps its order: the watcher reads this byte after every byte
  // the handler wrote before it.
  std::unique_lock<std::mutex> lock(sync_mutex_);
  const std::uint64_t ticket = ++syncs_sent_;
  write_all(signal_write_.get(), std::string(1, kSyncByte));
  synced_.wait(lock, [&] { return syncs_seen_ >= ticket; });
}

}  // namespace zrk
