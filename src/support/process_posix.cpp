#include "support/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "support/clock.h"
#include "support/text.h"
#include "support/unique_fd_posix.h"

extern char** environ;

namespace zrk {

extern const char kStartProcessCall[] = "posix_spawn";
namespace {

// Owns a posix_spawn attribute block; destroyed on every path.
class SpawnAttr {
 public:
  SpawnAttr() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttr() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

// Owns a posix_spawn file-action list.
class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The program's path and the argument vector execve and posix_spawn take.
class ArgumentVector {
 public:
  ArgumentVector(const std::string& path, const std::vector<std::wstring>& args) {
    text_.reserve(args.size() + 1);
    text_.push_back(path);
    for (const std::wstring& arg : args) text_.push_back(to_utf8(arg));
    pointers_.reserve(text_.size() + 1);
    for (std::string& text : text_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> text_;
  std::vector<char*> pointers_;
};

// Every descriptor from 3 up closes when the image is replaced, and stays open
// if it is not: the lock and the log are released by the exec itself. True when
// every descriptor could be marked.
bool close_on_exec_from_3() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
  // Kernels before 5.11: every descriptor number the process may have.
  const long limit = ::sysconf(_SC_OPEN_MAX);
  const int last = limit > 3 && limit < (1L << 20) ? static_cast<int>(limit) : (1 << 20);
  bool all = true;
  for (int fd = 3; fd < last; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) continue;  // not open
    if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) all = false;
  }
  return all;
}

// errno of a program that execve cannot start as it is, or 0.
int not_executable(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EACCES;
  return ::access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

}  // namespace

bool start_process(const std::wstring& program, const std::vector<std::wstring>& args,
                   const std::wstring& working_dir, std::uint32_t& pid, std::uint32_t& error) {
  pid = 0;
  error = 0;
  const std::string path = to_utf8(program);
  ArgumentVector argv(path, args);

  SpawnAttr attr;
  SpawnActions actions;
  if (!attr.ok() || !actions.ok()) {
    error = error_code_from_errno(ENOMEM);
    return false;
  }
  // A session of its own, so that the game outlives the launcher's terminal and
  // its Ctrl+C; default signal handling and an empty mask, whatever the
  // launcher's terminal UI changed.
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t all_signals;
  sigfillset(&all_signals);
  sigdelset(&all_signals, SIGKILL);
  sigdelset(&all_signals, SIGSTOP);
  posix_spawnattr_setsigmask(attr.get(), &empty_mask);
  posix_spawnattr_setsigdefault(attr.get(), &all_signals);
  posix_spawnattr_setflags(attr.get(),
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Nothing of the launcher's is inherited: the standard streams read and
  // write /dev/null and every other descriptor is closed, as a Windows game
  // started without inherited handles sees it.
  const std::string folder = to_utf8(working_dir);
  int rc = posix_spawn_file_actions_addchdir_np(actions.get(), folder.c_str());
  for (int fd = 0; rc == 0 && fd <= 2; ++fd) {
    rc = posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null",
                                          fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (rc != 0) {
    error = error_code_from_errno(rc);
    return false;
  }

  pid_t child = 0;
  rc = posix_spawn(&child, path.c_str(), actions.get(), attr.get(), argv.get(), environ);
  if (rc != 0) {
    error = error_code_from_errno(rc);
    return false;
  }
  pid = static_cast<std::uint32_t>(child);
  return true;
}

bool hand_over_process(const std::wstring& program, const std::vector<std::wstring>& args,
                       const std::wstring& working_dir,
                       const std::function<void(std::uint32_t pid)>& before_replacing,
                       std::uint32_t& pid, std::uint32_t& error) {
  pid = 0;
  error = 0;
  const std::string path = to_utf8(program);
  // What execve would refuse is found before this run leaves anything behind.
  if (const int refused = not_executable(path); refused != 0) {
    error = error_code_from_errno(refused);
    return false;
  }
  ArgumentVector argv(path, args);
  UniqueFd previous_folder(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (::chdir(to_utf8(working_dir).c_str()) != 0) {
    error = error_code_from_errno(errno);
    return false;
  }
  pid = current_process_id();
  if (before_replacing) before_replacing(pid);
  // The new launcher starts with no signal blocked, as from a shell; the
  // dispositions this run set (its Ctrl+C handler) are reset by the exec.
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t previous_mask;
  const bool mask_set = pthread_sigmask(SIG_SETMASK, &empty_mask, &previous_mask) == 0;
  int rc = close_on_exec_from_3() ? 0 : EMFILE;
  if (rc == 0) {
    ::execve(path.c_str(), argv.get(), environ);
    rc = errno;
  }
  // Still the old launcher: everything as it was, the folder included.
  if (mask_set) pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  if (previous_folder.get() >= 0) {
    // The run uses full paths only; a working folder not restored changes nothing.
    const int restored = ::fchdir(previous_folder.get());
    (void)restored;
  }
  pid = 0;
  error = error_code_from_errno(rc);
  return false;
}

bool handed_over_in_place(std::uint32_t wait_pid) {
  return wait_pid != 0 && wait_pid == current_process_id();
}

void wait_for_process_exit(std::uint32_t pid, std::uint32_t timeout_ms) {
  const pid_t target = static_cast<pid_t>(pid);
  if (target <= 0 || target == ::getpid()) return;
#ifdef SYS_pidfd_open
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, target, 0)));
  if (pidfd.get() >= 0) {
    const std::uint32_t start = tick_ms();
    for (;;) {
      const std::uint32_t elapsed = tick_ms() - start;
      if (elapsed >= timeout_ms) return;
      pollfd entry{pidfd.get(), POLLIN, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(timeout_ms - elapsed));
      if (ready != 0 && !(ready < 0 && errno == EINTR)) return;
    }
  }
  if (errno == ESRCH) return;
#endif
  // No pidfd (old kernel or not permitted): look every 100 ms instead.
  const std::uint32_t start = tick_ms();
  while (process_exists(target) && tick_ms() - start < timeout_ms) sleep_ms(100);
}

std::wstring current_executable_path() {
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::wstring();
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      break;
    }
    if (buffer.size() >= 32768) return std::wstring();
    buffer.resize(buffer.size() * 2);
  }
  const std::wstring path = from_utf8(buffer);
  return path.size() >= 32768 ? std::wstring() : path;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

void make_executable(const std::wstring& path) {
  const std::string file = to_utf8(path);
  struct stat info;
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  // Execute for whoever may read it, like a freshly built program.
  mode_t mode = info.st_mode & 07777;
  if (mode & S_IRUSR) mode |= S_IXUSR;
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  if (mode != (info.st_mode & 07777)) ::chmod(file.c_str(), mode);
}

bool is_executable(const std::wstring& path) {
  const std::string file = to_utf8(path);
  struct stat info;
  return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(file.c_str(), X_OK) == 0;
}

unsigned usable_processor_count() {
  // A process held to some processors (taskset, a container's limit) gains
  // nothing from more threads than it may run.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

}  // namespace zrk
