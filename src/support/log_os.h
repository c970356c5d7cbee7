// The platform pieces of the log (log_win32.cpp / log_posix.cpp). Internal to
// the support layer.
#pragma once

#include <string>

#include "support/log.h"

namespace zrk::log_os {

// The local time and the calling thread's OS id.
void now(LogTime& time, unsigned long& thread_id);
// Passes one formatted line to the debugger output (or its stand-in).
void debug_output(const char* line, std::size_t length);
// One rename of the old log onto the previous-log name, replacing it; the
// result does not matter.
void rotate(const std::wstring& from, const std::wstring& to);

}  // namespace zrk::log_os
