// An owned POSIX directory stream for the Linux back-end files: closed when the
// owner goes out of scope. Non-copyable; one thread at a time.
#pragma once

#include <dirent.h>

namespace zrk {

class UniqueDir {
 public:
  explicit UniqueDir(DIR* dir) : dir_(dir) {}
  ~UniqueDir() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

}  // namespace zrk
