#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <vector>

#include "support/text.h"
#include "support/unique_handle_win32.h"
#include "update/running_program.h"

namespace zrk {

std::wstring running_program_prefix(const std::wstring& install_dir) { return install_dir + L"\\"; }

bool find_running_program(const std::wstring& install_dir, std::wstring& image_path) {
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return false;
  const std::wstring prefix = running_program_prefix(install_dir);
  const DWORD self = GetCurrentProcessId();
  std::vector<wchar_t> buffer(32768);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == 0 || entry.th32ProcessID == self) continue;
    UniqueHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process.valid()) continue;
    DWORD size = static_cast<DWORD>(buffer.size());
    if (QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size) == 0) continue;
    std::wstring path(buffer.data(), size);
    if (starts_with_ci(path, prefix)) {
      image_path = path;
      return true;
    }
  }
  return false;
}

}  // namespace zrk
