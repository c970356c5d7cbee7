// The text helpers that need no OS: hexadecimal, the progress texts and Windows command-line
// quoting.
#include "support/text.h"

#include <cmath>
#include <cwchar>

namespace zrk {

std::string to_hex(const void* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

std::wstring format_size(std::uint64_t bytes) {
  wchar_t buffer[64];
  const double value = static_cast<double>(bytes);
  if (bytes >= (1ull << 30)) {
    std::swprintf(buffer, 64, L"%.2f GB", value / 1073741824.0);
  } else if (bytes >= (1ull << 20)) {
    std::swprintf(buffer, 64, L"%.1f MB", value / 1048576.0);
  } else if (bytes >= 1024) {
    std::swprintf(buffer, 64, L"%.0f KB", value / 1024.0);
  } else {
    std::swprintf(buffer, 64, L"%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return buffer;
}

std::wstring format_duration(double seconds) {
  if (seconds < 0 || seconds > 360000) return std::wstring();
  wchar_t buffer[64];
  if (seconds < 60) {
    std::swprintf(buffer, 64, L"about %d s", static_cast<int>(std::lround(seconds)));
  } else if (seconds < 3600) {
    std::swprintf(buffer, 64, L"about %d min", static_cast<int>(std::lround(seconds / 60)));
  } else {
    int hours = static_cast<int>(seconds / 3600);
    int minutes = static_cast<int>(std::lround((seconds - hours * 3600.0) / 60));
    // Rounding 59.5 minutes and more up must carry into the hours.
    if (minutes == 60) {
      ++hours;
      minutes = 0;
    }
    std::swprintf(buffer, 64, L"about %d h %02d min", hours, minutes);
  }
  return buffer;
}

std::wstring quote_arg(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t i = 0;
  while (true) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      // Doubled so that the closing quote is not taken as escaped.
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(arg[i]);
    ++i;
  }
  out.push_back(L'"');
  return out;
}

}  // namespace zrk
