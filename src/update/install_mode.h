// Gives a file that is about to become a game file the permissions it needs.
// Blocking file I/O; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zrk {

// Checks that path is the launcher's own plain file (a staged blob or its
// copy: a regular file with one link, not a link) and, on Linux, sets mode
// 0755 when its content starts with an ELF header or "#!", else 0644,
// through the file's own descriptor. Windows has no execute permission to
// give. False with code (kErrorNotPlainFile for anything but a plain file)
// when it is not such a file or cannot be opened; nothing is changed then.
// A failed mode change is not a failure: the content is right either way
// and a failed start reports.
[[nodiscard]] bool prepare_installed_file(const std::wstring& path, std::uint32_t& code);

}  // namespace zrk
