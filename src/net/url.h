// URL policy: which URLs the launcher talks to at all. HTTPS anywhere, plain
// HTTP only to the local machine (for a test server).
//
// Pure computation (no I/O), no state; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zrk {

// The cracked form of an accepted URL. A fresh value is secure, port 443, with
// an empty host and path.
struct ParsedUrl {
  bool secure = true;        // true for https
  std::wstring host;         // as written in the URL (brackets of an IPv6 literal kept)
  std::uint16_t port = 443;  // explicit port, else 443 (https) / 80 (http)
  std::wstring path;         // request path including "?query"; "/" when both are empty
};

// Cracks `url` and applies the policy. False: `error` is one of "invalid URL",
// "unsupported URL scheme", "URL has no host" or
// "plain HTTP is only allowed for a local test server (127.0.0.1 / localhost)";
// `out` is then unspecified. A user name or password in the URL is ignored.
[[nodiscard]] bool parse_url(const std::wstring& url, ParsedUrl& out, std::string& error);

// True for the names of this machine that plain HTTP may use: `localhost`
// (ignoring case), `127.0.0.1`, `::1` and `[::1]`.
bool is_local_host(const std::wstring& host);

// `url` in UTF-8 for log lines and messages, with any "user:password@" part of
// its authority removed (requests never use it, and it must not reach a log).
// Everything else is kept as written, also for a URL that parse_url refuses.
std::string url_for_log(const std::wstring& url);

}  // namespace zrk
