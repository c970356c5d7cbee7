#include <windows.h>

#include "support/fs.h"
#include "update/install_file.h"

namespace zrk {

bool copy_file_over(const std::wstring& from, const std::wstring& to, std::uint32_t& error) {
  error = 0;
  if (CopyFileExW(long_path(from).c_str(), long_path(to).c_str(), nullptr, nullptr, nullptr, 0)) {
    return true;
  }
  error = GetLastError();
  return false;
}

void prepare_installed_file(const std::wstring&) {}

std::uint32_t last_system_error() { return GetLastError(); }

}  // namespace zrk
