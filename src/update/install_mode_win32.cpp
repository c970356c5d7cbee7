#include "support/file_handle.h"
#include "update/install_mode.h"

namespace zrk {

bool prepare_installed_file(const std::wstring& path, std::uint32_t& code) {
  FileHandle file;
  code = 0;
  if (file.open_read_own(path)) return true;
  code = file.last_error();
  return false;
}

}  // namespace zrk
