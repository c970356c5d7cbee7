// The process-wide launcher log: one plain-text file, one line per event, in
// the form "YYYY-MM-DD HH:MM:SS.mmm [ tid] message" + CR LF. Each log_open
// keeps the previous log under ".prev.log" and starts a fresh file.
//
// All three functions may be called from any thread at any time; one mutex
// serialises them, and every line reaches the OS with one write. Every line
// also goes to the debugger output (Windows: OutputDebugStringA; Linux:
// stderr when the environment variable ZRK_LOG_STDERR is "1", else nowhere),
// also before log_open and after log_close.
#pragma once

#include <cstdint>
#include <string>

#if defined(__MINGW32__) && !defined(__clang__)
#define ZRK_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(gnu_printf, format_index, first_arg)))
#elif defined(__GNUC__) || defined(__clang__)
#define ZRK_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))
#else
#define ZRK_PRINTF_FORMAT(format_index, first_arg)
#endif

namespace zrk {

// Opens the log at path (the full path of launcher.log). Does nothing when a
// log is open. Renames an existing log to the previous-log name first (result
// ignored). A failure leaves the log closed; a later call tries again.
void log_open(const std::wstring& path);

// Formats one message printf-style (text arguments are UTF-8), cut at 4095
// bytes, and appends one line. Write failures are ignored.
void log_write(const char* format, ...) ZRK_PRINTF_FORMAT(1, 2);

// Flushes and closes the log; nothing when none is open.
void log_close();

// --- pieces of the log, exposed for tests ---

// The previous-log name: path with everything from its last "." replaced by
// ".prev.log", or ".prev.log" appended when it has no ".".
std::wstring previous_log_path(const std::wstring& path);

struct LogTime {
  unsigned year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  unsigned millisecond = 0;
};

// One complete line as written to the file: prefix, the message cut at 4095
// bytes, CR LF. Empty only if formatting fails.
std::string format_log_line(const LogTime& time, unsigned long thread_id,
                            const std::string& message);

}  // namespace zrk
