// What the user interface takes from the command line. The entry point fills
// it from its launch options, so the UI depends on nothing above it.
#pragma once

#include <cstdint>

namespace zrk {

struct UiOptions {
  bool unattended = false;  // questions get their fixed answers, nothing is shown
  bool hidden = false;      // no progress window or progress line
  // This process was a launcher that replaced itself in place: its progress
  // line may still stand on the terminal, unfinished.
  bool after_handover = false;
};

// The result a UI returns when it cannot start at all (no window, no worker
// thread); the launcher's exit code for that case has the same value.
inline constexpr std::int32_t kUiStartFailed = 99;

}  // namespace zrk
