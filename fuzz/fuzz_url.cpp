// Fuzzes the URL policy (the Linux cracker behind it). Any accepted URL must
// obey the policy: a host, a request path, and plain HTTP only to the local
// machine; a refusal must carry one of the policy's messages.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/url.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool is_local(const std::wstring& host) {
  if (host == L"127.0.0.1" || host == L"::1" || host == L"[::1]") return true;
  if (host.size() != 9) return false;
  for (std::size_t i = 0; i < 9; ++i) {
    wchar_t c = host[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
    if (c != L"localhost"[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Bytes as code units: the policy must hold for any text, valid or not.
  const std::wstring url(data, data + size);
  zrk::ParsedUrl parsed;
  std::string error;
  if (zrk::parse_url(url, parsed, error)) {
    check(!parsed.host.empty());
    check(!parsed.path.empty());
    check(parsed.secure || is_local(parsed.host));
    check(parsed.host.find_first_of(L"/?#@") == std::wstring::npos);
  } else {
    check(error == "invalid URL" || error == "unsupported URL scheme" ||
          error == "URL has no host" ||
          error == "plain HTTP is only allowed for a local test server (127.0.0.1 / localhost)");
  }
  const std::string logged = zrk::url_for_log(url);
  (void)logged;
  return 0;
}
