// Gives a file that is about to become a game file the permissions it needs.
// Blocking file I/O; any thread.
#pragma once

#include <string>

namespace zrk {

// Linux: mode 0755 when the content starts with an ELF header or "#!", else
// 0644. Windows: nothing (there is no execute permission to give). Failures
// are ignored: the content is right either way and a failed start reports.
void prepare_installed_file(const std::wstring& path);

}  // namespace zrk
