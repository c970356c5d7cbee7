#include <sys/stat.h>
#include <unistd.h>

#include "support/text.h"
#include "test_links.h"

namespace zrk::test {

bool make_folder_link(const std::wstring& target, const std::wstring& link) {
  return ::symlink(to_utf8(target).c_str(), to_utf8(link).c_str()) == 0;
}

bool make_file_link(const std::wstring& target, const std::wstring& link) {
  return make_folder_link(target, link);
}

bool is_link(const std::wstring& path) {
  struct stat st;
  return ::lstat(to_utf8(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace zrk::test
