// The same split as WinHTTP's cracker gives for http and https URLs:
// scheme "://" [user[:password]@] host [":" port] [path] ["?query"]["#fragment"],
// the scheme's default port when none is written (also for an empty one).
#include "net/url_crack.h"

namespace zrk {
namespace {

bool equal_ascii_ci(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != L'\0'; ++i) {
    wchar_t c = a[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != b[i]) return false;
  }
  return i == a.size() && b[i] == L'\0';
}

}  // namespace

UrlCrack crack_url(const std::wstring& url, CrackedUrl& out) {
  if (!has_scheme_prefix(url)) return UrlCrack::invalid;
  const std::size_t colon = url.find(L':');
  const std::wstring scheme = url.substr(0, colon);
  if (equal_ascii_ci(scheme, L"https")) {
    out.secure = true;
  } else if (equal_ascii_ci(scheme, L"http")) {
    out.secure = false;
  } else {
    return UrlCrack::unsupported_scheme;
  }
  if (url.compare(colon + 1, 2, L"//") != 0) return UrlCrack::invalid;
  const std::size_t authority = colon + 3;
  if (authority >= url.size()) return UrlCrack::invalid;

  std::size_t authority_end = url.find_first_of(L"/?#", authority);
  if (authority_end == std::wstring::npos) authority_end = url.size();
  std::size_t host_start = authority;
  const std::size_t at = url.rfind(L'@', authority_end - 1);
  if (at != std::wstring::npos && at >= authority) host_start = at + 1;

  std::size_t host_end = authority_end;
  if (host_start < authority_end && url[host_start] == L'[') {
    const std::size_t close = url.find(L']', host_start);
    if (close == std::wstring::npos || close >= authority_end) return UrlCrack::invalid;
    host_end = close + 1;
    if (host_end < authority_end && url[host_end] != L':') return UrlCrack::invalid;
  } else {
    const std::size_t port_colon = url.find(L':', host_start);
    if (port_colon != std::wstring::npos && port_colon < authority_end) host_end = port_colon;
  }
  out.host = url.substr(host_start, host_end - host_start);

  out.port = out.secure ? 443 : 80;
  if (host_end < authority_end) {  // ":" then the port digits, possibly none
    unsigned long port = 0;
    for (std::size_t i = host_end + 1; i < authority_end; ++i) {
      if (url[i] < L'0' || url[i] > L'9') return UrlCrack::invalid;
      port = port * 10 + static_cast<unsigned long>(url[i] - L'0');
      if (port > 65535) return UrlCrack::invalid;
    }
    if (host_end + 1 < authority_end) out.port = static_cast<std::uint16_t>(port);
  }

  const std::size_t extra_start = url.find_first_of(L"?#", authority_end);
  if (extra_start == std::wstring::npos) {
    out.path = url.substr(authority_end);
    out.extra.clear();
  } else {
    out.path = url.substr(authority_end, extra_start - authority_end);
    out.extra = url.substr(extra_start);
  }
  return UrlCrack::ok;
}

}  // namespace zrk
