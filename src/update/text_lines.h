// Splits the content of the launcher's small text files into lines: at line
// feeds, one trailing carriage return removed per line, no extra line after a
// final line feed. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zrk {

// Calls f(std::string_view line) for every line of text, empty ones included.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    start = end + 1;
  }
}

}  // namespace zrk
