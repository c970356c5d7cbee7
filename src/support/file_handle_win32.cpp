// FileHandle over a Win32 file HANDLE, opened on the long-path form.
#include <windows.h>

#include "support/file_handle.h"
#include "support/fs.h"
#include "support/fs_os.h"
#include "support/os_error.h"

namespace zrk {
namespace {

constexpr std::size_t kMaxPiece = 1024 * 1024;

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

bool is_reparse_point(const std::wstring& long_form) {
  const DWORD attributes = GetFileAttributesW(long_form.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

FileHandle::~FileHandle() { close(); }

FileHandle::FileHandle(FileHandle&& other) noexcept : handle_(other.handle_), error_(other.error_) {
  other.handle_ = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    error_ = other.error_;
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
    CloseHandle(as_handle(handle_));
    handle_ = -1;
  }
}

static_assert(sizeof(std::intptr_t) == sizeof(HANDLE), "a HANDLE fits the handle member");

bool FileHandle::open_read(const std::wstring& path, bool sequential) {
  return open_existing(path, sequential, false);
}

bool FileHandle::open_read_own(const std::wstring& path) { return open_existing(path, true, true); }

bool FileHandle::open_existing(const std::wstring& path, bool sequential, bool own) {
  close();
  DWORD flags = sequential ? FILE_FLAG_SEQUENTIAL_SCAN : FILE_ATTRIBUTE_NORMAL;
  // The launcher's own file is opened as the entry itself, a link included,
  // so that the checks below see the link and not where it leads.
  if (own) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(h);
  // A pipe or a device under a file's name is nothing to hash or copy.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    close();
    return fail(kErrorNotPlainFile);
  }
  if (!own) return true;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    const DWORD code = GetLastError();
    close();
    return fail(code);
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      info.nNumberOfLinks != 1) {
    close();
    return fail(kErrorNotPlainFile);
  }
  return true;
}

bool FileHandle::open_always(const std::wstring& path, FileShare share) {
  close();
  const std::wstring target = long_path(path);
  // A junction or symbolic link under this name is replaced by a file of our
  // own; FILE_FLAG_OPEN_REPARSE_POINT keeps even a link swapped in meanwhile
  // from being followed.
  if (is_reparse_point(target)) os::remove_entry(target);
  HANDLE h =
      CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, static_cast<DWORD>(share), nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(h);
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && info.nNumberOfLinks == 1) {
    return true;
  }
  // A second name of a file elsewhere (or a link swapped in): a file of our
  // own takes its place, so nothing is written into the other file.
  close();
  os::remove_entry(target);
  h = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, static_cast<DWORD>(share), nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool FileHandle::create_always(const std::wstring& path, FileShare share) {
  close();
  HANDLE h = CreateFileW(long_path(path).c_str(), GENERIC_WRITE, static_cast<DWORD>(share), nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool FileHandle::create_fresh(const std::wstring& path, FileShare share) {
  close();
  const std::wstring target = long_path(path);
  os::remove_entry(target);
  HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, static_cast<DWORD>(share), nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool FileHandle::read(void* buffer, std::size_t capacity, std::size_t& got) {
  got = 0;
  if (handle_ == -1) return fail(ERROR_INVALID_HANDLE);
  const DWORD want = capacity > 0x40000000u ? 0x40000000u : static_cast<DWORD>(capacity);
  DWORD read = 0;
  if (!ReadFile(as_handle(handle_), buffer, want, &read, nullptr)) return fail(GetLastError());
  got = read;
  return true;
}

bool FileHandle::write_all(const void* data, std::size_t size) {
  if (handle_ == -1) return fail(ERROR_INVALID_HANDLE);
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const DWORD piece = static_cast<DWORD>(size - done < kMaxPiece ? size - done : kMaxPiece);
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), bytes + done, piece, &written, nullptr)) {
      return fail(GetLastError());
    }
    // A synchronous write to a disk file only comes up short when the volume
    // is full.
    if (written != piece) return fail(kErrorDiskFull);
    done += written;
  }
  return true;
}

bool FileHandle::seek(std::uint64_t offset) {
  if (handle_ == -1) return fail(ERROR_INVALID_HANDLE);
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(as_handle(handle_), distance, nullptr, FILE_BEGIN)) {
    return fail(GetLastError());
  }
  return true;
}

bool FileHandle::size(std::uint64_t& bytes) {
  if (handle_ == -1) return fail(ERROR_INVALID_HANDLE);
  LARGE_INTEGER value;
  if (!GetFileSizeEx(as_handle(handle_), &value)) return fail(GetLastError());
  bytes = static_cast<std::uint64_t>(value.QuadPart);
  return true;
}

bool FileHandle::set_end() {
  if (handle_ == -1) return fail(ERROR_INVALID_HANDLE);
  if (!SetEndOfFile(as_handle(handle_))) return fail(GetLastError());
  return true;
}

// The cache manager writes dirty pages behind by itself; nothing to start.
void FileHandle::start_write_back(std::uint64_t) {}

bool FileHandle::flush() {
  if (handle_ == -1) return fail(ERROR_INVALID_HANDLE);
  if (!FlushFileBuffers(as_handle(handle_))) return fail(GetLastError());
  return true;
}

}  // namespace zrk
