// libcurl back-end only: certificate checking is on. The test server serves
// HTTPS with a fresh self-signed certificate that nothing trusts, so the
// request must fail in the handshake instead of reaching the server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "net/fetch_to_memory.h"
#include "scratch_dir.h"
#include "support/text.h"
#include "test_server.h"

namespace zrk {
namespace {

TEST(HttpSessionCurl, UntrustedCertificateFailsUnderSend) {
  test::ScratchDir dir("tls");
  const std::string cert = to_utf8(dir.file(L"cert.pem"));
  const std::string key = to_utf8(dir.file(L"key.pem"));
  const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost"
                                " -addext subjectAltName=DNS:localhost -keyout '" + key +
                                "' -out '" + cert + "' >/dev/null 2>&1";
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
  EXPECT_EQ(error, "send: the secure (TLS) connection failed");
}

}  // namespace
}  // namespace zrk
