// Signing keys for zrk-publish: P-256 key pairs over OpenSSL, the private key
// file (PKCS#8 PEM), the trusted-keys file the launcher is built with, and the
// signing of a manifest. Private key material stays in OpenSSL objects and is
// never printed or logged.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "zrk/build_config.h"

namespace zrk::publish {

class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // A fresh random P-256 key pair.
  [[nodiscard]] bool generate(std::string& error);
  // Loads a P-256 private key from a PEM file; any other key type is refused.
  [[nodiscard]] bool load_pem_file(const std::string& path, std::string& error);
  // The private key as PKCS#8 PEM text (for writing it to its 0600 file only).
  [[nodiscard]] bool to_pem(std::string& out, std::string& error) const;
  // The public point X||Y, big-endian.
  [[nodiscard]] bool public_point(std::uint8_t (&point)[64], std::string& error) const;
  // ECDSA P-256 over SHA-256 of `data`, as fixed-width r||s.
  [[nodiscard]] bool sign(const std::string& data, std::uint8_t (&rs)[64],
                          std::string& error) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The private key file to use: `--key` when given, else $ZRK_SIGNING_KEY_FILE.
// False with an error when neither names a file.
[[nodiscard]] bool signing_key_path(const std::string& from_option, std::string& path,
                                    std::string& error);

// When the key file has its keygen companion beside it (<name>.pub next to
// <name>.key) and that line names the same public point, its identifier must be
// `id`: a wrong --id would make a signature that no launcher accepts. True when
// there is no such companion.
[[nodiscard]] bool check_id_against_companion(const std::string& key_path, const SigningKey& key,
                                              const std::uint8_t (&id)[8], std::string& error);

// The identifier that the key's keygen companion (<name>.pub beside
// <name>.key) gives for this key's public point; empty when there is no such
// companion or it names another point. `pub_path` is the companion's path.
[[nodiscard]] bool companion_id(const std::string& key_path, const SigningKey& key,
                                std::string& pub_path, std::string& id_hex, std::string& error);

// Reads a key identifier: 16 hex digits.
[[nodiscard]] bool parse_key_id(const std::string& hex, std::uint8_t (&id)[8], std::string& error);

// One line of the trusted-keys file: "<name> <16 hex id> <128 hex point>".
std::string trusted_key_line(const std::string& name, const std::uint8_t (&id)[8],
                             const std::uint8_t (&point)[64]);

// Reads a trusted-keys file with the rules of the launcher build: "#" comment
// lines and blank lines are skipped; exactly a primary line, then a backup line.
[[nodiscard]] bool load_trusted_keys(const std::string& path,
                                     std::array<build::TrustedKey, 2>& keys, std::string& error);

// Signs `manifest_bytes` with the key and returns the 80-byte manifest.sig contents.
[[nodiscard]] bool sign_manifest(const SigningKey& key, const std::uint8_t (&id)[8],
                                 const std::string& manifest_bytes, std::string& signature,
                                 std::string& error);

}  // namespace zrk::publish
