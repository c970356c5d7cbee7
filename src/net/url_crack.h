// Splitting a URL into its parts, the platform half of parse_url: WinHTTP's
// cracker on Windows (url_crack_winhttp.cpp), an equivalent of it elsewhere
// (url_crack_posix.cpp). Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zrk {

enum class UrlCrack { ok, invalid, unsupported_scheme };

struct CrackedUrl {
  bool secure = false;     // https (else http)
  std::wstring host;       // as written; an IPv6 literal keeps its brackets
  std::uint16_t port = 0;  // explicit port, else the scheme's default
  std::wstring path;       // the path part, may be empty
  std::wstring extra;      // "?query" and "#fragment" as written, may be empty
};

// Cracks `url`; user name and password parts are skipped. Only http and https
// crack: any other scheme gives unsupported_scheme.
UrlCrack crack_url(const std::wstring& url, CrackedUrl& out);

// True when `url` starts with a scheme name and ":" (letters, then letters,
// digits, "+", "-" or "."), as "ftp:" or "mailto:" do.
bool has_scheme_prefix(const std::wstring& url);

}  // namespace zrk
