#include "support/process.h"

#include "support/text.h"

namespace zrk {

std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::wstring line = quote_arg(program);
  for (const std::wstring& arg : args) {
    line += L' ';
    line += quote_arg(arg);
  }
  return line;
}

std::wstring start_folder(const std::wstring& folder) {
  const bool bare_drive =
      folder.size() == 2 && folder[1] == L':' &&
      ((folder[0] >= L'A' && folder[0] <= L'Z') || (folder[0] >= L'a' && folder[0] <= L'z'));
  return bare_drive ? folder + L'\\' : folder;
}

}  // namespace zrk
