#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "support/file_handle.h"
#include "support/text.h"
#include "support/unique_fd_posix.h"
#include "update/install_mode.h"

namespace zrk {

bool prepare_installed_file(const std::wstring& path, std::uint32_t& code) {
  code = 0;
  // Never through a link, and never on a file that has a second name
  // elsewhere: the mode change would reach that other file.
  UniqueFd fd(::open(to_utf8(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    code = errno == ELOOP ? kErrorNotPlainFile : last_os_error();
    return false;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    code = last_os_error();
    return false;
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    code = kErrorNotPlainFile;
    return false;
  }
  char head[4] = {};
  const ssize_t n = ::read(fd.get(), head, sizeof head);
  const bool elf = n == 4 && std::memcmp(head,
                                         "\x7f"
                                         "ELF",
                                         4) == 0;
  const bool script = n >= 2 && head[0] == '#' && head[1] == '!';
  // Ignored on purpose (see the header): the content is in place either way.
  static_cast<void>(::fchmod(fd.get(), (elf || script) ? 0755 : 0644));
  return true;
}

}  // namespace zrk
