#include <locale.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/text.h"

namespace zrk {
namespace {

TEST(TextPosix, Utf8ReplacementCountsFollowMaximalSubparts) {
  const std::wstring r(1, static_cast<wchar_t>(0xFFFD));
  struct Case {
    std::string input;
    std::wstring expected;
  } cases[] = {
      {"\xFF", r},
      {"\xC3", r},
      {"\xC3z", r + L"z"},
      {"\xE2\x82", r},  // one cut sequence, one replacement
      {"\xE2\x82z", r + L"z"},
      {"\xC0\xAF", r + r},                  // overlong: neither byte can start anything
      {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // UTF-8 of a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},
      {"\x80\x80", r + r},
      {"\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
      {"\xEF\xBF\xBF", std::wstring(1, static_cast<wchar_t>(0xFFFF))},
      {"\xF4\x8F\xBF\xBF", std::wstring(1, static_cast<wchar_t>(0x10FFFF))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_hex(c.input.data(), c.input.size()));
    EXPECT_EQ(from_utf8(c.input), c.expected);
  }
}

TEST(TextPosix, Utf32ValuesOutsideUnicodeBecomeReplacement) {
  std::wstring wide;
  wide.push_back(static_cast<wchar_t>(0xDC00));
  wide.push_back(static_cast<wchar_t>(0x110000));
  wide.push_back(static_cast<wchar_t>(0x10FFFF));
  EXPECT_EQ(to_utf8(wide), "\xEF\xBF\xBD\xEF\xBF\xBD\xF4\x8F\xBF\xBF");
}

TEST(TextPosix, UpperCaseIgnoresTheUserLocale) {
  const char* previous = setlocale(LC_ALL, nullptr);
  const std::string saved = previous ? previous : "C";
  // Whatever the process locale, the mapping is the same.
  for (const char* locale : {"C", "C.UTF-8", "POSIX"}) {
    SCOPED_TRACE(locale);
    if (setlocale(LC_ALL, locale) == nullptr) continue;
    EXPECT_EQ(to_upper(L"i\u00ff\u0101\u03b1\u0430\u0451"), L"I\u0178\u0100\u0391\u0410\u0401");
    EXPECT_TRUE(equal_ci(L"\u00e4rger", L"\u00c4RGER"));
  }
  setlocale(LC_ALL, saved.c_str());
}

TEST(TextPosix, ErrnoMapsOntoWindowsCodes) {
  struct Case {
    int errno_value;
    std::uint32_t code;
    const char* text;
  } cases[] = {
      {ENOENT, 2, "No such file or directory (error 2)"},
      {EACCES, 5, "Permission denied (error 5)"},
      {EPERM, 5, "Permission denied (error 5)"},
      {EBUSY, 32, "Device or resource busy (error 32)"},
      {ETXTBSY, 32, "Device or resource busy (error 32)"},
      {ENOSPC, 112, "No space left on device (error 112)"},
      {EDQUOT, 39, "Disk quota exceeded (error 39)"},
      {EEXIST, 183, "File exists (error 183)"},
      {EXDEV, 17, "Invalid cross-device link (error 17)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errno_value);
    EXPECT_EQ(error_code_from_errno(c.errno_value), c.code);
    EXPECT_EQ(error_text(c.code), c.text);
  }
  EXPECT_EQ(error_code_from_errno(0), 0u);
  // Unmapped values keep their own text under a code of their own.
  const std::uint32_t pipe = error_code_from_errno(EPIPE);
  EXPECT_EQ(pipe, kErrnoCodeBase + EPIPE);
  // ... and print the errno itself, not the made-up code.
  EXPECT_EQ(error_text(pipe), "Broken pipe (error " + std::to_string(EPIPE) + ")");
  EXPECT_EQ(error_text(error_code_from_errno(ENOEXEC)), "Exec format error (error 8)");
  errno = EBUSY;
  EXPECT_EQ(last_os_error(), 32u);
}

}  // namespace
}  // namespace zrk
