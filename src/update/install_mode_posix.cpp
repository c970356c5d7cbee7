#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "support/text.h"
#include "support/unique_fd_posix.h"
#include "update/install_mode.h"

namespace zrk {

void prepare_installed_file(const std::wstring& path) {
  UniqueFd fd(::open(to_utf8(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return;
  char head[4] = {};
  const ssize_t n = ::read(fd.get(), head, sizeof head);
  const bool elf = n == 4 && std::memcmp(head,
                                         "\x7f"
                                         "ELF",
                                         4) == 0;
  const bool script = n >= 2 && head[0] == '#' && head[1] == '!';
  ::fchmod(fd.get(), (elf || script) ? 0755 : 0644);
}

}  // namespace zrk
