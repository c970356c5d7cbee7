// What the terminal UI writes on each refresh: one progress line redrawn in
// place when stderr is a terminal, or plain lines when it is not (a log, a
// pipe). Portable and free of I/O: it returns the bytes and the caller writes
// them. One object per terminal UI, used from one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "ui/progress_text.h"

namespace zrk {

// One refresh's inputs: the Ui's texts and progress values as just read.
struct ConsoleFrame {
  std::wstring headline;
  std::wstring detail;  // the worker's own detail text
  bool cancelling = false;
  std::uint32_t phase = 0;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::uint64_t reused = 0;  // of done, the bytes that were already there
  std::uint64_t seeded = 0;  // beside done and total: taken from installed files
  std::uint32_t now = 0;     // tick count in milliseconds
};

class ConsoleProgress {
 public:
  // terminal: redraw one line in place; otherwise write plain lines.
  explicit ConsoleProgress(bool terminal) : terminal_(terminal) {}

  // The bytes for this refresh; empty when nothing changed. width is the
  // terminal's width in columns (ignored for plain lines).
  std::string refresh(const ConsoleFrame& frame, std::size_t width);

  // The bytes that end the progress line so that other text starts on a
  // fresh line; empty when no line is open.
  std::string end_line();

  // Before a question: the bytes that wipe the progress line (empty when none
  // is shown), so that no stale status stands above the question. Until a
  // frame differs from `latest` in anything but its time, refresh draws
  // nothing: the status of before the question does not come back after it.
  std::string pause(const ConsoleFrame& latest);

  // The run's last words: the progress line replaced by the frame's texts as
  // a plain line of their own (no bar), ended with a line feed; in plain mode
  // the line refresh would write for it. Empty when there is nothing to say.
  std::string final_line(const ConsoleFrame& frame);

  // In plain mode, a counted phase writes its progress at most this often.
  static constexpr std::uint32_t kPlainIntervalMs = 5000;

 private:
  // "[bar] 100%" (the marquee's block and four spaces instead while nothing
  // is counted), width columns of bar.
  std::wstring bar_text(const ProgressView& view, std::size_t width);
  std::string terminal_line(const ConsoleFrame& frame, const ProgressView& view, std::size_t width);
  std::string plain_line(const ConsoleFrame& frame, const ProgressView& view);

  const bool terminal_;
  ProgressDisplay display_;
  // Set by pause: the frame that refresh does not draw again.
  bool held_ = false;
  ConsoleFrame held_frame_;
  // Terminal mode: the line shown now (empty: none), and the marquee's step.
  std::string shown_;
  unsigned spinner_ = 0;
  // Plain mode: what the last line was written for.
  bool wrote_plain_ = false;
  std::wstring plain_headline_;
  std::wstring plain_detail_;
  std::uint32_t plain_phase_ = 0;
  bool plain_cancelling_ = false;
  std::uint32_t plain_tick_ = 0;
};

}  // namespace zrk
