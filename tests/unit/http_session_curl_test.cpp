// libcurl back-end only: certificate checking is on, redirects pass the URL
// policy before they are followed, and traffic to this machine never goes
// through a proxy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "net/fetch_to_memory.h"
#include "net/http_session.h"
#include "scratch_dir.h"
#include "support/text.h"
#include "test_server.h"

namespace zrk {
namespace {

TEST(HttpSessionCurl, UntrustedCertificateFailsUnderSend) {
  test::ScratchDir dir("tls");
  const std::string cert = to_utf8(dir.file(L"cert.pem"));
  const std::string key = to_utf8(dir.file(L"key.pem"));
  const std::string make_cert =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost"
      " -addext subjectAltName=DNS:localhost -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make_cert.c_str()), 0);
  std::string error;
  const std::unique_ptr<test::TestServer> server =
      test::TestServer::start_private({"--tls-cert", cert, "--tls-key", key}, error);
  ASSERT_NE(server, nullptr) << error;

  HttpSession session;
  ASSERT_TRUE(session.open(L"ZRKLauncher/1.0.0", error)) << error;
  const std::wstring url = L"https://localhost:" + std::to_wstring(server->port()) + L"/x";
  std::string body;
  error.clear();
  EXPECT_EQ(fetch_to_memory(session, url, body, 4096, error), 0);
  EXPECT_EQ(error,
            "send: the secure (TLS) connection failed: the server's certificate is not trusted");
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

class HttpSessionCurlServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRK_REQUIRE_TEST_SERVER(server_);
    server_->reset();
    std::string error;
    ASSERT_TRUE(session_.open(L"ZRKLauncher/1.0.0", error)) << error;
  }
  test::TestServer* server_ = nullptr;
  HttpSession session_;
};

TEST_F(HttpSessionCurlServer, RedirectsOutsideTheUrlPolicyAreNotFollowed) {
  struct Case {
    const char* location;
    const char* error;
  };
  const Case cases[] = {
      {"http://updates.example.com/x",
       "the server redirected to a refused address: plain HTTP is only allowed for a local test "
       "server (127.0.0.1 / localhost)"},
      {"ftp://127.0.0.1/x", "the server redirected to a refused address: unsupported URL scheme"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    server_->reset();
    server_->add_rule(std::string(R"({"path":"/r","status":302,"headers":{"Location":")") +
                      c.location + R"("}})");
    ParsedUrl url;
    std::string error;
    ASSERT_TRUE(parse_url(server_->base_url() + L"r", url, error)) << error;
    HttpRequest request;
    std::uint32_t status = 0;
    EXPECT_FALSE(send_get(session_, url, L"", request, status, error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(request.is_open());
    EXPECT_EQ(server_->requests().size(), 1u);  // only the redirect itself was asked for
  }
}

TEST_F(HttpSessionCurlServer, RedirectLoopEndsAfterAHandful) {
  server_->add_rule(R"({"path":"/loop","status":302,"headers":{"Location":"/loop"}})");
  std::string body;
  std::string error;
  EXPECT_EQ(fetch_to_memory(session_, server_->base_url() + L"loop", body, 4096, error), 0);
  EXPECT_EQ(error, "the server redirected more than 5 times");
  EXPECT_EQ(server_->requests().size(), 6u);  // the first request and five redirects
}

TEST_F(HttpSessionCurlServer, NoProxyForThisMachine) {
  // A second server stands in for the proxy: a request sent through it would
  // show in its log.
  std::string error;
  const std::unique_ptr<test::TestServer> proxy = test::TestServer::start_private({}, error);
  ASSERT_NE(proxy, nullptr) << error;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy->port()) + "/";
  const ScopedEnv http_proxy("http_proxy", proxy_url.c_str());
  const ScopedEnv all_proxy("ALL_PROXY", proxy_url.c_str());
  const ScopedEnv no_proxy("no_proxy", nullptr);
  const ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  server_->put_file("direct", "straight");
  for (const std::wstring host : {L"127.0.0.1", L"localhost"}) {
    SCOPED_TRACE(to_utf8(host));
    std::string body;
    const std::wstring url =
        L"http://" + host + L":" + std::to_wstring(server_->port()) + L"/direct";
    EXPECT_EQ(fetch_to_memory(session_, url, body, 4096, error), 200) << error;
    EXPECT_EQ(body, "straight");
  }
  EXPECT_TRUE(proxy->requests().empty());
}

}  // namespace
}  // namespace zrk
