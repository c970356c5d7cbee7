// Makes replacing or deleting one file fail the way a program holding it open
// does: on Windows a second handle without sharing, on Linux (where an open
// file never stops a rename) the file layer's fault seam with the same error.
#pragma once

#include <memory>
#include <string>

namespace zrk::test {

class FileBlocker {
 public:
  FileBlocker();
  ~FileBlocker();
  FileBlocker(const FileBlocker&) = delete;
  FileBlocker& operator=(const FileBlocker&) = delete;

  // Blocks replacing and deleting path (which must exist on Windows).
  bool block(const std::wstring& path);
  void release();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zrk::test
