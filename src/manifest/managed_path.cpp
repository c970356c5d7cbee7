#include "manifest/managed_path.h"

#include "manifest/launcher_names.h"
#include "support/text.h"

namespace zrk {

namespace {

constexpr std::size_t kMaxPathBytes = 400;

bool refuse(std::string& message, const char* text) {
  message = text;
  return false;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char ascii_lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

// Case-insensitive comparison as the OS compares file names. For ASCII text
// the ASCII rule gives the same answer without converting; other text may
// fold onto ASCII letters, so it goes through the wide comparison.
// ascii_path tells that the whole path is known to be ASCII.
bool same_name(std::string_view component, std::string_view ascii_name, bool ascii_path) {
  // A wide character takes 1 to 4 UTF-8 bytes (an invalid byte becomes one
  // replacement character), so other byte lengths cannot match.
  if (component.size() < ascii_name.size() || component.size() > 4 * ascii_name.size()) {
    return false;
  }
  if (ascii_path || is_ascii(component)) return equal_ascii_ci(component, ascii_name);
  return equal_ci(from_utf8(std::string(component)), from_utf8(std::string(ascii_name)));
}

// Byte classes: controls and the characters Windows file names cannot hold,
// the backslash, the separator, and bytes outside ASCII.
enum : unsigned char { kInvalid = 1, kBackslash = 2, kSlash = 4, kNonAscii = 8 };

struct ByteClasses {
  unsigned char of[256] = {};
  constexpr ByteClasses() {
    for (int c = 0; c < 0x20; ++c) of[c] = kInvalid;
    for (char c : {'"', '*', ':', '<', '>', '?', '|'}) of[static_cast<unsigned char>(c)] = kInvalid;
    of[static_cast<unsigned char>('\\')] = kBackslash;
    of[static_cast<unsigned char>('/')] = kSlash;
    for (int c = 0x80; c < 0x100; ++c) of[c] = kNonAscii;
  }
};
constexpr ByteClasses kByteClasses;

// The classes of all bytes of text, combined.
unsigned char classes_of(std::string_view text) {
  unsigned char classes = 0;
  for (char c : text) classes |= kByteClasses.of[static_cast<unsigned char>(c)];
  return classes;
}

bool has_invalid_character(std::string_view component) {
  return (classes_of(component) & kInvalid) != 0;
}

bool is_reserved_device_name(std::string_view component) {
  // The stem is the text before the first dot; no device name is longer
  // than 7 bytes, so the scan stops at the eighth.
  std::size_t stem = 0;
  while (stem < component.size() && stem < 8 && component[stem] != '.') ++stem;
  if (stem > 7) return false;
  char lower[8] = {};
  for (std::size_t i = 0; i < stem; ++i) lower[i] = ascii_lower_char(component[i]);
  const std::string_view name(lower, stem);
  static constexpr std::string_view kDevices[] = {"con",    "prn",     "aux",   "nul",
                                                  "conin$", "conout$", "clock$"};
  for (std::string_view device : kDevices) {
    if (name == device) return true;
  }
  return name.size() == 4 && (name.substr(0, 3) == "com" || name.substr(0, 3) == "lpt") &&
         name[3] >= '0' && name[3] <= '9';
}

bool is_launcher_name(std::string_view component, const std::wstring& own_name,
                      bool ascii_path) {
  const LauncherNames fixed = protected_launcher_names();
  for (std::size_t i = 0; i < fixed.count; ++i) {
    if (same_name(component, fixed.names[i], ascii_path)) return true;
  }
  return !own_name.empty() && equal_ci(from_utf8(std::string(component)), own_name);
}

}  // namespace

bool check_managed_path(std::string_view path, const std::wstring& own_name, std::string& message) {
  if (path.empty() || path.size() > kMaxPathBytes) return refuse(message, "empty or too long");
  // One look at every byte tells which byte rules can apply at all; the
  // rules themselves still run in their order, component by component.
  const unsigned char classes = classes_of(path);
  if ((classes & kBackslash) != 0) return refuse(message, "backslash in path");
  if (path.front() == '/' || path.back() == '/') {
    return refuse(message, "leading or trailing '/'");
  }
  const bool in_install_folder = (classes & kSlash) == 0;
  const bool any_invalid = (classes & kInvalid) != 0;
  const bool ascii = (classes & kNonAscii) == 0;
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    const std::size_t slash = path.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view component =
        path.substr(start, last ? std::string_view::npos : slash - start);
    if (component.empty()) return refuse(message, "empty path component");
    if (component == "." || component == "..") return refuse(message, "'.' or '..' component");
    if (any_invalid && has_invalid_character(component)) {
      return refuse(message, "invalid character");
    }
    if (component.back() == ' ' || component.back() == '.') {
      return refuse(message, "component ends with a space or dot");
    }
    if (is_reserved_device_name(component)) return refuse(message, "reserved device name");
    if (same_name(component, "Saved", ascii)) {
      return refuse(message, "user data folder 'Saved' is never managed");
    }
    if (first && same_name(component, ".zrk_patch", ascii)) {
      return refuse(message, "launcher state folder");
    }
    if (last) {
      if (in_install_folder && is_launcher_name(component, own_name, ascii)) {
        return refuse(message, "the launcher is not managed as a game file");
      }
      return true;
    }
    start = slash + 1;
  }
}

}  // namespace zrk
