// An owned Win32 kernel handle (process, thread, snapshot) for the Windows
// back-end files: closed when the owner goes out of scope. Both null and
// INVALID_HANDLE_VALUE count as no handle, since the API families differ in
// which one they return on failure. Files have their own owner, FileHandle.
// Non-copyable; one thread at a time.
#pragma once

#include <windows.h>

namespace zrk {

class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~UniqueHandle() {
    if (valid()) CloseHandle(handle_);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace zrk
