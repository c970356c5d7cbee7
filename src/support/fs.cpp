// The platform-neutral file operations: the retry rules of move and delete,
// folder-chain creation, whole-file reads and atomic writes, written once over
// the primitives of fs_os.h and FileHandle.
#include "support/fs.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "support/file_handle.h"
#include "support/fs_os.h"
#include "support/os_error.h"

namespace zrk {
namespace {

constexpr int kAttempts = 10;
constexpr std::size_t kChunk = 1024 * 1024;

std::atomic<std::uint32_t> g_delay_divisor{1};

bool is_retried(std::uint32_t code) {
  return code == kErrorAccessDenied || code == kErrorSharingViolation ||
         code == kErrorLockViolation;
}

// The game or a virus scanner usually lets go of a file within a few seconds.
void wait_after_attempt(int attempt) {
  const std::uint32_t divisor = g_delay_divisor.load();
  const std::uint32_t ms = (150u + 100u * static_cast<std::uint32_t>(attempt)) / divisor;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

void set_fs_retry_delay_divisor(std::uint32_t divisor) {
  g_delay_divisor.store(divisor == 0 ? 1 : divisor);
}

bool create_directories(const std::wstring& path) {
  std::uint32_t error = 0;
  return create_directories(path, error);
}

bool create_directories(const std::wstring& path, std::uint32_t& error, FolderAccess access) {
  error = 0;
  if (path.empty()) {
    error = kErrorInvalidParameter;
    return false;
  }
  if (is_directory(path)) return true;
  const std::wstring parent = parent_path(path);
  if (!parent.empty() && parent != path && !is_directory(parent)) {
    if (!create_directories(parent, error, access)) return false;
  }
  const std::uint32_t code = os::create_directory(path, access == FolderAccess::owner_only);
  if (code == 0) return true;
  // Another thread or process may have created it in the meantime.
  if (code == kErrorAlreadyExists && is_directory(path)) return true;
  error = code;
  return false;
}

bool move_file(const std::wstring& from, const std::wstring& to, std::uint32_t& error) {
  error = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::uint32_t code = os::move_replace(from, to);
    if (code == 0) return true;
    error = code;
    if (code == kErrorAccessDenied) clear_read_only(to);
    if (!is_retried(code)) return false;
    wait_after_attempt(attempt);
  }
  return false;
}

bool delete_file(const std::wstring& path, std::uint32_t& error) {
  error = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::uint32_t code = os::delete_one(path);
    if (code == 0) return true;
    error = code;
    if (is_not_found(code)) return true;
    if (code == kErrorAccessDenied) clear_read_only(path);
    if (!is_retried(code)) return false;
    wait_after_attempt(attempt);
  }
  return false;
}

bool remove_empty_folder(const std::wstring& path, std::uint32_t& error) {
  error = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::uint32_t code = os::remove_folder(path);
    if (code == 0) return true;
    error = code;
    if (is_not_found(code)) return true;
    if (!is_retried(code)) return false;
    wait_after_attempt(attempt);
  }
  return false;
}

bool read_file(const std::wstring& path, std::string& out, std::uint64_t max_size) {
  out.clear();
  FileHandle file;
  if (!file.open_read(path)) return false;
  std::uint64_t size = 0;
  if (!file.size(size) || size > max_size) return false;
  out.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t want = out.size() - done < kChunk ? out.size() - done : kChunk;
    std::size_t got = 0;
    // Zero bytes before the end means the file shrank under us.
    if (!file.read(out.data() + done, want, got) || got == 0) {
      out.clear();
      return false;
    }
    done += got;
  }
  return true;
}

bool write_file_atomic(const std::wstring& path, const std::string& bytes) {
  std::uint32_t error = 0;
  return write_file_atomic(path, bytes, error);
}

bool write_file_atomic(const std::wstring& path, const std::string& bytes, std::uint32_t& error) {
  error = 0;
  const std::wstring temp = path + L".tmp";
  FileHandle file;
  // Created fresh: a stale ".tmp" that is a link must not carry the
  // content to where it points.
  if (!file.create_fresh(temp, FileShare::none)) {
    error = file.last_error();
    return false;
  }
  if (!file.write_all(bytes.data(), bytes.size()) || !file.flush()) {
    error = file.last_error();
    file.close();
    os::delete_one(temp);
    return false;
  }
  file.close();
  if (!move_file(temp, path, error)) {
    os::delete_one(temp);
    return false;
  }
  os::sync_parent_folder(path);
  return true;
}

}  // namespace zrk
