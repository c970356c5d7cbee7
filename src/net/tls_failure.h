// Why a secure (TLS) connection failed, where the platform tells it: the
// reason travels as one of the codes below, so that http_error_text can add it
// after the fixed "the secure (TLS) connection failed".
//
// Pure computation; any thread.
#pragma once

#include <cstdint>

namespace zrk {

// Codes outside WinHTTP's range and the curl back-end's; http_error_text gives
// "the secure (TLS) connection failed: " + the reason.
inline constexpr std::uint32_t kHttpErrorCertUntrusted =
    0x40000001u;  // "the server's certificate is not trusted"
inline constexpr std::uint32_t kHttpErrorCertWrongHost =
    0x40000002u;  // "the certificate is for another host name"
inline constexpr std::uint32_t kHttpErrorCertExpired =
    0x40000003u;  // "the certificate has expired"
inline constexpr std::uint32_t kHttpErrorNoTlsVersion =
    0x40000004u;  // "the server offers no TLS version the launcher accepts"

// The reason after "the secure (TLS) connection failed: " for one of the codes
// above; null for any other code.
const char* tls_failure_reason(std::uint32_t code);

// The flags of WinHTTP's secure-failure notification
// (WINHTTP_CALLBACK_STATUS_FLAG_*) to one of the codes above; 0 when the flags
// name none of these reasons. An untrusted issuer wins over the others: it
// makes the rest meaningless.
std::uint32_t secure_failure_code_from_flags(std::uint32_t flags);

}  // namespace zrk
