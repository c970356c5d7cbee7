// File-system operations over wide-string paths. Every path handed to the OS
// goes through long_path; replacing and deleting files is retried while
// another program holds them; small files are written atomically through a
// ".tmp" sibling.
//
// No function shows anything or writes to the log. They keep no state and may
// be called from any thread; move_file and delete_file block for up to about
// six seconds while they retry. Error codes are the Windows-style codes
// described in support/text.h (on Linux mapped from errno).
//
// Paths use the platform separator ('\' on Windows, '/' on Linux). Callers pass
// absolute paths; no normalisation is done apart from the long-path prefix.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zrk {

#if defined(_WIN32)
inline constexpr wchar_t kPathSeparator = L'\\';
#else
inline constexpr wchar_t kPathSeparator = L'/';
#endif

// Attribute bits of file_info (Windows values; Linux reports read-only when the
// file has no write permission bit, and normal otherwise).
inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeHidden = 0x2;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeNormal = 0x80;

// --- path text (no I/O) ---

// Windows: "\\?\" + path, "\\?\UNC\" + rest for "\\server\share", unchanged
// when already prefixed. Linux: the path unchanged.
std::wstring long_path(const std::wstring& path);

// name if folder is empty; folder + name if folder ends with the separator;
// else folder + separator + name.
std::wstring join_path(const std::wstring& folder, const std::wstring& name);

// Everything before the last separator (Windows: '\' or '/'); a drive root
// such as "C:\" (Linux: "/") when that separator is the root's; empty when the
// path has no separator.
std::wstring parent_path(const std::wstring& path);

// Everything after the last separator; the whole path when there is none.
std::wstring file_name_of(const std::wstring& path);

// The absolute form of path (Windows: GetFullPathNameW; Linux: relative paths
// are taken from the current folder and "." / ".." are resolved as text, no
// links followed), trailing separators removed except on a root. The input
// unchanged if the OS call fails. Does I/O only to read the current folder.
std::wstring full_path(const std::wstring& path);

// --- queries ---

bool is_directory(const std::wstring& path);
// Exists and is not a directory.
bool is_file(const std::wstring& path);

// Size and last-write time (100-ns units since 1601-01-01 UTC, also on Linux,
// where it is the modification time) of a file. False for a missing path or a
// directory; the outputs are then untouched. attributes: see kAttribute*.
[[nodiscard]] bool file_info(const std::wstring& path, std::uint64_t& size,
                             std::uint64_t& write_time, std::uint32_t* attributes = nullptr);

// Bytes available to the calling user on the volume of folder; 0 on failure.
std::uint64_t free_disk_space(const std::wstring& folder);

// Names (not paths) of all entries of folder, without "." and "..", in the
// order the OS returns them. Empty when the folder cannot be opened.
std::vector<std::wstring> list_directory(const std::wstring& folder);

// The first folder on the way from root down to path (a path below root, its
// last component not included) that is a link leading outside root: on Linux
// a symbolic link whose target is not root or below it (or cannot be
// resolved); on Windows a junction or symbolic link (a reparse point of
// either kind), wherever it leads. Empty when there is none; the walk ends
// at the first folder that does not exist yet. Writes and deletes are never
// made through such a folder.
std::wstring outside_folder_link(const std::wstring& root, const std::wstring& path);

// path (below root) as the file system resolves it: the longest existing
// folder on the way with every link resolved (Linux: realpath), the rest
// appended as written; the last component is never followed. Windows follows
// no link (see outside_folder_link): the path unchanged (full_path) when no
// folder below root on the way is a junction or symbolic link (by the
// reparse attribute; a reparse point of another known kind is a real
// folder), empty when one is. Empty also when it cannot be resolved.
std::wstring resolved_path(const std::wstring& root, const std::wstring& path);

// --- changes ---

// Creates path and every missing parent. True when path is a folder afterwards
// (also when another thread or process created it first). An empty path fails.
[[nodiscard]] bool create_directories(const std::wstring& path);

