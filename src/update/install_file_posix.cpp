#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "support/text.h"
#include "update/install_file.h"

namespace zrk {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool copy_file_over(const std::wstring& from, const std::wstring& to, std::uint32_t& error) {
  error = 0;
  Fd in(::open(to_utf8(from).c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    error = static_cast<std::uint32_t>(errno);
    return false;
  }
  Fd out(::open(to_utf8(to).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) {
    error = static_cast<std::uint32_t>(errno);
    return false;
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = static_cast<std::uint32_t>(errno);
      return false;
    }
    if (n == 0) return true;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out.get(), buffer.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = w < 0 ? static_cast<std::uint32_t>(errno) : static_cast<std::uint32_t>(ENOSPC);
        return false;
      }
      off += w;
    }
  }
}

void prepare_installed_file(const std::wstring& path) {
  const std::string native = to_utf8(path);
  char head[4] = {};
  ssize_t n = 0;
  {
    Fd fd(::open(native.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return;
    n = ::read(fd.get(), head, sizeof head);
  }
  const bool elf = n == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0;
  const bool script = n >= 2 && head[0] == '#' && head[1] == '!';
  ::chmod(native.c_str(), (elf || script) ? 0755 : 0644);
}

std::uint32_t last_system_error() { return static_cast<std::uint32_t>(errno); }

}  // namespace zrk
