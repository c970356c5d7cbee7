#include "net/http_session.h"

#include "net/tls_failure.h"

namespace zrk {

std::string http_error_text(const std::string& step, std::uint32_t code) {
  const char* text = nullptr;
  switch (code) {
    case kHttpErrorTimeout:
      text = "the connection timed out";
      break;
    case kHttpErrorNameNotResolved:
      text = "the server name could not be resolved";
      break;
    case kHttpErrorCannotConnect:
      text = "could not connect to the server";
      break;
    case kHttpErrorConnectionReset:
      text = "the connection was reset";
      break;
    case kHttpErrorSecureFailure:
      text = "the secure (TLS) connection failed";
      break;
    default:
      break;
  }
  if (const char* reason = tls_failure_reason(code)) {
    return step + ": the secure (TLS) connection failed: " + reason;
  }
  return step + ": " + (text != nullptr ? std::string(text) : http_code_text(code));
}

bool http_error_is_final(std::uint32_t code) {
  return code == kHttpErrorInvalidResponse || code == kHttpErrorRedirectFailed;
}

}  // namespace zrk
