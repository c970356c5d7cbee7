#include "update/installed_manifest.h"

#include "manifest/json.h"
#include "manifest/signature.h"
#include "support/fs.h"

namespace zrk {

InstalledManifest load_installed_manifest(const InstallLayout& layout, const std::wstring& own_name,
                                          Manifest& out, std::string& error) {
  std::string manifest_bytes;
  std::string signature_bytes;
  if (!read_file(layout.state_file(L"installed_manifest.json"), manifest_bytes,
                 kManifestSizeLimit) ||
      !read_file(layout.state_file(L"installed_manifest.sig"), signature_bytes,
                 kSignatureSizeLimit)) {
    return InstalledManifest::none;
  }
  std::string key_name;
  JsonValue root;
  if (!verify_manifest_signature(manifest_bytes, signature_bytes, key_name, error) ||
      !parse_json(manifest_bytes, root, error) || !parse_manifest(root, own_name, out, error)) {
    return InstalledManifest::unusable;
  }
  return InstalledManifest::usable;
}

}  // namespace zrk
