#include "ui/console_progress.h"

#include <cstdio>

#include "support/text.h"
#include "ui/ui.h"

namespace zrk {

namespace {

constexpr std::size_t kBarWidth = 20;

bool counted(std::uint32_t phase) {
  return phase == ProgressPhase::Checking || phase == ProgressPhase::Downloading ||
         phase == ProgressPhase::Installing;
}

std::wstring percent_text(int position) {
  wchar_t buffer[16];
  std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"%3d%%", position / 100);
  return buffer;
}

// The headline, the cancel notice and the detail line joined with two spaces,
// leaving out what is empty. The notice comes before the detail so that a
// narrow terminal cuts the progress text first.
std::wstring message(const ConsoleFrame& frame, const ProgressView& view) {
  std::wstring text = frame.headline;
  for (const std::wstring& part :
       {std::wstring(frame.cancelling ? L"(cancelling...)" : L""), view.detail}) {
    if (part.empty()) continue;
    if (!text.empty()) text += L"  ";
    text += part;
  }
  return text;
}

}  // namespace

std::string ConsoleProgress::terminal_line(const ConsoleFrame& frame, const ProgressView& view,
                                           std::size_t width) {
  std::wstring bar(kBarWidth, L' ');
  std::wstring percent(4, L' ');
  if (view.marquee) {
    // A short block sweeping through the bar: something is happening.
    const std::size_t at = spinner_++ % (kBarWidth - 2);
    for (std::size_t i = at; i < at + 3; ++i) bar[i] = L'=';
  } else {
    const std::size_t filled = static_cast<std::size_t>(view.position) * kBarWidth /
                               static_cast<std::size_t>(kProgressRange);
    for (std::size_t i = 0; i < filled && i < kBarWidth; ++i) bar[i] = L'#';
    percent = percent_text(view.position);
  }
  std::wstring line = L"[" + bar + L"] " + percent + L"  " + message(frame, view);
  // One column short of the width, so that the line never wraps and the
  // carriage return always gets back to its start.
  if (width > 1 && line.size() > width - 1) line.resize(width - 1);
  return to_utf8(line);
}

std::string ConsoleProgress::plain_line(const ConsoleFrame& frame, const ProgressView& view) {
  std::wstring line = message(frame, view);
  if (counted(frame.phase)) line = percent_text(view.position) + L"  " + line;
  return to_utf8(line) + "\n";
}

std::string ConsoleProgress::refresh(const ConsoleFrame& frame, std::size_t width) {
  std::uint64_t done = frame.done > frame.total ? frame.total : frame.done;
  const ProgressView view =
      display_.update(frame.phase, frame.total, done, frame.now, frame.detail);
  if (terminal_) {
    std::string line = terminal_line(frame, view, width);
    if (line == shown_) return std::string();
    const bool was_shown = !shown_.empty();
    shown_ = line;
    // Back to the line's start, the new text, then clear what the old one left.
    return (was_shown ? "\r" : "") + line + "\x1b[K";
  }
  // Plain lines: one whenever the texts or the phase change, and during a
  // counted phase at most one per interval, so a log is neither silent nor
  // flooded during a long download.
  const bool changed = !wrote_plain_ || frame.headline != plain_headline_ ||
                       frame.detail != plain_detail_ || frame.phase != plain_phase_ ||
                       frame.cancelling != plain_cancelling_;
  const bool due = counted(frame.phase) &&
                   static_cast<std::uint32_t>(frame.now - plain_tick_) >= kPlainIntervalMs;
  if (!changed && !due) return std::string();
  const bool blank = frame.headline.empty() && view.detail.empty() && !frame.cancelling;
  wrote_plain_ = true;
  plain_headline_ = frame.headline;
  plain_detail_ = frame.detail;
  plain_phase_ = frame.phase;
  plain_cancelling_ = frame.cancelling;
  plain_tick_ = frame.now;
  if (blank) return std::string();
  return plain_line(frame, view);
}

std::string ConsoleProgress::end_line() {
  if (!terminal_ || shown_.empty()) return std::string();
  shown_.clear();
  return "\n";
}

}  // namespace zrk
