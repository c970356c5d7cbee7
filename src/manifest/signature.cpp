// The portable half of the signature check: file layout, key lookup and the
// messages. The curve arithmetic is the platform back-end's.
#include "manifest/signature.h"

#include <cstring>

#include "support/sha256.h"

namespace zrk {

bool verify_manifest_signature(std::string_view manifest, std::string_view signature,
                               std::string& key_name, std::string& error) {
  return verify_manifest_signature_with_keys(build::kTrustedKeys, manifest, signature, key_name,
                                             error);
}

bool verify_manifest_signature_with_keys(std::span<const build::TrustedKey> keys,
                                         std::string_view manifest, std::string_view signature,
                                         std::string& key_name, std::string& error) {
  key_name.clear();
  // The layout is judged before any hashing, so a malformed file costs nothing.
  if (signature.size() != kSignatureFileSize ||
      std::memcmp(signature.data(), kSignatureMagic, kSignatureMagicSize) != 0) {
    error = "signature file has an unknown format";
    return false;
  }

  std::uint8_t digest[32];
  Sha256 hasher;
  if (!hasher.update(manifest.data(), manifest.size()) || !hasher.finish(digest)) {
    error = "SHA-256 not available";
    return false;
  }

  std::uint8_t rs[kSignatureRsSize];
  std::memcpy(rs, signature.data() + kSignatureRsOffset, kSignatureRsSize);
  const char* id = signature.data() + kSignatureKeyIdOffset;
  bool known_key = false;
  for (const build::TrustedKey& key : keys) {
    if (std::memcmp(key.id, id, kSignatureKeyIdSize) != 0) continue;
    known_key = true;
    if (ecdsa_p256_verify(key.point, digest, rs)) {
      key_name = key.name;
      return true;
    }
  }
  error = known_key ? "signature does not match the manifest"
                    : "manifest is signed with an unknown key";
  return false;
}

std::string make_signature_file(const std::uint8_t (&key_id)[8], const std::uint8_t (&rs)[64]) {
  std::string out(kSignatureMagic, kSignatureMagicSize);
  out.append(reinterpret_cast<const char*>(key_id), kSignatureKeyIdSize);
  out.append(reinterpret_cast<const char*>(rs), kSignatureRsSize);
  return out;
}

}  // namespace zrk
