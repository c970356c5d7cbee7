// FileHandle over a POSIX descriptor. Descriptors are opened close-on-exec so
// that started programs inherit none. FileShare::none takes an open-file-
// description lock, which, unlike a classic fcntl lock, also excludes a second
// handle inside the same process, as a Windows share mode of 0 does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/fault_injection.h"
#include "support/file_handle.h"
#include "support/os_error.h"
#include "support/text.h"
#include "support/unique_fd_posix.h"

namespace zrk {
namespace {

constexpr std::size_t kMaxPiece = 1024 * 1024;

[[nodiscard]] bool lock_exclusive(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

int lock_for_share(int fd, FileShare share, std::uint32_t& code);

// Opens path with access (O_RDWR or O_WRONLY), creating it when absent, and
// with FileShare::none takes the exclusive lock. The descriptor, or -1 with
// code set.
int open_with_share(const std::string& path, int access, FileShare share, std::uint32_t& code) {
  if (const int injected = fault::take(fault::Op::open, path)) {
    code = error_code_from_errno(injected);
    return -1;
  }
  const int fd = ::open(path.c_str(), access | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    code = last_os_error();
    return -1;
  }
  return lock_for_share(fd, share, code);
}

// Takes the exclusive lock of FileShare::none on a descriptor just opened;
// closes it and returns -1 with code set when another holder has it.
int lock_for_share(int fd, FileShare share, std::uint32_t& code) {
  if (share != FileShare::none || lock_exclusive(fd)) return fd;
  const int lock_errno = errno;
  ::close(fd);
  code = lock_errno == EAGAIN || lock_errno == EACCES ? kErrorSharingViolation
                                                      : error_code_from_errno(lock_errno);
  return -1;
}

// A new file under path, created exclusively; an entry of that name (a link
// included, never its target) is removed first. -1 with code on failure.
int create_new(const std::string& path, int access, FileShare share, std::uint32_t& code) {
  if (const int injected = fault::take(fault::Op::open, path)) {
    code = error_code_from_errno(injected);
    return -1;
  }
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    code = last_os_error();
    return -1;
  }
  return lock_for_share(fd, share, code);
}

}  // namespace

FileHandle::~FileHandle() { close(); }

FileHandle::FileHandle(FileHandle&& other) noexcept
    : handle_(other.handle_), error_(other.error_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    error_ = other.error_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

bool FileHandle::fail(std::uint32_t code) {
  error_ = code;
  return false;
}

void FileHandle::close() {
  if (handle_ != -1) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

bool FileHandle::open_read(const std::wstring& path, bool sequential) {
  return open_existing(path, sequential, false);
}

bool FileHandle::open_read_own(const std::wstring& path) { return open_existing(path, true, true); }

bool FileHandle::open_existing(const std::wstring& path, bool sequential, bool own) {
  close();
  path_ = to_utf8(path);
  if (const int injected = fault::take(fault::Op::open, path_)) {
    return fail(error_code_from_errno(injected));
  }
  // O_NONBLOCK: opening a FIFO must not wait for a writer; nothing but a
  // regular file is kept open.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (own ? O_NOFOLLOW : 0));
  if (fd < 0) {
    if (own && errno == ELOOP) return fail(kErrorNotPlainFile);
    return fail(last_os_error());
  }
  UniqueFd owner(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(last_os_error());
  // Windows refuses to open a folder as a file; so do we.
  if (S_ISDIR(st.st_mode)) return fail(kErrorAccessDenied);
  if (!S_ISREG(st.st_mode) || (own && st.st_nlink != 1)) return fail(kErrorNotPlainFile);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(last_os_error());
  if (sequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  handle_ = owner.release();
  return true;
}

bool FileHandle::open_always(const std::wstring& path, FileShare share) {
  close();
  path_ = to_utf8(path);
  if (const int injected = fault::take(fault::Op::open, path_)) {
    return fail(error_code_from_errno(injected));
  }
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  std::uint32_t code = 0;
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1)) {
    // Another name for a file elsewhere: start over with a file of our own.
    ::close(fd);
    fd = -1;
    errno = ELOOP;
  }
  if (fd < 0) {
    if (errno != ELOOP) return fail(last_os_error());
    fd = create_new(path_, O_RDWR, share, code);
    if (fd < 0) return fail(code);
    handle_ = fd;
    return true;
  }
  fd = lock_for_share(fd, share, code);
  if (fd < 0) return fail(code);
  handle_ = fd;
  return true;
}

bool FileHandle::create_fresh(const std::wstring& path, FileShare share) {
  close();
  path_ = to_utf8(path);
  std::uint32_t code = 0;
  const int fd = create_new(path_, O_WRONLY, share, code);
  if (fd < 0) return fail(code);
  handle_ = fd;
  return true;
}

bool FileHandle::create_always(const std::wstring& path, FileShare share) {
  close();
  path_ = to_utf8(path);
  // Not O_TRUNC: a file that another handle holds exclusively must not be
  // emptied before the lock says no.
  std::uint32_t code = 0;
  const int fd = open_with_share(path_, O_WRONLY, share, code);
  if (fd < 0) return fail(code);
  if (::ftruncate(fd, 0) != 0) {
    const std::uint32_t truncate_code = last_os_error();
    ::close(fd);
    return fail(truncate_code);
  }
  handle_ = fd;
  return true;
}

bool FileHandle::read(void* buffer, std::size_t capacity, std::size_t& got) {
  got = 0;
  if (handle_ == -1) return fail(6);
  if (const int injected = fault::take(fault::Op::read, path_)) {
    return fail(error_code_from_errno(injected));
  }
  while (true) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, capacity);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return true;
    }
    if (errno != EINTR) return fail(last_os_error());
  }
}

bool FileHandle::write_all(const void* data, std::size_t size) {
  if (handle_ == -1) return fail(6);
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    if (const int injected = fault::take(fault::Op::write, path_)) {
      return fail(error_code_from_errno(injected));
    }
    const std::size_t piece = size - done < kMaxPiece ? size - done : kMaxPiece;
    const ssize_t n = ::write(static_cast<int>(handle_), bytes + done, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) return fail(kErrorDiskFull);
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool FileHandle::seek(std::uint64_t offset) {
  if (handle_ == -1) return fail(6);
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return fail(last_os_error());
  }
  return true;
}

bool FileHandle::size(std::uint64_t& bytes) {
  if (handle_ == -1) return fail(6);
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return fail(last_os_error());
  bytes = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool FileHandle::set_end() {
  if (handle_ == -1) return fail(6);
  const off_t position = ::lseek(static_cast<int>(handle_), 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(static_cast<int>(handle_), position) != 0) {
    return fail(last_os_error());
  }
  return true;
}

void FileHandle::start_write_back(std::uint64_t length) {
  if (handle_ == -1 || length == 0) return;
  const int fd = static_cast<int>(handle_);
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < 0 || static_cast<std::uint64_t>(end) < length) return;
  // Asynchronous: queues the pages for writing and returns; errors surface
  // in flush(), which still waits for every byte.
  ::sync_file_range(fd, end - static_cast<off_t>(length), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
}

bool FileHandle::flush() {
  if (handle_ == -1) return fail(6);
  if (const int injected = fault::take(fault::Op::flush, path_)) {
    return fail(error_code_from_errno(injected));
  }
  if (::fsync(static_cast<int>(handle_)) != 0) return fail(last_os_error());
  return true;
}

}  // namespace zrk
