// Windows pieces of the log: local time, thread id, the debugger output and
// the plain rename of the previous log.
#include <windows.h>

#include "support/fs.h"
#include "support/log_os.h"

namespace zrk::log_os {

void now(LogTime& time, unsigned long& thread_id) {
  SYSTEMTIME local;
  GetLocalTime(&local);
  time.year = local.wYear;
  time.month = local.wMonth;
  time.day = local.wDay;
  time.hour = local.wHour;
  time.minute = local.wMinute;
  time.second = local.wSecond;
  time.millisecond = local.wMilliseconds;
  thread_id = GetCurrentThreadId();
}

void debug_output(const char* line, std::size_t) { OutputDebugStringA(line); }

void rotate(const std::wstring& from, const std::wstring& to) {
  MoveFileExW(long_path(from).c_str(), long_path(to).c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace zrk::log_os
