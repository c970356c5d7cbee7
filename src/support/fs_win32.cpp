// Windows side of the file operations, every OS call on the long-path form so
// that paths beyond 260 characters work.
#include <windows.h>

#include "support/fs.h"
#include "support/fs_os.h"

namespace zrk {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::size_t last_separator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

// Owns a FindFirstFileExW search handle.
class FindHandle {
 public:
  explicit FindHandle(HANDLE h) : h_(h) {}
  ~FindHandle() {
    if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The entry under path itself (no wildcard), with its attributes and
// reparse tag; false when there is none.
bool find_entry(const std::wstring& path, WIN32_FIND_DATAW& data) {
  FindHandle find(FindFirstFileExW(long_path(path).c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0));
  return find.get() != INVALID_HANDLE_VALUE;
}

bool is_real_folder(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

std::wstring long_path(const std::wstring& path) {
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path;
  if (path.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

std::wstring join_path(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (folder.back() == L'\\') return folder + name;
  return folder + L'\\' + name;
}

std::wstring parent_path(const std::wstring& path) {
  const std::size_t last = last_separator(path);
  if (last == std::wstring::npos) return std::wstring();
  if (last == 2 && path[1] == L':') return path.substr(0, 3);
  return path.substr(0, last);
}

std::wstring file_name_of(const std::wstring& path) {
  const std::size_t last = last_separator(path);
  return last == std::wstring::npos ? path : path.substr(last + 1);
}

std::wstring full_path(const std::wstring& path) {
  std::wstring out = path;
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed != 0) {
    std::wstring buffer(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, buffer.data(), nullptr);
    if (length != 0 && length < needed) {
      buffer.resize(length);
      out = buffer;
    }
  }
  while (out.size() > 3 && is_separator(out.back())) out.pop_back();
  return out;
}

bool is_directory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool file_info(const std::wstring& path, std::uint64_t& size, std::uint64_t& write_time,
               std::uint32_t* attributes) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(long_path(path).c_str(), GetFileExInfoStandard, &data)) return false;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  write_time = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
               data.ftLastWriteTime.dwLowDateTime;
  if (attributes != nullptr) *attributes = data.dwFileAttributes;
  return true;
}

std::uint64_t free_disk_space(const std::wstring& folder) {
  std::wstring root = folder;
  if (!root.empty() && root.back() != L'\\') root += L'\\';
  ULARGE_INTEGER available;
  if (GetDiskFreeSpaceExW(long_path(root).c_str(), &available, nullptr, nullptr)) {
    return available.QuadPart;
  }
  // Some volumes refuse the long form of their root.
  if (GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) return available.QuadPart;
  return 0;
}

std::vector<std::wstring> list_directory(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  FindHandle find(FindFirstFileExW(long_path(join_path(folder, L"*")).c_str(), FindExInfoBasic,
                                   &data, FindExSearchNameMatch, nullptr, 0));
  if (find.get() == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find.get(), &data));
  return names;
}

std::wstring outside_folder_link(const std::wstring& root, const std::wstring& path) {
  if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0) return {};
  for (std::size_t end = path.find_first_of(L"\\/", root.size() + 1); end != std::wstring::npos;
       end = path.find_first_of(L"\\/", end + 1)) {
    std::wstring folder = path.substr(0, end);
    // The entry itself (no wildcard) with its reparse tag; other reparse
    // points, such as cloud-storage placeholders, are real folders.
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileExW(long_path(folder).c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, 0));
    if (find.get() == INVALID_HANDLE_VALUE) return {};
    // Where a junction or symbolic link leads is not read here: either kind
    // counts as leading outside.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT ||
         data.dwReserved0 == IO_REPARSE_TAG_SYMLINK)) {
      return folder;
    }
  }
  return {};
}

bool make_own_folder(const std::wstring& path) {
  const std::wstring target = long_path(path);
  WIN32_FIND_DATAW data;
  if (find_entry(path, data)) {
    if (is_real_folder(data)) return true;
    // RemoveDirectoryW on a junction or folder link and DeleteFileW on a
    // file link remove the link, never what it leads to. A folder reparse
    // point of another kind stays: Wine shows a Unix link to a folder with
    // no tag, and its RemoveDirectoryW would remove an empty target.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (data.dwReserved0 != IO_REPARSE_TAG_MOUNT_POINT &&
          data.dwReserved0 != IO_REPARSE_TAG_SYMLINK) {
        return false;
      }
      if (!RemoveDirectoryW(target.c_str())) return false;
    } else if (!DeleteFileW(target.c_str())) {
      return false;
    }
  }
  if (CreateDirectoryW(target.c_str(), nullptr)) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS && find_entry(path, data) && is_real_folder(data);
}

