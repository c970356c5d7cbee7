// Fuzzes the managed-path gate. The first input byte chooses the launcher's own
// name; the rest is the path. Every accepted path is re-checked against the
// rules that keep it inside the install folder, written independently here,
// and the byte searches under the gate are held to their portable forms.
#include <cstddef>
#include <cstdint>
#include <string>

#include "manifest/byte_scan.h"
#include "manifest/managed_path.h"
#include "support/text.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::wstring kOwnNames[] = {L"", L"ZRKLauncher.exe", L"game.exe",
                                           L"\u00C9l\u00E8ve.exe", L"ZRKLauncher"};
  const std::wstring& own_name = kOwnNames[data[0] % 5];
  const std::string_view path(reinterpret_cast<const char*>(data + 1), size - 1);

  // The fast byte searches the gate and the JSON reader rely on must agree
  // with their portable forms on any bytes.
  namespace scan = zrk::byte_scan;
  check(scan::find_string_stop(path.data(), path.size()) ==
        scan::find_string_stop_portable(path.data(), path.size()));
  check(scan::skip_whitespace(path.data(), path.size()) ==
        scan::skip_whitespace_portable(path.data(), path.size()));
  if (path.size() <= scan::kMaxScannedPath) {
    scan::PathBytes fast;
    scan::PathBytes portable;
    scan::scan_path(path, fast);
    scan::scan_path_portable(path, portable);
    check(fast.classes == portable.classes);
    for (std::size_t word = 0; word * 64 < path.size(); ++word) {
      check(fast.slash[word] == portable.slash[word] && fast.dot[word] == portable.dot[word]);
    }
  }

  std::string message;
  const bool accepted = zrk::check_managed_path(path, own_name, message);
  std::string again;
  check(zrk::check_managed_path(path, own_name, again) == accepted);
  if (!accepted) {
    check(!message.empty() && message == again);
    return 0;
  }

  check(!path.empty() && path.size() <= 400);
  check(path.front() != '/' && path.back() != '/');
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    check(!component.empty() && component != "." && component != "..");
    for (char c : component) {
      const unsigned char byte = static_cast<unsigned char>(c);
      check(byte >= 0x20 && c != '\\' && c != ':' && c != '*' && c != '?' && c != '"' && c != '<' &&
            c != '>' && c != '|');
    }
    check(component.back() != ' ' && component.back() != '.');
    const std::string name = lower(component);
    const std::string stem = name.substr(0, name.find('.'));
    check(stem != "con" && stem != "nul" && stem != "aux" && stem != "prn");
    check(name != "saved");
    if (first) check(name != ".zrk_patch");
    if (slash == std::string_view::npos) {
      if (start == 0) {
        check(name != "zrklauncher.exe" && name != "zrklauncher.new.exe");
        check(own_name.empty() || !zrk::equal_ci(zrk::from_utf8(std::string(component)), own_name));
      }
      break;
    }
    start = slash + 1;
  }
  return 0;
}
