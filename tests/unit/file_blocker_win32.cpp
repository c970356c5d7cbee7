#include "file_blocker.h"
#include "support/file_handle.h"

namespace zrk::test {

struct FileBlocker::Impl {
  FileHandle handle;
};

FileBlocker::FileBlocker() : impl_(std::make_unique<Impl>()) {}
FileBlocker::~FileBlocker() { release(); }

bool FileBlocker::block(const std::wstring& path) {
  return impl_->handle.open_always(path, FileShare::none);
}

void FileBlocker::release() { impl_->handle.close(); }

}  // namespace zrk::test
