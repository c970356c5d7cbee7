#include <windows.h>

#include "support/fs.h"
#include "test_links.h"

namespace zrk::test {
namespace {

bool make_link(const std::wstring& target, const std::wstring& link, DWORD flags) {
  return CreateSymbolicLinkW(long_path(link).c_str(), target.c_str(),
                             flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
         GetFileAttributesW(long_path(link).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool make_folder_link(const std::wstring& target, const std::wstring& link) {
  return make_link(target, link, SYMBOLIC_LINK_FLAG_DIRECTORY);
}

bool make_file_link(const std::wstring& target, const std::wstring& link) {
  return make_link(target, link, 0);
}

bool is_link(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace zrk::test
