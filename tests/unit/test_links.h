// Links for tests, made the platform's way: symlink(2) on Linux,
// CreateSymbolicLinkW on Windows (std::filesystem of the cross build cannot
// make links). Each make function is true only when the link exists
// afterwards: Wine reports success for CreateSymbolicLinkW and makes nothing.
#pragma once

#include <string>

namespace zrk::test {

bool make_folder_link(const std::wstring& target, const std::wstring& link);
bool make_file_link(const std::wstring& target, const std::wstring& link);
// The entry itself is a link the OS reports as one (Linux: a symbolic link;
// Windows: a reparse point).
bool is_link(const std::wstring& path);

}  // namespace zrk::test
