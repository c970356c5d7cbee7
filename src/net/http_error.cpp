#include "net/http_session.h"

namespace zrk {

std::string http_error_text(const std::string& step, std::uint32_t code) {
  const char* text = nullptr;
  switch (code) {
    case kHttpErrorTimeout: text = "the connection timed out"; break;
    case kHttpErrorNameNotResolved: text = "the server name could not be resolved"; break;
    case kHttpErrorCannotConnect: text = "could not connect to the server"; break;
    case kHttpErrorConnectionReset: text = "the connection was reset"; break;
    case kHttpErrorSecureFailure: text = "the secure (TLS) connection failed"; break;
    default: break;
  }
  return step + ": " + (text != nullptr ? std::string(text) : http_code_text(code));
}

}  // namespace zrk
