#include "manifest/managed_path.h"

#include <cstdint>

#include "manifest/byte_scan.h"
#include "manifest/launcher_files.h"
#include "support/text.h"

namespace zrk {

namespace {

constexpr std::size_t kMaxPathBytes = 400;
static_assert(kMaxPathBytes <= byte_scan::kMaxScannedPath);

bool refuse(std::string& message, const char* text) {
  message = text;
  return false;
}

char ascii_lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive comparison as the OS compares file names. For ASCII text
// the ASCII rule gives the same answer without converting; other text may
// fold onto ASCII letters, so it goes through the wide comparison.
bool same_name_of_fitting_size(std::string_view component, std::string_view ascii_name) {
  if (byte_scan::is_ascii(component)) return equal_ascii_ci(component, ascii_name);
  return equal_ci(from_utf8(std::string(component)), from_utf8(std::string(ascii_name)));
}

// ascii_path tells that the whole path is known to be ASCII.
inline bool same_name(std::string_view component, std::string_view ascii_name, bool ascii_path) {
  // An ASCII component matches only at the name's own length. Otherwise a
  // wide character takes 1 to 4 UTF-8 bytes (an invalid byte becomes one
  // replacement character), so other byte lengths cannot match. Most
  // components end here, so this test is kept apart from the comparison.
  if (ascii_path) return equal_ascii_ci(component, ascii_name);
  return component.size() >= ascii_name.size() && component.size() <= 4 * ascii_name.size() &&
         same_name_of_fitting_size(component, ascii_name);
}

bool has_invalid_character(std::string_view component) {
  for (char c : component) {
    if (byte_scan::is_invalid_name_byte(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// Up to 8 bytes as one word, first byte lowest, so that a short name is
// compared in one step.
constexpr std::uint64_t pack(std::string_view text) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
  }
  return word;
}

// "com" or "lpt" followed by a superscript one, two or three (UTF-8 C2 B9,
// C2 B2, C2 B3): Windows opens these as the ports too. lower holds the
// first three bytes lower-cased.
bool is_superscript_port(std::string_view component, std::uint64_t lower) {
  constexpr std::uint64_t kCom = pack("com"), kLpt = pack("lpt");
  if (lower != kCom && lower != kLpt) return false;
  const auto lead = static_cast<unsigned char>(component[3]);
  const auto digit = static_cast<unsigned char>(component[4]);
  return lead == 0xC2 && (digit == 0xB9 || digit == 0xB2 || digit == 0xB3);
}

// stem is the length of the text before the component's first dot. Windows
// drops the spaces before the extension, so "NUL .txt" is "NUL" too.
bool is_reserved_device_name(std::string_view component, std::size_t stem) {
  while (stem > 0 && component[stem - 1] == ' ') --stem;
  if (stem == 5) {
    std::uint64_t lower = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      lower |=
          static_cast<std::uint64_t>(static_cast<unsigned char>(ascii_lower_char(component[i])))
          << (8 * i);
    }
    return is_superscript_port(component, lower);
  }
  if (stem != 3 && stem != 4 && stem != 6 && stem != 7) return false;
  std::uint64_t lower = 0;
  for (std::size_t i = 0; i < stem; ++i) {
    lower |= static_cast<std::uint64_t>(static_cast<unsigned char>(ascii_lower_char(component[i])))
             << (8 * i);
  }
  constexpr std::uint64_t kCon = pack("con"), kPrn = pack("prn"), kAux = pack("aux"),
                          kNul = pack("nul"), kCom = pack("com"), kLpt = pack("lpt"),
                          kConin = pack("conin$"), kClock = pack("clock$"),
                          kConout = pack("conout$");
  switch (stem) {
    case 3:
      return lower == kCon || lower == kPrn || lower == kAux || lower == kNul;
    case 4: {
      const std::uint64_t prefix = lower & 0xFFFFFF;
      const char digit = component[3];
      return (prefix == kCom || prefix == kLpt) && digit >= '0' && digit <= '9';
    }
    case 6:
      return lower == kConin || lower == kClock;
    default:
      return lower == kConout;
  }
}

// A name in the form Windows gives a file's short alias: at most eight bytes
// before the first dot, a tilde followed by a digit among them, and at most
// one dot with up to three bytes after it ("ZRK_PA~1", "ZRKLAU~1.EXE"). Such a
// name can stand for another entry of its folder, so it is never managed.
// stem is the length of the text before the first dot.
bool is_short_name_alias(std::string_view component, std::size_t stem) {
  if (stem > 8) return false;
  if (stem < component.size()) {
    const std::string_view extension = component.substr(stem + 1);
    if (extension.size() > 3 || extension.find('.') != std::string_view::npos) return false;
  }
  for (std::size_t i = 0; i + 1 < stem; ++i) {
    if (component[i] == '~' && component[i + 1] >= '0' && component[i + 1] <= '9') return true;
  }
  return false;
}

bool is_launcher_name(std::string_view component, const std::wstring& own_name, bool ascii_path) {
  const LauncherNames fixed = protected_launcher_names();
  for (std::size_t i = 0; i < fixed.count; ++i) {
    if (same_name(component, fixed.names[i], ascii_path)) return true;
  }
  return !own_name.empty() && equal_ci(from_utf8(std::string(component)), own_name);
}

}  // namespace

bool check_managed_path(std::string_view path, const std::wstring& own_name, std::string& message) {
  if (path.empty() || path.size() > kMaxPathBytes) return refuse(message, "empty or too long");
  // One look at every byte tells which byte rules can apply at all and
  // where the components and their dots are; the rules themselves still run
  // in their order, component by component.
  byte_scan::PathBytes bytes;
  byte_scan::scan_path(path, bytes);
  const unsigned classes = bytes.classes;
  if ((classes & byte_scan::kBackslash) != 0) return refuse(message, "backslash in path");
  if (path.front() == '/' || path.back() == '/') {
    return refuse(message, "leading or trailing '/'");
  }
  const bool in_install_folder = (classes & byte_scan::kSlash) == 0;
  const bool any_invalid = (classes & byte_scan::kInvalid) != 0;
  const bool ascii = (classes & byte_scan::kNonAscii) == 0;
  const char* const text = path.data();
  const std::size_t size = path.size();
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    const std::size_t end = byte_scan::next_set(bytes.slash, start, size);
    // The stem is the text before the component's first dot.
    const std::size_t stem = byte_scan::next_set(bytes.dot, start, end) - start;
    const bool last = end == size;
    const std::string_view component(text + start, end - start);
    if (component.empty()) return refuse(message, "empty path component");
    if (component == "." || component == "..") return refuse(message, "'.' or '..' component");
    if (any_invalid && has_invalid_character(component)) {
      return refuse(message, "invalid character");
    }
    if (component.back() == ' ' || component.back() == '.') {
      return refuse(message, "component ends with a space or dot");
    }
    if (is_reserved_device_name(component, stem)) return refuse(message, "reserved device name");
    if (is_short_name_alias(component, stem)) return refuse(message, "8.3 short name alias");
    if (same_name(component, "Saved", ascii)) {
      return refuse(message, "user data folder 'Saved' is never managed");
    }
    if (first && same_name(component, kStateFolderName, ascii)) {
      return refuse(message, "launcher state folder");
    }
    if (last) {
      if (in_install_folder && is_launcher_name(component, own_name, ascii)) {
        return refuse(message, "the launcher is not managed as a game file");
      }
      return true;
    }
    start = end + 1;
  }
}

}  // namespace zrk
