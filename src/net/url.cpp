#include "net/url.h"

#include "net/url_crack.h"
#include "support/text.h"

namespace zrk {

bool is_local_host(const std::wstring& host) {
  if (host == L"127.0.0.1" || host == L"::1" || host == L"[::1]") return true;
  static const wchar_t kLocalhost[] = L"localhost";
  if (host.size() != sizeof kLocalhost / sizeof kLocalhost[0] - 1) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    wchar_t c = host[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != kLocalhost[i]) return false;
  }
  return true;
}

bool has_scheme_prefix(const std::wstring& url) {
  auto alpha = [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); };
  if (url.empty() || !alpha(url[0])) return false;
  for (std::size_t i = 1; i < url.size(); ++i) {
    const wchar_t c = url[i];
    if (c == L':') return true;
    if (!alpha(c) && !(c >= L'0' && c <= L'9') && c != L'+' && c != L'-' && c != L'.') return false;
  }
  return false;
}

bool parse_url(const std::wstring& url, ParsedUrl& out, std::string& error) {
  CrackedUrl cracked;
  switch (crack_url(url, cracked)) {
    case UrlCrack::invalid:
      error = "invalid URL";
      return false;
    case UrlCrack::unsupported_scheme:
      error = "unsupported URL scheme";
      return false;
    case UrlCrack::ok:
      break;
  }
  out.secure = cracked.secure;
  out.host = cracked.host;
  out.port = cracked.port;
  out.path = cracked.path + cracked.extra;
  if (out.path.empty()) out.path = L"/";
  if (out.host.empty()) {
    error = "URL has no host";
    return false;
  }
  if (!out.secure && !is_local_host(out.host)) {
    error = "plain HTTP is only allowed for a local test server (127.0.0.1 / localhost)";
    return false;
  }
  return true;
}

std::string url_for_log(const std::wstring& url) {
  const std::size_t scheme_end = url.find(L"://");
  if (scheme_end == std::wstring::npos) return to_utf8(url);
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = url.find_first_of(L"/?#", authority);
  const std::wstring host_part =
      url.substr(authority, authority_end == std::wstring::npos ? std::wstring::npos
                                                                : authority_end - authority);
  const std::size_t at = host_part.rfind(L'@');
  if (at == std::wstring::npos) return to_utf8(url);
  return to_utf8(url.substr(0, authority) + url.substr(authority + at + 1));
}

}  // namespace zrk
