// The Linux launcher's Ui: progress on stderr, questions on the terminal,
// Ctrl+C as the cancel request. Created on the main thread before the worker
// starts, destroyed after it has been joined; one per process (it owns the
// SIGINT handler while it lives).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "support/unique_fd_posix.h"
#include "ui/console_progress.h"
#include "ui/status_texts.h"
#include "ui/ui.h"
#include "ui/ui_options.h"

namespace zrk {

class ConsoleUi : public Ui {
 public:
  // Takes --hidden and --unattended from the options. Starts the refresh
  // thread (not when hidden) and the Ctrl+C watcher. Destroyed, it replaces
  // the progress line with the last status as a line of its own.
  explicit ConsoleUi(const UiOptions& options);
  ~ConsoleUi() override;
  ConsoleUi(const ConsoleUi&) = delete;
  ConsoleUi& operator=(const ConsoleUi&) = delete;

  void set_status(const std::wstring& headline, const std::wstring& detail) override;
  // Unattended: the fixed answer. Otherwise asked on the terminal when stdin
  // is one and stderr (else stdout) shows on one, with the keys typed before
  // it discarded (see ask_with_keys); Answer::cancel, logged, when it cannot be
  // shown, or at end of input. The progress line is wiped first and drawn
  // again only once the status has moved on.
  Answer ask(const std::wstring& text, Buttons buttons, Icon icon) override;
  void set_cancellable(bool allowed) override;
  // Returns once the watcher has acted on every Ctrl+C that reached the
  // process before the call, so that a test knows when to look at `cancel`.
  void wait_for_signal_watcher();

 private:
  // Logs a question that cannot be shown, tells stderr once how to run
  // instead, and gives the answer of nobody there: Answer::cancel.
  Answer not_shown(const std::wstring& text);
  void refresh_loop();
  ConsoleFrame current_frame();
  void refresh_locked();  // with out_mutex_ held
  void watch_signals();

  const bool unattended_;
  const bool hidden_;
  StatusTexts texts_;

  // Guards the progress state and every write to stderr, so a refresh never
  // lands in the middle of a question.
  std::mutex out_mutex_;
  std::condition_variable wake_;
  ConsoleProgress progress_;
  bool asking_ = false;
  std::atomic<bool> told_no_terminal_{false};
  bool stopping_ = false;
  std::thread refresher_;

  // The self-pipe of the SIGINT handler: the handler writes one byte, the
  // watcher thread reads it outside signal context.
  UniqueFd signal_read_;
  UniqueFd signal_write_;
  std::thread watcher_;
  bool handler_installed_ = false;
  // Sync bytes the watcher has read, for wait_for_signal_watcher.
  std::mutex sync_mutex_;
  std::condition_variable synced_;
  std::uint64_t syncs_sent_ = 0;
  std::uint64_t syncs_seen_ = 0;
};

}  // namespace zrk
