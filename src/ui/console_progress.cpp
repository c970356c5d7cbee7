#include "ui/console_progress.h"

#include <cstdio>
#include <initializer_list>
#include <vector>

#include "support/text.h"
#include "ui/ui.h"

namespace zrk {

namespace {

constexpr std::size_t kBarWidth = 20;
constexpr std::size_t kNarrowBarWidth = 10;
constexpr wchar_t kEllipsis[] = L"...";

bool counted(std::uint32_t phase) {
  return phase == ProgressPhase::Checking || phase == ProgressPhase::Downloading ||
         phase == ProgressPhase::Installing;
}

std::wstring percent_text(int position) {
  wchar_t buffer[16];
  std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"%3d%%", position / 100);
  return buffer;
}

// The non-empty parts joined with two spaces. The cancel notice comes before
// the detail so that a narrow terminal cuts the progress text first.
std::wstring join_parts(std::initializer_list<std::wstring> parts) {
  std::wstring text;
  for (const std::wstring& part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += L"  ";
    text += part;
  }
  return text;
}

std::wstring message(const ConsoleFrame& frame, const ProgressView& view) {
  return join_parts(
      {frame.headline, std::wstring(frame.cancelling ? L"(cancelling...)" : L""), view.detail});
}

// Whether two frames show the same, whatever their time.
bool same_content(const ConsoleFrame& a, const ConsoleFrame& b) {
  return a.headline == b.headline && a.detail == b.detail && a.cancelling == b.cancelling &&
         a.phase == b.phase && a.total == b.total && a.done == b.done && a.reused == b.reused;
}

}  // namespace

std::wstring ConsoleProgress::bar_text(const ProgressView& view, std::size_t width) {
  std::wstring bar(width, L' ');
  if (view.marquee) {
    // A short block sweeping through the bar: something is happening.
    const std::size_t at = spinner_ % (width - 2);
    for (std::size_t i = at; i < at + 3; ++i) bar[i] = L'=';
    return L"[" + bar + L"]     ";
  }
  const std::size_t filled =
      static_cast<std::size_t>(view.position) * width / static_cast<std::size_t>(kProgressRange);
  for (std::size_t i = 0; i < filled && i < width; ++i) bar[i] = L'#';
  return L"[" + bar + L"] " + percent_text(view.position);
}

std::string ConsoleProgress::terminal_line(const ConsoleFrame& frame, const ProgressView& view,
                                           std::size_t width) {
  // One column short of the width, so that the line never wraps and the
  // carriage return always gets back to its start.
  const std::size_t room = width > 1 ? width - 1 : 0;
  const auto fits = [room](const std::wstring& line) { return room == 0 || line.size() <= room; };
  const std::wstring cancelling = frame.cancelling ? L"(cancelling...)" : L"";

  // The speed and the time left matter most during a download: when the line
  // is too long, first the separators get shorter, then the bar, then the
  // reused bytes beside a delta's fetch go, then the amounts lose their total
  // (the percentage still tells), then the headline
  // is shortened or left out; only what then still does not fit is cut.
  const std::wstring wide_bar = bar_text(view, kBarWidth);
  std::wstring line = wide_bar + L"  " + join_parts({frame.headline, cancelling, view.detail});
  if (!fits(line) && view.detail_parts.size() > 1) {
    std::vector<std::wstring> parts = view.detail_parts;
    const auto tight = [&parts] {
      std::wstring text;
      for (const std::wstring& part : parts) text += (text.empty() ? L"" : L" - ") + part;
      return text;
    };
    const std::wstring narrow_bar = bar_text(view, kNarrowBarWidth);
    line = wide_bar + L"  " + join_parts({frame.headline, cancelling, tight()});
    if (!fits(line)) line = narrow_bar + L"  " + join_parts({frame.headline, cancelling, tight()});
    if (!fits(line) && view.reused_part) {
      parts.pop_back();
      line = narrow_bar + L"  " + join_parts({frame.headline, cancelling, tight()});
    }
    if (!fits(line)) {
      const std::size_t of = parts[0].find(L" of ");
      if (of != std::wstring::npos) parts[0].resize(of);
      const std::wstring rest = join_parts({cancelling, tight()});
      line = narrow_bar + L"  " + join_parts({frame.headline, rest});
      if (!fits(line)) {
        const std::wstring without = narrow_bar + L"  " + rest;
        line = without;
        // The headline gets what is left, marked as shortened; a stub of a
        // few letters would say nothing, so then it is left out.
        if (without.size() + 2 + 4 <= room) {
          const std::size_t keep = room - without.size() - 2;
          line = narrow_bar + L"  " +
                 join_parts({frame.headline.substr(0, keep - 3) + kEllipsis, rest});
        }
      }
    }
  }
  ++spinner_;
  if (room > 0 && line.size() > room) line.resize(room);
  return to_utf8(line);
}

std::string ConsoleProgress::plain_line(const ConsoleFrame& frame, const ProgressView& view) {
  std::wstring line = message(frame, view);
  if (counted(frame.phase)) line = percent_text(view.position) + L"  " + line;
  return to_utf8(line) + "\n";
}

std::string ConsoleProgress::refresh(const ConsoleFrame& frame, std::size_t width) {
  if (held_) {
    if (same_content(frame, held_frame_)) return std::string();
    held_ = false;
  }
  std::uint64_t done = frame.done > frame.total ? frame.total : frame.done;
  const ProgressView view = display_.update(frame.phase, frame.total, done, frame.now, frame.detail,
                                            frame.reused, frame.seeded);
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

std::string ConsoleProgress::pause(const ConsoleFrame& latest) {
  held_ = true;
  held_frame_ = latest;
  if (!terminal_ || shown_.empty()) return std::string();
  shown_.clear();
  return "\r\x1b[K";
}

std::string ConsoleProgress::final_line(const ConsoleFrame& frame) {
  held_ = false;
  if (!terminal_) return refresh(frame, 0);
  const std::wstring text = join_parts({frame.headline, frame.detail});
  std::string wipe = shown_.empty() ? "" : "\r\x1b[K";
  shown_.clear();
  if (text.empty()) return wipe;
  return wipe + to_utf8(text) + "\n";
}

std::string ConsoleProgress::end_line() {
  if (!terminal_ || shown_.empty()) return std::string();
  shown_.clear();
  return "\n";
}

}  // namespace zrk
