// Starting and waiting for processes, and the facts about the running
// launcher process itself. Windows: CreateProcessW, OpenProcess and
// WaitForSingleObject; Linux: posix_spawn in a session of its own, pidfd_open
// and poll, /proc/self/exe.
//
// All functions may be called from any thread; they block only where stated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zrk {

// The command line as the started program receives it on Windows: the
// program, then each argument, each quoted with quote_arg and one space
// between them. Pure; also used for log lines on Linux.
std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args);

// The folder to hand to the OS as a started program's working folder. A bare
// drive such as "D:" means the current folder of that drive, not its root, so
// it gets its separator back (D: becomes D:\); every other folder is unchanged. Pure.
std::wstring start_folder(const std::wstring& folder);

// The OS call start_process makes, for the log line of a failed start:
// "CreateProcess" on Windows, "posix_spawn" on Linux.
extern const char kStartProcessCall[];

// Starts `program` with `args` (the program itself not among them) in the
// folder `working_dir`, with the launcher's environment, inheriting no handles
// or descriptors, and does not wait for it. On Linux the child gets a session
// of its own. True with `pid` set when the process was created; false with
// `error` set to the OS error code otherwise (GetLastError / errno).
bool start_process(const std::wstring& program, const std::vector<std::wstring>& args,
                   const std::wstring& working_dir, std::uint32_t& pid, std::uint32_t& error);

// Waits until process `pid` has ended or `timeout_ms` milliseconds have
// passed, whichever comes first. Returns at once when the process cannot be
// opened (already gone, or not ours to see). Blocks the calling thread.
void wait_for_process_exit(std::uint32_t pid, std::uint32_t timeout_ms);

// Full path of the running executable as the OS reports it (on Windows
// possibly with a "\\?\" prefix, which the caller strips). Empty on failure,
// also when the path does not fit the OS's limit of 32767 characters.
std::wstring current_executable_path();

// The id of the running process.
std::uint32_t current_process_id();

// How many processors the running process may use at once, at least 1: on
// Linux the processors of its affinity mask, on Windows those of the system.
unsigned usable_processor_count();

// Makes sure the file at `path` can be executed: on Linux it adds the execute
// bits for everyone who may read it; on Windows it does nothing. Errors are
// ignored: a start that then fails reports them.
void make_executable(const std::wstring& path);

// True when path is a file this process may start as it is: on Linux a
// regular file with execute permission for us, on Windows any file. Never
// changes anything.
bool is_executable(const std::wstring& path);

}  // namespace zrk
