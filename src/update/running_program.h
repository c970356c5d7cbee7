// Finds a running program whose executable lies in the install folder or
// below it. Walks the system's process list; blocks briefly; any thread.
#pragma once

#include <string>

namespace zrk {

// True, with image_path set to the first match's full executable path, when a
// process other than this one runs an executable whose path starts with
// install_dir followed by one separator (ordinal, ignoring case). False when
// none is found or the process list cannot be taken; processes that cannot
// be queried are skipped.
[[nodiscard]] bool find_running_program(const std::wstring& install_dir, std::wstring& image_path);

// The prefix that decides membership: install_dir and one separator.
std::wstring running_program_prefix(const std::wstring& install_dir);

}  // namespace zrk
