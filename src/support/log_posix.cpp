// Linux pieces of the log. There is no debugger output channel; developers
// who want the lines live set ZRK_LOG_STDERR=1 to get them on stderr.
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "support/fault_injection.h"
#include "support/log_os.h"
#include "support/text.h"

namespace zrk::log_os {

void now(LogTime& time, unsigned long& thread_id) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local;
  localtime_r(&ts.tv_sec, &local);
  time.year = static_cast<unsigned>(local.tm_year + 1900);
  time.month = static_cast<unsigned>(local.tm_mon + 1);
  time.day = static_cast<unsigned>(local.tm_mday);
  time.hour = static_cast<unsigned>(local.tm_hour);
  time.minute = static_cast<unsigned>(local.tm_min);
  time.second = static_cast<unsigned>(local.tm_sec);
  time.millisecond = static_cast<unsigned>(ts.tv_nsec / 1000000);
  thread_id = static_cast<unsigned long>(gettid());
}

void debug_output(const char* line, std::size_t length) {
  const char* flag = std::getenv("ZRK_LOG_STDERR");
  if (flag == nullptr || strcmp(flag, "1") != 0) return;
  // One write per line, so that lines of several threads do not mix.
  const ssize_t ignored = ::write(STDERR_FILENO, line, length);
  (void)ignored;
}

void rotate(const std::wstring& from, const std::wstring& to) {
  const std::string target = to_utf8(to);
  if (fault::take(fault::Op::rename, target) != 0) return;
  ::rename(to_utf8(from).c_str(), target.c_str());
}

}  // namespace zrk::log_os
