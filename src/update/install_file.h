// The two platform steps of putting a staged blob in place that the file
// layer does not offer. Blocking file I/O; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zrk {

// Copies from onto to, overwriting an existing to. False with the system
// error code on failure (to may then hold partial content).
bool copy_file_over(const std::wstring& from, const std::wstring& to, std::uint32_t& error);

// Gives a file that is about to become a game file the permissions it needs:
// on Linux executable (0755) when it starts with an ELF header or "#!", else
// 0644; nothing on Windows. Failures are ignored: the content is right anyway.
void prepare_installed_file(const std::wstring& path);

// The calling thread's last system error code (for a failed folder creation).
std::uint32_t last_system_error();

}  // namespace zrk
