#include <cerrno>

#include "file_blocker.h"
#include "support/fault_injection.h"
#include "support/text.h"

namespace zrk::test {

struct FileBlocker::Impl {
  bool armed = false;
};

FileBlocker::FileBlocker() : impl_(std::make_unique<Impl>()) {}
FileBlocker::~FileBlocker() { release(); }

bool FileBlocker::block(const std::wstring& path) {
  // EBUSY maps to the sharing violation that a Windows handle without
  // sharing gives, and is retried by move_file and delete_file the same way.
  const std::string native = to_utf8(path);
  fault::inject(fault::Op::rename, EBUSY, -1, native);
  fault::inject(fault::Op::unlink, EBUSY, -1, native);
  impl_->armed = true;
  return true;
}

void FileBlocker::release() {
  if (impl_->armed) fault::clear();
  impl_->armed = false;
}

}  // namespace zrk::test
