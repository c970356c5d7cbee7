// An owned POSIX file descriptor for the Linux back-end files: closed when the
// owner goes out of scope, so no flow code calls close itself. Non-copyable;
// one thread at a time.
#pragma once

#include <unistd.h>

namespace zrk {

// -1 is none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(-1); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up the descriptor without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held now and takes fd.
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and says whether the close succeeded, so that a write-back
  // lost at close is reported (errno tells why). False when none was held.
  [[nodiscard]] bool close_checked() {
    const int fd = release();
    return fd >= 0 && ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace zrk
