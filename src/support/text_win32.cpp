// Windows side of the text helpers: conversions, case-insensitive comparison
// and error texts straight from the OS, so that they match what Windows itself
// does with the same strings.
#include <windows.h>

#include <cstdio>

#include "support/text.h"

namespace zrk {

std::string to_utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                      nullptr, nullptr);
  return out;
}

std::wstring from_utf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

bool equal_ci(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool starts_with_ci(const std::wstring& s, const std::wstring& prefix) {
  if (s.size() < prefix.size()) return false;
  return CompareStringOrdinal(s.data(), static_cast<int>(prefix.size()), prefix.data(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

std::wstring to_upper(const std::wstring& s) {
  std::wstring out = s;
  if (!out.empty()) CharUpperBuffW(out.data(), static_cast<DWORD>(out.size()));
  return out;
}

std::uint32_t error_code_from_errno(int errno_value) {
  // Only meaningful on Linux; Windows codes come from GetLastError().
  return static_cast<std::uint32_t>(errno_value);
}

std::uint32_t last_os_error() { return GetLastError(); }

std::string error_text(std::uint32_t code) {
  const DWORD kLanguage = 0x409;
  wchar_t* message = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      nullptr, code, kLanguage, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length == 0) {
    // WinHTTP's codes live in its own message table; the module is used only
    // when the process has loaded it already.
    HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
    if (winhttp != nullptr) {
      length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                  FORMAT_MESSAGE_FROM_HMODULE,
                              winhttp, code, kLanguage, reinterpret_cast<wchar_t*>(&message), 0,
                              nullptr);
    }
  }
  std::string text;
  if (length != 0 && message != nullptr) {
    text = to_utf8(std::wstring(message, length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
      text.pop_back();
    }
  }
  if (message != nullptr) LocalFree(message);
  char code_text[32];
  std::snprintf(code_text, sizeof code_text, "error %lu", static_cast<unsigned long>(code));
  if (text.empty()) return code_text;
  return text + " (" + code_text + ")";
}

}  // namespace zrk
