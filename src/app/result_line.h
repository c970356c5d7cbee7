// The line a run ends with on the terminal: what happened, in words, for the
// player who watched the progress line. Internal to the launcher.
#pragma once

#include <string>

#include "app/exit_code.h"

namespace zrk {

// The sentence for the run's exit code, whether the game was started, whether
// --no-launch was given, and the result record's message ("updated to 1.3",
// "up to date 1.3" name the version). Pure.
std::wstring result_line(ExitCode code, bool launched, bool no_launch, const std::string& message);

}  // namespace zrk
