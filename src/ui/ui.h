// The worker's only way to reach the user. The UI thread creates an
// implementation before the worker starts and destroys it after joining the
// worker; the worker (and the download threads, for done/cancel) use it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace zrk {

// What Ui::total and Ui::done count. Other values are shown like None.
namespace ProgressPhase {
inline constexpr std::uint32_t None = 0;
inline constexpr std::uint32_t Checking = 1;     // bytes of installed files hashed
inline constexpr std::uint32_t Downloading = 2;  // bytes downloaded
inline constexpr std::uint32_t Installing = 3;   // files replaced plus files removed
}  // namespace ProgressPhase

// What a question offers: its buttons, in the order they are shown.
enum class Buttons : std::uint8_t {
  ok,
  ok_cancel,
  abort_retry_ignore,
  yes_no_cancel,
  yes_no,
  retry_cancel,
  cancel_try_continue,  // the launcher never asks with it
};

// The icon beside a question; error and warning also tag it on a terminal.
enum class Icon : std::uint8_t { none, error, question, warning, information };

// The button that answered a question.
enum class Answer : std::uint8_t {
  ok,
  cancel,
  abort,
  retry,
  ignore,
  yes,
  no,
  try_again,
  continue_
};

// The title of the window and of every question box.
inline constexpr wchar_t kUiTitle[] = L"ZRK Launcher";

class Ui {
 public:
  virtual ~Ui() = default;

  // Replaces both status lines at once and returns at once; an empty string
  // clears its line. The display shows them at its next refresh. Worker thread.
  virtual void set_status(const std::wstring& headline, const std::wstring& detail) = 0;

  // Asks the user and blocks until answered; returns the button pressed.
  // text may hold "\n". Unattended: unattended_answer(buttons) at once,
  // nothing shown. Answer::cancel when the question cannot be delivered.
  // Worker thread only, never while holding a lock the UI thread takes.
  virtual Answer ask(const std::wstring& text, Buttons buttons, Icon icon) = 0;

  // Whether a user cancel request sets `cancel` from now on. Worker thread.
  virtual void set_cancellable(bool allowed) = 0;

  // Set to true by the UI only, at most once, only while cancelling is allowed.
  std::atomic<bool> cancel{false};
  // A ProgressPhase value: what total and done count.
  std::atomic<std::uint32_t> phase{ProgressPhase::None};
  std::atomic<std::uint64_t> total{0};
  // May exceed total for a moment; readers clamp it.
  std::atomic<std::uint64_t> done{0};
  // Of done, the bytes that were already there (a blob staged or a partial
  // download resumed from an earlier run): they move the bar but are no
  // transfer, so the speed and the time left leave them out. The worker
  // stores 0 on entering a counted phase (with total and done) and adds to it
  // whenever it adds such bytes to done; it never exceeds done for long.
  std::atomic<std::uint64_t> reused{0};
  // Bytes a delta download took from installed files instead of the network.
  // Outside total and done, which count only what is fetched (so the speed
  // and the time left are those of the fetch); shown beside them. Reset with
  // them by the worker.
  std::atomic<std::uint64_t> seeded{0};
};

// The fixed answer of an unattended run, by the button set: OK and OK/Cancel
// give OK, Abort/Retry/Ignore Abort, Yes/No(/Cancel) Yes, Retry/Cancel
// Cancel, anything else OK. Pure.
Answer unattended_answer(Buttons buttons);

}  // namespace zrk
