#include "retired_key.h"

#include <cstring>

#include "files.h"
#include "history.h"
#include "manifest/signature.h"

namespace zrk::publish {

bool signed_by_retired_key(const std::string& site, const std::string& channel,
                           std::uint64_t serial, std::span<const build::TrustedKey> keys) {
  std::string signature;
  std::string error;
  if (!read_whole_file(history_sig_path(site, channel, serial), signature, error,
                       kSignatureSizeLimit) ||
      signature.size() != kSignatureFileSize ||
      std::memcmp(signature.data(), kSignatureMagic, kSignatureMagicSize) != 0) {
    return false;
  }
  const char* id = signature.data() + kSignatureKeyIdOffset;
  for (const build::TrustedKey& key : keys) {
    if (std::memcmp(key.id, id, kSignatureKeyIdSize) == 0) return false;
  }
  return true;
}

}  // namespace zrk::publish
