// An owned POSIX file descriptor for the Linux back-end files: closed when the
// owner goes out of scope, so no flow code calls close itself. Non-copyable;
// one thread at a time.
#pragma once

#include <unistd.h>

namespace zrk {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace zrk