bool delete_own_files(const std::wstring& folder,
                      const std::function<bool(const std::wstring& name)>& owned) {
  WIN32_FIND_DATAW self;
  if (!find_entry(folder, self)) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  }
  // A junction or folder link is not emptied through.
  if (!is_real_folder(self)) return false;
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  {
    FindHandle find(FindFirstFileExW(long_path(join_path(folder, L"*")).c_str(), FindExInfoBasic,
                                     &data, FindExSearchNameMatch, nullptr, 0));
    if (find.get() == INVALID_HANDLE_VALUE) return false;
    do {
      const std::wstring name = data.cFileName;
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && owned(name)) {
        names.push_back(name);
      }
    } while (FindNextFileW(find.get(), &data));
  }
  bool all_gone = true;
  for (const std::wstring& name : names) {
    // DeleteFileW removes a file link itself, not its target.
    if (!DeleteFileW(long_path(join_path(folder, name)).c_str())) {
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) all_gone = false;
    }
  }
  return all_gone;
}

std::wstring resolved_path(const std::wstring& root, const std::wstring& path) {
  if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0) {
    return full_path(path);
  }
  for (std::size_t end = path.find_first_of(L"\\/", root.size() + 1); end != std::wstring::npos;
       end = path.find_first_of(L"\\/", end + 1)) {
    const std::wstring folder = path.substr(0, end);
    const DWORD attributes = GetFileAttributesW(long_path(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) break;  // nothing exists further down
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) continue;
    // Wine shows a Unix symbolic link with the attribute but no link tag in
    // the listing: only a tag of another kind makes it a real folder.
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileExW(long_path(folder).c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, 0));
    const bool other_kind = find.get() != INVALID_HANDLE_VALUE &&
                            (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                            data.dwReserved0 != 0 &&
                            data.dwReserved0 != IO_REPARSE_TAG_MOUNT_POINT &&
                            data.dwReserved0 != IO_REPARSE_TAG_SYMLINK;
    if (!other_kind) return {};
  }
  return full_path(path);
}

void clear_read_only(const std::wstring& path) {
  const std::wstring target = long_path(path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return;
  SetFileAttributesW(target.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

void set_hidden(const std::wstring& path) {
  SetFileAttributesW(long_path(path).c_str(), FILE_ATTRIBUTE_HIDDEN);
}

bool copy_file(const std::wstring& from, const std::wstring& to, std::uint32_t& error) {
  error = 0;
  // The copy is a new file: an entry under its name, a link included, is
  // removed first and never written through.
  const std::wstring target = long_path(to);
  os::remove_entry(target);
  if (CopyFileExW(long_path(from).c_str(), target.c_str(), nullptr, nullptr, nullptr,
                  COPY_FILE_FAIL_IF_EXISTS)) {
    return true;
  }
  error = GetLastError();
  return false;
}

namespace os {

std::uint32_t move_replace(const std::wstring& from, const std::wstring& to) {
  if (MoveFileExW(long_path(from).c_str(), long_path(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return GetLastError();
}

std::uint32_t delete_one(const std::wstring& path) {
  if (DeleteFileW(long_path(path).c_str())) return 0;
  return GetLastError();
}

void remove_entry(const std::wstring& path) {
  const std::wstring target = long_path(path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // Only a junction or directory symbolic link; RemoveDirectoryW removes
    // the link, not the folder it leads to.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) RemoveDirectoryW(target.c_str());
    return;
  }
  DeleteFileW(target.c_str());
}

// Windows folders take their permissions from the parent: owner_only changes nothing.
std::uint32_t create_directory(const std::wstring& path, bool) {
  if (CreateDirectoryW(long_path(path).c_str(), nullptr)) return 0;
  return GetLastError();
}

std::uint32_t remove_folder(const std::wstring& path) {
  if (RemoveDirectoryW(long_path(path).c_str())) return 0;
  return GetLastError();
}

// MOVEFILE_WRITE_THROUGH already makes the rename durable.
void sync_parent_folder(const std::wstring&) {}

}  // namespace os
}  // namespace zrk
