// The reasons of a failed secure connection: WinHTTP's secure-failure flags to
// the launcher's codes, and the texts those codes give.
#include <gtest/gtest.h>

#include "net/http_session.h"
#include "net/tls_failure.h"

namespace zrk {
namespace {

TEST(TlsFailure, WinHttpFlagsNameTheReason) {
  struct Case {
    std::uint32_t flags;
    const char* text;  // http_error_text("send", code); null: no reason known
  };
  const Case cases[] = {
      {0x8, "send: the secure (TLS) connection failed: the server's certificate is not trusted"},
      {0x2, "send: the secure (TLS) connection failed: the server's certificate is not trusted"},
      {0x10, "send: the secure (TLS) connection failed: the certificate is for another host name"},
      {0x20, "send: the secure (TLS) connection failed: the certificate has expired"},
      // An untrusted issuer decides, whatever else is wrong.
      {0x8 | 0x10 | 0x20,
       "send: the secure (TLS) connection failed: the server's certificate is not trusted"},
      {0x20 | 0x10, "send: the secure (TLS) connection failed: the certificate has expired"},
      // Revocation, usage and channel errors keep the plain text.
      {0x1, nullptr},
      {0x4, nullptr},
      {0x40, nullptr},
      {0x80000000u, nullptr},
      {0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const std::uint32_t code = secure_failure_code_from_flags(c.flags);
    if (c.text == nullptr) {
      EXPECT_EQ(code, 0u);
    } else {
      EXPECT_EQ(http_error_text("send", code), c.text);
    }
  }
}

TEST(TlsFailure, NoTlsVersionText) {
  EXPECT_EQ(http_error_text("send", kHttpErrorNoTlsVersion),
            "send: the secure (TLS) connection failed: the server offers no TLS version the "
            "launcher accepts");
  EXPECT_EQ(tls_failure_reason(kHttpErrorSecureFailure), nullptr);
}

}  // namespace
}  // namespace zrk
