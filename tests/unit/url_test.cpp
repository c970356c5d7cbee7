#include <gtest/gtest.h>

#include "net/url.h"
#include "support/text.h"

namespace zrk {
namespace {

const char kPlainHttp[] =
    "plain HTTP is only allowed for a local test server (127.0.0.1 / localhost)";

TEST(ParseUrl, PolicyAndCracking) {
  struct Case {
    const wchar_t* url;
    const char* error;  // nullptr: accepted
    bool secure;
    const wchar_t* host;
    std::uint16_t port;
    const wchar_t* path;
  };
  const Case cases[] = {
      {L"https://updates.example.com/patch/", nullptr, true, L"updates.example.com", 443,
       L"/patch/"},
      {L"https://updates.example.com:8443", nullptr, true, L"updates.example.com", 8443, L"/"},
      {L"HTTPS://Updates.Example.com/", nullptr, true, L"Updates.Example.com", 443, L"/"},
      {L"https://user:secret@cdn.example.com:81/p/manifest.json?v=2", nullptr, true,
       L"cdn.example.com", 81, L"/p/manifest.json?v=2"},
      {L"http://127.0.0.1:8080/a/b?x=1&y=2", nullptr, false, L"127.0.0.1", 8080, L"/a/b?x=1&y=2"},
      {L"http://127.0.0.1/", nullptr, false, L"127.0.0.1", 80, L"/"},
      {L"http://127.0.0.1:1", nullptr, false, L"127.0.0.1", 1, L"/"},
      {L"http://[::1]:9000/x", nullptr, false, L"[::1]", 9000, L"/x"},
      {L"http://LocalHost/", nullptr, false, L"LocalHost", 80, L"/"},
      {L"http://localhost:1234", nullptr, false, L"localhost", 1234, L"/"},
      {L"http://127.0.0.2/", kPlainHttp},
      {L"http://localhost.example.com/", kPlainHttp},
      {L"http://localhostx/", kPlainHttp},
      {L"http://updates.example.com/patch/", kPlainHttp},
      {L"http://localhost@updates.example.com/", kPlainHttp},
      {L"http://user:pw@localhost:81/", nullptr, false, L"localhost", 81, L"/"},
      {L"ftp://updates.example.com/", "unsupported URL scheme"},
      {L"not a url", "invalid URL"},
      {L"", "invalid URL"},
      {L"http://", "invalid URL"},
      {L"http://127.0.0.1:99999/", "invalid URL"},
      {L"http:///patch/", "URL has no host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.url));
    ParsedUrl parsed;
    std::string error = "untouched";
    const bool ok = parse_url(c.url, parsed, error);
    if (c.error != nullptr) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(parsed.secure, c.secure);
    EXPECT_EQ(to_utf8(parsed.host), to_utf8(c.host));
    EXPECT_EQ(parsed.port, c.port);
    EXPECT_EQ(to_utf8(parsed.path), to_utf8(c.path));
  }
}

TEST(ParseUrl, FreshValueIsSecureOnPort443) {
  const ParsedUrl fresh;
  EXPECT_TRUE(fresh.secure);
  EXPECT_EQ(fresh.port, 443);
  EXPECT_TRUE(fresh.host.empty());
  EXPECT_TRUE(fresh.path.empty());
}

TEST(UrlForLog, DropsCredentialsOnly) {
  struct Case {
    const wchar_t* url;
    const char* logged;
  };
  const Case cases[] = {
      {L"https://user:secret@cdn.example.com/patch/", "https://cdn.example.com/patch/"},
      {L"https://user@cdn.example.com:8443/", "https://cdn.example.com:8443/"},
      {L"https://a:b@c:d@cdn.example.com/", "https://cdn.example.com/"},
      {L"https://cdn.example.com/patch/", "https://cdn.example.com/patch/"},
      {L"https://cdn.example.com/p@th?x=@", "https://cdn.example.com/p@th?x=@"},
      {L"not a url", "not a url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    EXPECT_EQ(url_for_log(c.url), c.logged);
  }
}

}  // namespace
}  // namespace zrk
