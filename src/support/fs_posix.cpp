// Linux side of the file operations. Paths are plain POSIX paths ("/"), so
// long_path is the identity; "in use" and "denied" errno values map onto the
// Windows codes that the retry rules and callers know (support/text.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "support/fault_injection.h"
#include "support/file_handle.h"
#include "support/fs.h"
#include "support/fs_os.h"
#include "support/text.h"
#include "support/unique_dir_posix.h"
#include "support/unique_fd_posix.h"

namespace zrk {
namespace {

bool stat_path(const std::wstring& path, struct stat& st) {
  return ::stat(to_utf8(path).c_str(), &st) == 0;
}

// 100-ns units between 1601-01-01 and 1970-01-01, so that cached times have
// the same meaning as on Windows.
constexpr std::uint64_t kEpochOffsetSeconds = 11644473600ull;

}  // namespace

std::wstring long_path(const std::wstring& path) { return path; }

std::wstring join_path(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (folder.back() == L'/') return folder + name;
  return folder + L'/' + name;
}

std::wstring parent_path(const std::wstring& path) {
  const std::size_t last = path.rfind(L'/');
  if (last == std::wstring::npos) return std::wstring();
  if (last == 0) return L"/";
  return path.substr(0, last);
}

std::wstring file_name_of(const std::wstring& path) {
  const std::size_t last = path.rfind(L'/');
  return last == std::wstring::npos ? path : path.substr(last + 1);
}

std::wstring full_path(const std::wstring& path) {
  std::wstring absolute = path;
  if (path.empty() || path[0] != L'/') {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) return path;
      buffer.resize(buffer.size() * 2);
    }
    absolute = join_path(from_utf8(buffer.data()), path);
  }
  // Resolve "." and ".." as text, as GetFullPathNameW does, without touching
  // the file system (the path need not exist).
  std::vector<std::wstring> parts;
  std::size_t start = 1;
  while (start <= absolute.size()) {
    std::size_t end = absolute.find(L'/', start);
    if (end == std::wstring::npos) end = absolute.size();
    const std::wstring part = absolute.substr(start, end - start);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::wstring out;
  for (const std::wstring& part : parts) out += L'/' + part;
  return out.empty() ? L"/" : out;
}

bool is_directory(const std::wstring& path) {
  struct stat st;
  return stat_path(path, st) && S_ISDIR(st.st_mode);
}

bool is_file(const std::wstring& path) {
  struct stat st;
  return stat_path(path, st) && !S_ISDIR(st.st_mode);
}

bool file_info(const std::wstring& path, std::uint64_t& size, std::uint64_t& write_time,
               std::uint32_t* attributes) {
  struct stat st;
  if (!stat_path(path, st) || S_ISDIR(st.st_mode)) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  write_time = (static_cast<std::uint64_t>(st.st_mtim.tv_sec) + kEpochOffsetSeconds) * 10000000ull +
               static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100;
  if (attributes != nullptr) {
    *attributes = (st.st_mode & 0222) == 0 ? kAttributeReadOnly : kAttributeNormal;
  }
  return true;
}

std::uint64_t free_disk_space(const std::wstring& folder) {
  struct statvfs vfs;
  if (::statvfs(to_utf8(folder).c_str(), &vfs) != 0) return 0;
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

std::vector<std::wstring> list_directory(const std::wstring& folder) {
  std::vector<std::wstring> names;
  UniqueDir dir(::opendir(to_utf8(folder).c_str()));
  if (dir.get() == nullptr) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(from_utf8(name));
  }
  return names;
}

namespace {

// The resolved form of an existing path; empty when it cannot be resolved.
std::string resolved(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string out = real;
  std::free(real);
  return out;
}

}  // namespace

std::wstring outside_folder_link(const std::wstring& root, const std::wstring& path) {
  const std::string top = to_utf8(root);
  const std::string full = to_utf8(path);
  if (full.size() <= top.size() + 1 || full.compare(0, top.size(), top) != 0) return {};
  std::string real_top;
  for (std::size_t end = full.find('/', top.size() + 1); end != std::string::npos;
       end = full.find('/', end + 1)) {
    const std::string folder = full.substr(0, end);
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) return {};
    if (!S_ISLNK(st.st_mode)) continue;
    if (real_top.empty()) real_top = resolved(top);
    const std::string target = resolved(folder);
    const bool inside = !target.empty() && !real_top.empty() &&
                        (target == real_top || (target.compare(0, real_top.size(), real_top) == 0 &&
                                                target[real_top.size()] == '/'));
    if (!inside) return from_utf8(folder);
  }
  return {};
}

