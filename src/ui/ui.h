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

// Message-box flags and answers with their Win32 values, under names that do
// not collide with the macros of <windows.h>.
inline constexpr std::uint32_t kMbOk = 0x0;
inline constexpr std::uint32_t kMbOkCancel = 0x1;
inline constexpr std::uint32_t kMbAbortRetryIgnore = 0x2;
inline constexpr std::uint32_t kMbYesNoCancel = 0x3;
inline constexpr std::uint32_t kMbYesNo = 0x4;
inline constexpr std::uint32_t kMbRetryCancel = 0x5;
inline constexpr std::uint32_t kMbCancelTryContinue = 0x6;
inline constexpr std::uint32_t kMbButtonMask = 0xF;

inline constexpr std::uint32_t kMbIconError = 0x10;
inline constexpr std::uint32_t kMbIconQuestion = 0x20;
inline constexpr std::uint32_t kMbIconWarning = 0x30;
inline constexpr std::uint32_t kMbIconInformation = 0x40;
inline constexpr std::uint32_t kMbIconMask = 0xF0;

inline constexpr std::int32_t kIdOk = 1;
inline constexpr std::int32_t kIdCancel = 2;
inline constexpr std::int32_t kIdAbort = 3;
inline constexpr std::int32_t kIdRetry = 4;
inline constexpr std::int32_t kIdIgnore = 5;
inline constexpr std::int32_t kIdYes = 6;
inline constexpr std::int32_t kIdNo = 7;
// Only the Cancel/Try Again/Continue set yields these; the launcher never asks with it.
inline constexpr std::int32_t kIdTryAgain = 10;
inline constexpr std::int32_t kIdContinue = 11;

// The title of the window and of every question box.
inline constexpr wchar_t kUiTitle[] = L"ZRK Launcher";

class Ui {
 public:
  virtual ~Ui() = default;

  // Replaces both status lines at once and returns at once; an empty string
  // clears its line. The display shows them at its next refresh. Worker thread.
  virtual void set_status(const std::wstring& headline, const std::wstring& detail) = 0;

  // Asks the user and blocks until answered; returns the button id (kIdOk,
  // kIdCancel, ...). text may hold "\n". Unattended: unattended_answer(flags)
  // at once, nothing shown. kIdCancel when the question cannot be delivered.
  // Worker thread only, never while holding a lock the UI thread takes.
  virtual std::int32_t ask(const std::wstring& text, std::uint32_t flags) = 0;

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

// The fixed answer of an unattended run, by the button set (flags & 0xF): OK
// and OK/Cancel give kIdOk, Abort/Retry/Ignore kIdAbort, Yes/No(/Cancel)
// kIdYes, Retry/Cancel kIdCancel, anything else kIdOk. Pure.
std::int32_t unattended_answer(std::uint32_t flags);

}  // namespace zrk
