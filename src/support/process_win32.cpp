#include <windows.h>

#include "support/fs.h"
#include "support/process.h"
#include "support/unique_handle_win32.h"

namespace zrk {

extern const char kStartProcessCall[] = "CreateProcess";

bool start_process(const std::wstring& program, const std::vector<std::wstring>& args,
                   const std::wstring& working_dir, std::uint32_t& pid, std::uint32_t& error) {
  pid = 0;
  error = 0;
  // CreateProcessW may write into the command line, so it gets a copy.
  std::wstring line = command_line(program, args);
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info;
  ZeroMemory(&info, sizeof(info));
  const std::wstring folder = start_folder(working_dir);
  if (!CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &info)) {
    error = GetLastError();
    return false;
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  pid = info.dwProcessId;
  return true;
}

bool hand_over_process(const std::wstring& program, const std::vector<std::wstring>& args,
                       const std::wstring& working_dir,
                       const std::function<void(std::uint32_t pid)>& /*before_replacing*/,
                       std::uint32_t& pid, std::uint32_t& error) {
  // A process of its own: the old one ends and the new one waits for that.
  return start_process(program, args, working_dir, pid, error);
}

bool handed_over_in_place(std::uint32_t) { return false; }

void wait_for_process_exit(std::uint32_t pid, std::uint32_t timeout_ms) {
  if (pid == GetCurrentProcessId()) return;
  UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process.valid()) return;
  WaitForSingleObject(process.get(), timeout_ms);
}

std::wstring current_executable_path() {
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return std::wstring();
  return std::wstring(buffer.data(), n);
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

void make_executable(const std::wstring&) {}

bool is_executable(const std::wstring& path) { return is_file(path); }

unsigned usable_processor_count() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1;
}

}  // namespace zrk
