// Text and error helpers shared by every subsystem: UTF-8 <-> wide conversion,
// case-insensitive comparison of paths, hexadecimal digests, the English text
// of an OS error code, and the size, duration and command-line texts.
//
// All functions are pure (apart from the OS calls they make), keep no state and
// may be called from any thread. Wide strings are UTF-16 on Windows and UTF-32
// on Linux; byte strings are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zrk {

// UTF-16/UTF-32 -> UTF-8. Unpaired surrogates (and, on Linux, values above
// U+10FFFF) become U+FFFD; embedded zeros are converted. Empty on failure.
std::string to_utf8(const std::wstring& text);

// UTF-8 -> wide. Invalid sequences become U+FFFD (one per maximal invalid
// subpart); embedded zeros are converted. Empty on failure.
std::wstring from_utf8(const std::string& text);

// Appends the UTF-8 form of one code point (1 to 4 bytes). The caller passes
// a Unicode scalar value (at most U+10FFFF, no surrogate). The one encoder of
// the code base: the JSON reader's escapes and the Linux conversions use it.
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Ordinal comparison after the simple upper-case mapping, independent of the
// user's locale. Strings of different length are never equal.
bool equal_ci(const std::wstring& a, const std::wstring& b);

// False when s is shorter than prefix; else equal_ci of s's first
// prefix.size() characters and prefix.
bool starts_with_ci(const std::wstring& s, const std::wstring& prefix);

// A copy of s with the simple (one-to-one) upper-case mapping applied to every
// character; used for case-insensitive path keys.
std::wstring to_upper(const std::wstring& s);

// a == b with "A"-"Z" and "a"-"z" taken as equal; every other byte compares
// exactly. Inline: path checks call it for every component of a manifest.
inline bool equal_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Two lowercase hexadecimal digits per byte, high nibble first, no separators.
std::string to_hex(const void* data, std::size_t size);

// The value of one hexadecimal digit of either case; -1 for any other character.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// OS error codes.
//
// Every "system error code" that the support layer hands out (move_file,
// delete_file, FileHandle::last_error, last_os_error) is a Windows error
// number on both platforms, so that callers compare one set of values. On
// Windows it is GetLastError(). On Linux errno is mapped as follows:
//
//   ENOENT -> 2 (file not found)        ENOTDIR -> 3 (path not found)
//   EMFILE, ENFILE -> 4 (too many open files)
//   EACCES, EPERM, EISDIR -> 5 (access denied: retried by move/delete)
//   EBADF -> 6   ENOMEM -> 8   EXDEV -> 17 (not same device)   EROFS -> 19
//   EBUSY, ETXTBSY -> 32 (sharing violation: retried by move/delete)
//   a conflicting exclusive lock (FileShare::none) -> 32
//   EDQUOT -> 39 (handle disk full)     EINVAL -> 87   ENOSPC -> 112 (disk full)
//   ENOTEMPTY -> 145   EEXIST -> 183   ENAMETOOLONG -> 206   ELOOP -> 1921
//   EIO -> 1117
//   anything else -> kErrnoCodeBase + errno
inline constexpr std::uint32_t kErrnoCodeBase = 0x20000000u;

// The calling thread's last OS error as a code of the set above
// (GetLastError() on Windows, the mapped errno on Linux).
std::uint32_t last_os_error();

// Linux back-end only: the mapping above for one errno value (0 stays 0).
std::uint32_t error_code_from_errno(int errno_value);

// "<English system text> (error N)", or "error N" when no text is known. On
// Windows the text comes from the system message table, else from winhttp.dll
// when it is already loaded; on Linux from the English errno description of
// the code's errno. The number printed is the code, except for a code of the
// kErrnoCodeBase + errno kind, which prints that errno ("Exec format error
// (error 8)"). Never fails.
std::string error_text(std::uint32_t code);

// "%llu bytes", "%.0f KB", "%.1f MB" or "%.2f GB" with 1024-based steps.
std::wstring format_size(std::uint64_t bytes);

// "about N s", "about N min" or "about H h MM min"; empty (no estimate) when
// seconds is negative or above 360000. seconds must be finite.
std::wstring format_duration(double seconds);

// Quotes one argument so that the Windows command-line splitting rules give
// back exactly arg; an argument without space, tab, LF, VT or '"' (and not
// empty) is returned unchanged.
std::wstring quote_arg(const std::wstring& arg);

}  // namespace zrk
