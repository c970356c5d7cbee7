// Manifest signature check: the 80-byte manifest.sig format, the lookup of the
// signing key in a key table (the built-in one or a given one), and ECDSA P-256
// over SHA-256 of the exact manifest bytes.
//
// All functions are pure computations (no file or network I/O), keep no state of
// their own and may be called from any thread at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zrk/build_config.h"

namespace zrk {

// manifest.sig: magic (8) | key identifier (8) | r (32, big-endian) | s (32, big-endian).
inline constexpr std::size_t kSignatureFileSize = 80;
inline constexpr std::size_t kSignatureMagicSize = 8;
inline constexpr char kSignatureMagic[] = "ZRKSIG01";  // without its terminator
inline constexpr std::size_t kSignatureKeyIdOffset = 8;
inline constexpr std::size_t kSignatureKeyIdSize = 8;
inline constexpr std::size_t kSignatureRsOffset = 16;
inline constexpr std::size_t kSignatureRsSize = 64;

// Verifies `manifest` (the bytes as served, byte-order mark included) against the
// contents of manifest.sig with the keys built into this launcher, primary first.
// The largest manifest.sig a launcher reads.
inline constexpr std::uint64_t kSignatureSizeLimit = 4096;

// True: `key_name` is "primary" or "backup". False: `error` is one of
// "signature file has an unknown format", "SHA-256 not available",
// "manifest is signed with an unknown key", "signature does not match the manifest".
// An empty manifest is hashed as empty input.
[[nodiscard]] bool verify_manifest_signature(std::string_view manifest, std::string_view signature,
                                             std::string& key_name, std::string& error);

// The same check against another key table, tried in its order (the publishing
// tool checks with the key file it is given). `key_name` is the entry's name.
[[nodiscard]] bool verify_manifest_signature_with_keys(std::span<const build::TrustedKey> keys,
                                                       std::string_view manifest,
                                                       std::string_view signature,
                                                       std::string& key_name, std::string& error);

// Builds the 80-byte manifest.sig contents from a key identifier and a fixed-width
// r||s signature. Used by the signing side; no validation beyond the layout.
std::string make_signature_file(const std::uint8_t (&key_id)[8], const std::uint8_t (&rs)[64]);

// Platform back-end (signature_cng.cpp / signature_openssl.cpp): true when the
// fixed-width r||s signature `rs` is a valid ECDSA P-256 signature of the 32-byte
// `digest` by the public point X||Y `point`. Any failure to load the key or to
// run the check is a false result. Releases everything it opened before returning.
bool ecdsa_p256_verify(const std::uint8_t (&point)[64], const std::uint8_t (&digest)[32],
                       const std::uint8_t (&rs)[64]);

}  // namespace zrk
