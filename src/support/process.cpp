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

}  // namespace zrk
