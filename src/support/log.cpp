// The log's file handling and line format, shared by both platforms. State is
// created on first use and deliberately never destroyed, so that threads that
// still log while the process exits find it intact.
#include "support/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "support/file_handle.h"
#include "support/log_os.h"

namespace zrk {
namespace {

constexpr std::size_t kMessageBuffer = 4096;
constexpr std::size_t kLineBuffer = 4200;

struct LogState {
  std::mutex mutex;
  FileHandle file;
};

LogState& state() {
  static LogState* const instance = new LogState;
  return *instance;
}

// Formats the line into buffer (kLineBuffer bytes); the length to write, or
// -1 when formatting failed.
int format_line(char* buffer, const LogTime& t, unsigned long thread_id, const char* message) {
  const int length =
      std::snprintf(buffer, kLineBuffer, "%04u-%02u-%02u %02u:%02u:%02u.%03u [%5lu] %s\r\n", t.year,
                    t.month, t.day, t.hour, t.minute, t.second, t.millisecond, thread_id, message);
  if (length < 0) return -1;
  return length > static_cast<int>(kLineBuffer - 1) ? static_cast<int>(kLineBuffer - 1) : length;
}

}  // namespace

std::wstring previous_log_path(const std::wstring& path) {
  const std::size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos) return path + L".prev.log";
  return path.substr(0, dot) + L".prev.log";
}

std::string format_log_line(const LogTime& time, unsigned long thread_id,
                            const std::string& message) {
  char cut[kMessageBuffer];
  std::snprintf(cut, sizeof cut, "%s", message.c_str());
  char line[kLineBuffer];
  const int length = format_line(line, time, thread_id, cut);
  if (length < 0) return std::string();
  return std::string(line, static_cast<std::size_t>(length));
}

void log_open(const std::wstring& path) {
  LogState& log = state();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.file.is_open()) return;
  log_os::rotate(path, previous_log_path(path));
  // Others may read the log while we run; nobody else may write it.
  // A log that cannot be opened leaves the run without one (debug output only).
  static_cast<void>(log.file.create_fresh(path, FileShare::read));
}

void log_write(const char* format, ...) {
  char message[kMessageBuffer];
  va_list args;
  va_start(args, format);
  const int message_length = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (message_length < 0) return;

  LogTime time;
  unsigned long thread_id = 0;
  log_os::now(time, thread_id);
  char line[kLineBuffer];
  const int length = format_line(line, time, thread_id, message);
  if (length < 0) return;

  LogState& log = state();
  std::lock_guard<std::mutex> lock(log.mutex);
  // The log has nowhere to report its own failure.
  if (log.file.is_open())
    static_cast<void>(log.file.write_all(line, static_cast<std::size_t>(length)));
  log_os::debug_output(line, static_cast<std::size_t>(length));
}

void log_close() {
  LogState& log = state();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (!log.file.is_open()) return;
  static_cast<void>(log.file.flush());  // nowhere to report it
  log.file.close();
}

}  // namespace zrk
