// Starting and waiting for processes, and the facts about the running
// launcher process itself. Windows: CreateProcessW, OpenProcess and
// WaitForSingleObject; Linux: posix_spawn in a session of its own, execve for
// the hand-over in place, pidfd_open and poll, /proc/self/exe.
//
// All functions may be called from any thread; they block only where stated.
#pragma once

#include <cstdint>
#include <functional>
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
[[nodiscard]] bool start_process(const std::wstring& program, const std::vector<std::wstring>& args,
                                 const std::wstring& working_dir, std::uint32_t& pid,
                                 std::uint32_t& error);

// Hands the running launcher over to `program` (its new executable) with
// `args`, in the folder `working_dir`, and reports whether that worked.
// Windows: starts it as a process of its own, exactly as start_process does,
// and returns true with `pid` set; `before_replacing` is not called.
// Linux: replaces the running process image in place (execve), so that the new
// launcher keeps this process's id, session, process group and standard
// streams: the player's terminal. Every other descriptor (the lock, the log,
// sockets) closes with the replacement, not before, so a failed exec leaves
// the run as it was. `before_replacing` runs right before the exec, on the
// calling thread, with the process id the new launcher will have; it leaves
// behind what this run must leave (its record). On success the call does not
// return. False with `error` set to the OS error code (GetLastError / errno)
// when the program could not be started; the caller's run then goes on.
[[nodiscard]] bool hand_over_process(const std::wstring& program,
                                     const std::vector<std::wstring>& args,
                                     const std::wstring& working_dir,
                                     const std::function<void(std::uint32_t pid)>& before_replacing,
                                     std::uint32_t& pid, std::uint32_t& error);

// Whether a launcher that hand_over_process started runs in this very process
// (Linux, where it replaces the image in place): its --wait-pid names the
// running process itself. Then the process ends with the hand-over's code.
[[nodiscard]] bool handed_over_in_place(std::uint32_t wait_pid);

// Waits until process `pid` has ended or `timeout_ms` milliseconds have
// passed, whichever comes first. Returns at once when the process cannot be
// opened (already gone, or not ours to see), and for the running process
// itself, which cannot end while it waits. Blocks the calling thread.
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
