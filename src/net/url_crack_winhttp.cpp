#include <windows.h>
#include <winhttp.h>

#include "net/url_crack.h"

namespace zrk {
namespace {

std::wstring part(const wchar_t* text, DWORD length) {
  return text != nullptr ? std::wstring(text, length) : std::wstring();
}

// Wine's cracker splits a bracketed IPv6 literal ("[::1]:8080") at its first
// colon; take the literal and the port from the text itself in that case, as
// Windows does.
void fix_ipv6_literal(const std::wstring& url, CrackedUrl& out) {
  const std::size_t start = url.find(L"://");
  if (start == std::wstring::npos) return;
  std::size_t host = start + 3;
  const std::size_t authority_end = url.find_first_of(L"/?#", host);
  const std::size_t at = url.rfind(L'@', authority_end);
  if (at != std::wstring::npos && at >= host) host = at + 1;
  if (host >= url.size() || url[host] != L'[') return;
  const std::size_t close = url.find(L']', host);
  if (close == std::wstring::npos || close > authority_end) return;
  if (out.host == url.substr(host, close + 1 - host)) return;
  out.host = url.substr(host, close + 1 - host);
  if (close + 1 < url.size() && url[close + 1] == L':') {
    unsigned long port = 0;
    for (std::size_t i = close + 2; i < authority_end && i < url.size(); ++i) {
      if (url[i] < L'0' || url[i] > L'9') return;
      port = port * 10 + static_cast<unsigned long>(url[i] - L'0');
      if (port > 65535) return;
    }
    if (close + 2 < authority_end) out.port = static_cast<std::uint16_t>(port);
  }
}

}  // namespace

UrlCrack crack_url(const std::wstring& url, CrackedUrl& out) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
    // The cracker refuses every scheme but http and https with the same
    // error it gives for text that has no scheme at all; tell them apart.
    if (GetLastError() == ERROR_WINHTTP_UNRECOGNIZED_SCHEME && has_scheme_prefix(url)) {
      return UrlCrack::unsupported_scheme;
    }
    return UrlCrack::invalid;
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return UrlCrack::unsupported_scheme;
  }
  out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  out.host = part(parts.lpszHostName, parts.dwHostNameLength);
  out.port = parts.nPort;
  out.path = part(parts.lpszUrlPath, parts.dwUrlPathLength);
  out.extra = part(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  fix_ipv6_literal(url, out);
  return UrlCrack::ok;
}

}  // namespace zrk
