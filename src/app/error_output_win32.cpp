#include <windows.h>

#include "app/error_output.h"
#include "app/launch_options.h"

namespace zrk {

bool write_error_output(const std::string& text) {
  // A GUI program has a standard error handle only when its starter gave it
  // one; there is no console of its own to write to.
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  return write_text(handle, text + "\n");
}

}  // namespace zrk
