// Fuzzes the manifest signature check. Input: one length byte L (the signature
// file takes the next L bytes, capped by what is there), the rest is the
// manifest. Besides never crashing, the check must answer with one of its four
// messages, judge the layout before anything else, and name a built-in key on
// success.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "manifest/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t sig_len = data[0] < size - 1 ? data[0] : size - 1;
  const std::string_view sig(reinterpret_cast<const char*>(data + 1), sig_len);
  const std::string_view manifest(reinterpret_cast<const char*>(data + 1 + sig_len),
                                  size - 1 - sig_len);

  std::string key_name;
  std::string error;
  const bool ok = zrk::verify_manifest_signature(manifest, sig, key_name, error);
  const bool layout_ok =
      sig.size() == zrk::kSignatureFileSize &&
      std::memcmp(sig.data(), zrk::kSignatureMagic, zrk::kSignatureMagicSize) == 0;
  if (ok) {
    if (!layout_ok || (key_name != "primary" && key_name != "backup")) std::abort();
    // The key that verified must be the one the file names.
    const zrk::build::TrustedKey& key =
        key_name == "primary" ? zrk::build::kTrustedKeys[0] : zrk::build::kTrustedKeys[1];
    if (std::memcmp(key.id, sig.data() + zrk::kSignatureKeyIdOffset, 8) != 0) std::abort();
    return 0;
  }
  if (!key_name.empty()) std::abort();
  if (!layout_ok) {
    if (error != "signature file has an unknown format") std::abort();
    return 0;
  }
  bool known = false;
  for (const zrk::build::TrustedKey& key : zrk::build::kTrustedKeys) {
    known = known || std::memcmp(key.id, sig.data() + zrk::kSignatureKeyIdOffset, 8) == 0;
  }
  const char* expected =
      known ? "signature does not match the manifest" : "manifest is signed with an unknown key";
  if (error != expected && error != "SHA-256 not available") std::abort();
  return 0;
}
