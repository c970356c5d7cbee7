#include "net/tls_failure_curl.h"

#include <openssl/x509_vfy.h>

#include <cstring>

#include "net/tls_failure.h"

namespace zrk {

std::uint32_t tls_failure_code(CURLcode code, long verify_result, const char* message) {
  if (code == CURLE_PEER_FAILED_VERIFICATION) {
    switch (verify_result) {
      case X509_V_ERR_HOSTNAME_MISMATCH:
      case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return kHttpErrorCertWrongHost;
      case X509_V_ERR_CERT_HAS_EXPIRED:
        return kHttpErrorCertExpired;
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      case X509_V_ERR_CERT_UNTRUSTED:
        return kHttpErrorCertUntrusted;
      default:
        break;
    }
    // The chain verified and curl's own host-name check refused it: curl
    // says so only in its message ("... subject name ... host name ...").
    if (message != nullptr && std::strstr(message, "subject name") != nullptr) {
      return kHttpErrorCertWrongHost;
    }
    return 0;
  }
  if (code == CURLE_SSL_CONNECT_ERROR && message != nullptr) {
    // OpenSSL names a version mismatch only in its reason text: the server's
    // "protocol version" alert, or no common version on our side.
    if (std::strstr(message, "alert protocol version") != nullptr ||
        std::strstr(message, "unsupported protocol") != nullptr ||
        std::strstr(message, "no protocols available") != nullptr) {
      return kHttpErrorNoTlsVersion;
    }
  }
  return 0;
}

}  // namespace zrk