// Who may enter the folders create_directories makes. owner_only is for
// folders of secrets (Linux: mode 0700 before the umask; Windows: the usual
// permissions inherited from the parent, as with inherited).
enum class FolderAccess { inherited, owner_only };

// As create_directories; error: 0 on success, else the code of the failure
// (87 for an empty path, 183 when a file stands where a folder should be).
[[nodiscard]] bool create_directories(const std::wstring& path, std::uint32_t& error,
                                      FolderAccess access = FolderAccess::inherited);

// Makes path a real folder for the launcher's own use (a staging folder
// inside the state folder): an entry under that name that is not a real
// folder (a folder link or junction, a link to a file, a file) is removed
// first, the link itself and never what it leads to, then the folder is
// created (parents must exist). True when path is a real folder afterwards.
[[nodiscard]] bool make_own_folder(const std::wstring& path);

// Deletes the entries of folder whose names `owned` accepts and that are not
// folders, without following a link: a link among them is removed as the
// link, and a folder that is itself a link (Linux) or a reparse point
// (Windows) is left alone entirely. Other names are never touched. No
// retries. True when every accepted entry is gone (also for a missing folder).
[[nodiscard]] bool delete_own_files(const std::wstring& folder,
                                    const std::function<bool(const std::wstring& name)>& owned);

// Removes the read-only attribute (Linux: adds the owner's write permission)
// if it is set. Errors are ignored.
void clear_read_only(const std::wstring& path);

// Marks a file or folder hidden (Windows attribute; no-op on Linux, where the
// leading "." of the launcher's own folders already hides them). Errors are
// ignored.
void set_hidden(const std::wstring& path);

// Renames from onto to, replacing an existing to. Up to 10 attempts, waiting
// 150 + 100*k ms after failed attempt k, while the error is 5, 32 or 33; after
// error 5, clears the read-only attribute of to. error: 0 on success, else the
// last code.
[[nodiscard]] bool move_file(const std::wstring& from, const std::wstring& to,
                             std::uint32_t& error);

// Deletes a file; a missing file (error 2 or 3) counts as deleted at once.
// Same retries as move_file (clearing read-only on path). error as move_file.
[[nodiscard]] bool delete_file(const std::wstring& path, std::uint32_t& error);

// Removes an empty folder; a missing one counts as removed. Same retries as
// delete_file. error as move_file.
[[nodiscard]] bool remove_empty_folder(const std::wstring& path, std::uint32_t& error);

// Copies from into a new file to: an existing entry under that name (a file or
// a link, never what it points to) is removed first, then to is created
// exclusively (Windows: CopyFileExW with COPY_FILE_FAIL_IF_EXISTS). No
// retries. error: 0 on success, else the code of the failure.
[[nodiscard]] bool copy_file(const std::wstring& from, const std::wstring& to,
                             std::uint32_t& error);

// Reads a whole file of at most max_size bytes in 1 MiB chunks. False (out
// empty) when it cannot be opened or read, is larger than max_size, or shrinks
// while read. An empty file gives true with empty out.
[[nodiscard]] bool read_file(const std::wstring& path, std::string& out, std::uint64_t max_size);

// Replaces the whole content of path: writes path + ".tmp" (created fresh, as
// FileHandle::create_fresh, and exclusively),
// flushes it to disk, then move_file onto path (Linux: and syncs the folder so
// the rename is durable). On failure the ".tmp" file is removed and the old
// content stays. Zero bytes give an empty file.
[[nodiscard]] bool write_file_atomic(const std::wstring& path, const std::string& bytes);
// As write_file_atomic; error: 0 on success, else the code of the failure.
[[nodiscard]] bool write_file_atomic(const std::wstring& path, const std::string& bytes,
                                     std::uint32_t& error);

// Test-only: divides the retry waits of move_file and delete_file by this
// factor (1 in the launcher) so tests of the retry rules stay fast. Any thread.
void set_fs_retry_delay_divisor(std::uint32_t divisor);

}  // namespace zrk
