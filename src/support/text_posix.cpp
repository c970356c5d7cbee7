// Linux side of the text helpers: our own UTF-8 <-> UTF-32 conversion with the
// same replacement rule as the Windows converter, locale-independent upper-
// casing, and error texts in the Windows form built from English errno texts.
#include <locale.h>
#include <string.h>
#include <wctype.h>

#include <cerrno>
#include <cstdio>

#include "support/os_error.h"
#include "support/text.h"

namespace zrk {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The C.UTF-8 locale carries the full Unicode simple case mapping and does not
// depend on the user's environment. It is built into glibc; the newlocale
// result is kept for the life of the process.
locale_t case_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return locale;
}

wchar_t upper(wchar_t c) {
  if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
  const locale_t locale = case_locale();
  if (locale == nullptr) return c;
  return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), locale));
}

struct ErrnoCode {
  int errno_value;
  std::uint32_t code;
};

// The first entry for a code gives its text (see text.h for the mapping).
constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EMFILE, 4},
    {ENFILE, 4},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EBADF, 6},
    {ENOMEM, 8},
    {EXDEV, 17},
    {EROFS, 19},
    {EBUSY, kErrorSharingViolation},
    {ETXTBSY, kErrorSharingViolation},
    {EDQUOT, kErrorHandleDiskFull},
    {EINVAL, 87},
    {ENOSPC, kErrorDiskFull},
    {ENOTEMPTY, 145},
    {EEXIST, kErrorAlreadyExists},
    {ENAMETOOLONG, 206},
    {EIO, 1117},
    {ELOOP, 1921},
};

int errno_of_code(std::uint32_t code) {
  if (code > kErrnoCodeBase && code < kErrnoCodeBase + 4096) {
    return static_cast<int>(code - kErrnoCodeBase);
  }
  for (const ErrnoCode& entry : kErrnoCodes) {
    if (entry.code == code) return entry.errno_value;
  }
  return 0;
}

}  // namespace

std::string to_utf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    char32_t c = static_cast<char32_t>(w);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    append_utf8(out, c);
  }
  return out;
}

std::wstring from_utf8(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(static_cast<wchar_t>(b));
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t c = 0;
    // The valid range of the second byte excludes overlong forms, surrogates
    // and values above U+10FFFF, so that an invalid sequence is detected at
    // the first byte that cannot belong to it.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      c = b & 0x0F;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      c = b & 0x07;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    std::size_t used = 1;
    bool valid = true;
    for (; used < length; ++used) {
      if (i + used >= n) {
        valid = false;
        break;
      }
      const unsigned char next = p[i + used];
      const unsigned char lo = used == 1 ? low : 0x80;
      const unsigned char hi = used == 1 ? high : 0xBF;
      if (next < lo || next > hi) {
        valid = false;
        break;
      }
      c = (c << 6) | (next & 0x3F);
    }
    // One replacement for the maximal prefix of a valid sequence.
    out.push_back(static_cast<wchar_t>(valid ? c : kReplacement));
    i += used;
  }
  return out;
}

std::wstring to_upper(const std::wstring& s) {
  std::wstring out = s;
  for (wchar_t& c : out) c = upper(c);
  return out;
}

bool equal_ci(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

bool starts_with_ci(const std::wstring& s, const std::wstring& prefix) {
  if (s.size() < prefix.size()) return false;
  return equal_ci(s.substr(0, prefix.size()), prefix);
}

std::uint32_t error_code_from_errno(int errno_value) {
  if (errno_value == 0) return 0;
  for (const ErrnoCode& entry : kErrnoCodes) {
    if (entry.errno_value == errno_value) return entry.code;
  }
  return kErrnoCodeBase + static_cast<std::uint32_t>(errno_value);
}

std::uint32_t last_os_error() { return error_code_from_errno(errno); }

std::string error_text(std::uint32_t code) {
  const int errno_value = errno_of_code(code);
  // A code made from an errno of no Windows counterpart shows that errno: the
  // made-up number would mean nothing to a reader.
  const bool own_errno = code > kErrnoCodeBase && errno_value != 0;
  char code_text[32];
  std::snprintf(
      code_text, sizeof code_text, "error %lu",
      own_errno ? static_cast<unsigned long>(errno_value) : static_cast<unsigned long>(code));
  // strerrordesc_np is the English description, whatever the locale.
  const char* description = errno_value != 0 ? strerrordesc_np(errno_value) : nullptr;
  std::string text = description != nullptr ? description : "";
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) return code_text;
  return text + " (" + code_text + ")";
}

}  // namespace zrk
