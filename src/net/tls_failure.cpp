#include "net/tls_failure.h"

namespace zrk {
namespace {

// WINHTTP_CALLBACK_STATUS_FLAG_* (winhttp.h); kept here so that the mapping
// is one portable table.
constexpr std::uint32_t kFlagInvalidCert = 0x2;
constexpr std::uint32_t kFlagInvalidCa = 0x8;
constexpr std::uint32_t kFlagCertCnInvalid = 0x10;
constexpr std::uint32_t kFlagCertDateInvalid = 0x20;

}  // namespace

const char* tls_failure_reason(std::uint32_t code) {
  switch (code) {
    case kHttpErrorCertUntrusted:
      return "the server's certificate is not trusted";
    case kHttpErrorCertWrongHost:
      return "the certificate is for another host name";
    case kHttpErrorCertExpired:
      return "the certificate has expired";
    case kHttpErrorNoTlsVersion:
      return "the server offers no TLS version the launcher accepts";
    default:
      return nullptr;
  }
}

std::uint32_t secure_failure_code_from_flags(std::uint32_t flags) {
  if ((flags & (kFlagInvalidCa | kFlagInvalidCert)) != 0) return kHttpErrorCertUntrusted;
  if ((flags & kFlagCertDateInvalid) != 0) return kHttpErrorCertExpired;
  if ((flags & kFlagCertCnInvalid) != 0) return kHttpErrorCertWrongHost;
  return 0;
}

}  // namespace zrk
