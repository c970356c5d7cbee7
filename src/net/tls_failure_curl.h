// libcurl's account of a failed transfer to the launcher's TLS failure codes
// (net/tls_failure.h). Pure computation; any thread.
#pragma once

#include <curl/curl.h>

#include <cstdint>

namespace zrk {

// `verify_result` is CURLINFO_SSL_VERIFYRESULT (an OpenSSL X509_V_* value),
// `message` the transfer's error buffer (may be empty). 0 when `code` is no
// TLS failure with a known reason.
std::uint32_t tls_failure_code(CURLcode code, long verify_result, const char* message);

}  // namespace zrk
