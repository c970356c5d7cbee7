// An owned OS file (a Windows HANDLE or a POSIX file descriptor) with the few
// operations the launcher needs: whole-file reads, the lock file, resumable
// ".part" downloads, the log and atomic writes.
//
// Non-copyable, movable; default-constructed it is closed ("invalid"). The
// destructor closes the file. One thread at a time. Paths are plain paths:
// the open functions apply long_path themselves. Every operation returns false
// on failure and keeps the failure's code (Windows-style, see support/text.h)
// for last_error().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zrk {

// The code of an open refused because the entry is not a plain file: a FIFO,
// a device or a socket (Windows: a handle that is not a disk file), and for
// open_read_own also a link or a file with a second hard link
// (ERROR_CANT_ACCESS_FILE).
inline constexpr std::uint32_t kErrorNotPlainFile = 1920;

// Who else may open the file while this handle holds it (Windows share modes).
// On Linux, none takes an exclusive lock on the open file (a second holder, in
// this process or another, fails with 32); read and read_delete take none,
// since POSIX never refuses a rename or delete of an open file.
enum class FileShare : std::uint32_t {
  none = 0,         // single-instance lock, ".tmp" files
  read = 1,         // FILE_SHARE_READ: the log, ".part" files
  read_delete = 5,  // FILE_SHARE_READ | FILE_SHARE_DELETE: readers
};

class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;

  // Each open closes a file held before. On failure the handle stays closed.

  // An existing file for reading, others may read and delete it.
  // sequential: hint that the file is read once front to back. Only a
  // regular file (a link to one is followed) is opened, and never in a way
  // that waits: a FIFO or a device fails with kErrorNotPlainFile.
  [[nodiscard]] bool open_read(const std::wstring& path, bool sequential = false);
  // As open_read (sequential), for a file the launcher made itself (a staged
  // blob): never through a link, and only a regular file with exactly one
  // link (Windows: no reparse point, one link). Anything else fails with
  // kErrorNotPlainFile and is left as it is.
  [[nodiscard]] bool open_read_own(const std::wstring& path);
  // Reading and writing; created when absent, kept when present (OPEN_ALWAYS).
  // Never opened through a link: an entry of that name that is a link
  // (Windows: a reparse point; Linux: also a file with a second hard link)
  // is removed and the file created anew, so a resumed ".part" or the lock
  // can never write into a file elsewhere.
  [[nodiscard]] bool open_always(const std::wstring& path, FileShare share);
  // Writing only; created when absent, truncated when present (CREATE_ALWAYS).
  // With FileShare::none on Linux the lock is taken before truncating.
  [[nodiscard]] bool create_always(const std::wstring& path, FileShare share);
  // Writing only, always a new file: an existing entry of that name (a file
  // or a link, never what it points to) is removed first, then the file is
  // created exclusively (Windows: CREATE_NEW). For the launcher's own
  // temporary files and the log.
  [[nodiscard]] bool create_fresh(const std::wstring& path, FileShare share);

  bool is_open() const { return handle_ != -1; }

  // Reads up to capacity bytes at the current position; got = 0 at the end.
  [[nodiscard]] bool read(void* buffer, std::size_t capacity, std::size_t& got);
  // Writes all size bytes at the current position (in pieces of at most
  // 1 MiB). A write that stores fewer bytes fails (code 112 when the OS gave
  // no other reason).
  [[nodiscard]] bool write_all(const void* data, std::size_t size);
  // Moves the position to offset from the start.
  [[nodiscard]] bool seek(std::uint64_t offset);
  // The file's current size in bytes.
  [[nodiscard]] bool size(std::uint64_t& bytes);
  // Cuts (or extends) the file at the current position.
  [[nodiscard]] bool set_end();
  // Flushes the file's data and metadata to the disk.
  [[nodiscard]] bool flush();
  // A hint, no failure: starts writing the length bytes that end at the
  // current position to the disk without waiting, so that a later flush()
  // finds little left to write. Linux writes dirty pages late and a flush
  // then waits for all of them; Windows' cache manager already writes behind
  // on its own, so there it does nothing.
  void start_write_back(std::uint64_t length);
  // Closes the file; nothing happens when it is closed already.
  void close();

  // The code of the last failed operation; 0 if none failed.
  std::uint32_t last_error() const { return error_; }

 private:
  bool fail(std::uint32_t code);
  [[nodiscard]] bool open_existing(const std::wstring& path, bool sequential, bool own);

  std::intptr_t handle_ = -1;  // HANDLE value or fd; -1 is closed on both
  std::uint32_t error_ = 0;
#if !defined(_WIN32)
  std::string path_;  // UTF-8, for the test seam's path filter
#endif
};

}  // namespace zrk
