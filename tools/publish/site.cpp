#include "site.h"

#include "files.h"
#include "manifest/json.h"
#include "manifest/signature.h"
#include "manifest/signed_fetch.h"

namespace zrk::publish {

std::string channel_dir(const std::string& site, const std::string& channel) {
  return channel == "live" ? site : join_path(site, channel);
}

std::string blob_path(const std::string& site, const std::string& sha256) {
  return join_path(join_path(site, "files"), sha256);
}

bool parse_manifest_text(const std::string& text, Manifest& out, std::string& error) {
  JsonValue root;
  if (!parse_json(text, root, error)) return false;
  // The launcher's running name is not known here; its fixed names are protected anyway.
  return parse_manifest(root, std::wstring(), out, error);
}

CurrentManifest load_current_manifest(const std::string& site, const std::string& channel,
                                      std::span<const build::TrustedKey> keys, Manifest& out,
                                      std::string& key_name, std::string& error) {
  const std::string dir = channel_dir(site, channel);
  const std::string json_path = join_path(dir, "manifest.json");
  if (!file_exists(json_path)) return CurrentManifest::absent;
  std::string text;
  std::string sig;
  if (!read_whole_file(json_path, text, error, kManifestSizeLimit) ||
      !read_whole_file(join_path(dir, "manifest.sig"), sig, error, kSignatureSizeLimit)) {
    return CurrentManifest::failed;
  }
  std::string why;
  if (!verify_manifest_signature_with_keys(keys, text, sig, key_name, why)) {
    error = "the published manifest of channel \"" + channel + "\" does not verify: " + why;
    return CurrentManifest::failed;
  }
  if (!parse_manifest_text(text, out, why)) {
    error = "the published manifest of channel \"" + channel + "\" is refused: " + why;
    return CurrentManifest::failed;
  }
  return CurrentManifest::loaded;
}

}  // namespace zrk::publish
