// The few OS primitives under the portable file operations (support/fs.cpp);
// one implementation per platform in fs_win32.cpp / fs_posix.cpp. Internal to
// the support layer. Codes are the Windows-style codes of support/text.h.
#pragma once

#include <cstdint>
#include <string>

namespace zrk::os {

// One rename of from onto to, replacing to; 0 on success, else the code.
std::uint32_t move_replace(const std::wstring& from, const std::wstring& to);
// One deletion of a file; 0 on success, else the code.
std::uint32_t delete_one(const std::wstring& path);
// Removes the entry under path itself, never what a link there points to (a
// folder link as a folder link; a real folder is left alone). No retries,
// errors ignored: a create that must be exclusive then fails.
void remove_entry(const std::wstring& path);
// One folder creation (parents must exist); 0 on success, else the code.
// owner_only: for the user alone where the platform has modes (Linux 0700).
std::uint32_t create_directory(const std::wstring& path, bool owner_only = false);
// One removal of an empty folder; 0 on success, else the code.
std::uint32_t remove_folder(const std::wstring& path);
// Makes a completed rename into the folder of path durable (no-op where the
// rename itself is written through).
void sync_parent_folder(const std::wstring& path);

}  // namespace zrk::os