bool make_own_folder(const std::wstring& path) {
  const std::string target = to_utf8(path);
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    // A link or a file under the launcher's own name: unlink removes the
    // entry, never what a link leads to.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) return false;
  }
  if (::mkdir(target.c_str(), 0777) == 0) return true;
  return errno == EEXIST && ::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool delete_own_files(const std::wstring& folder,
                      const std::function<bool(const std::wstring& name)>& owned) {
  // O_NOFOLLOW: a folder that is a link is not emptied through it.
  const int fd = ::open(to_utf8(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  UniqueDir dir(::fdopendir(fd));
  if (dir.get() == nullptr) {
    ::close(fd);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && owned(from_utf8(name))) names.push_back(name);
  }
  bool all_gone = true;
  for (const std::string& name : names) {
    // Relative to the folder's own descriptor and without following: a link
    // is removed as the link, and a folder swapped in meanwhile is kept.
    struct stat st;
    if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) all_gone = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) continue;
    const std::string path = to_utf8(join_path(folder, from_utf8(name)));
    if (fault::take(fault::Op::unlink, path) != 0) {
      all_gone = false;
      continue;
    }
    if (::unlinkat(::dirfd(dir.get()), name.c_str(), 0) != 0 && errno != ENOENT) all_gone = false;
  }
  return all_gone;
}

std::wstring resolved_path(const std::wstring&, const std::wstring& path) {
  const std::string full = to_utf8(path);
  // From the parent upwards: the first folder that exists takes the rest.
  for (std::size_t end = full.rfind('/'); end != std::string::npos && end != 0;
       end = full.rfind('/', end - 1)) {
    const std::string real = resolved(full.substr(0, end));
    if (!real.empty()) return from_utf8(real == "/" ? full.substr(end) : real + full.substr(end));
  }
  return {};
}

void clear_read_only(const std::wstring& path) {
  struct stat st;
  if (!stat_path(path, st) || (st.st_mode & 0222) != 0) return;
  ::chmod(to_utf8(path).c_str(), (st.st_mode & 07777) | S_IWUSR);
}

void set_hidden(const std::wstring&) {}

bool copy_file(const std::wstring& from, const std::wstring& to, std::uint32_t& error) {
  error = 0;
  if (const int injected = fault::take(fault::Op::copy, to_utf8(to))) {
    error = error_code_from_errno(injected);
    return false;
  }
  FileHandle source;
  if (!source.open_read(from, true)) {
    error = source.last_error();
    return false;
  }
  FileHandle target;
  if (!target.create_fresh(to, FileShare::read)) {
    error = target.last_error();
    return false;
  }
  std::vector<char> buffer(1024 * 1024);
  while (true) {
    std::size_t got = 0;
    if (!source.read(buffer.data(), buffer.size(), got)) {
      error = source.last_error();
      return false;
    }
    if (got == 0) break;
    if (!target.write_all(buffer.data(), got)) {
      error = target.last_error();
      return false;
    }
  }
  // A copied game program must stay executable.
  struct stat st;
  if (stat_path(from, st)) ::chmod(to_utf8(to).c_str(), st.st_mode & 07777);
  return true;
}

namespace os {

std::uint32_t move_replace(const std::wstring& from, const std::wstring& to) {
  const std::string target = to_utf8(to);
  if (const int injected = fault::take(fault::Op::rename, target)) {
    return error_code_from_errno(injected);
  }
  if (::rename(to_utf8(from).c_str(), target.c_str()) == 0) return 0;
  return last_os_error();
}

std::uint32_t delete_one(const std::wstring& path) {
  const std::string target = to_utf8(path);
  if (const int injected = fault::take(fault::Op::unlink, target)) {
    return error_code_from_errno(injected);
  }
  if (::unlink(target.c_str()) == 0) return 0;
  return last_os_error();
}

void remove_entry(const std::wstring& path) { ::unlink(to_utf8(path).c_str()); }

std::uint32_t create_directory(const std::wstring& path, bool owner_only) {
  if (::mkdir(to_utf8(path).c_str(), owner_only ? 0700 : 0777) == 0) return 0;
  return last_os_error();
}

std::uint32_t remove_folder(const std::wstring& path) {
  if (::rmdir(to_utf8(path).c_str()) == 0) return 0;
  return last_os_error();
}

void sync_parent_folder(const std::wstring& path) {
  std::wstring folder = parent_path(path);
  if (folder.empty()) folder = L".";
  UniqueFd dir(::open(to_utf8(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace os
}  // namespace zrk
