// Fuzzes the manifest parse through the JSON reader. An accepted manifest must
// hold everything the updater relies on: managed paths only, unique path
// identities, valid digests, an exe among the files, and a launcher entry that
// agrees with the standalone parse of it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "manifest/json.h"
#include "manifest/managed_path.h"
#include "manifest/manifest.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

const std::wstring kOwnName = L"ZRKLauncher.exe";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zrk::JsonValue root;
  std::string error;
  if (!zrk::parse_json(text, root, error)) return 0;

  zrk::LauncherInfo launcher;
  std::string launcher_error;
  const bool launcher_ok = zrk::parse_launcher_entry(root, launcher, launcher_error);
  check(launcher_ok || !launcher_error.empty());
  check(!launcher.present ||
        (zrk::is_valid_version(launcher.version) && zrk::is_sha256_hex(launcher.sha256) &&
         launcher.size >= 1 && launcher.size <= 268435456));

  zrk::Manifest manifest;
  if (!zrk::parse_manifest(root, kOwnName, manifest, error)) {
    check(!error.empty());
    return 0;
  }
  check(launcher_ok);
  check(manifest.launcher.present == launcher.present);
  check(manifest.launcher.version == launcher.version);
  check(manifest.format == 1 && manifest.product == "ZRK");
  check(zrk::is_valid_channel_name(manifest.channel));
  check(zrk::is_valid_version(manifest.version));
  check(zrk::compare_versions(manifest.version, manifest.version) == 0);
  check(!manifest.files.empty());
  for (const std::string& arg : manifest.args) check(arg.size() <= 1024);

  std::string message;
  std::unordered_set<std::wstring> keys;
  std::uint64_t sum = 0;
  for (const zrk::ManifestFile& file : manifest.files) {
    check(zrk::check_managed_path(file.path, kOwnName, message));
    check(zrk::is_sha256_hex(file.sha256.view()));
    check(keys.insert(zrk::path_identity_key(file.local_path())).second);
    sum += file.size;
  }
  check(manifest.total_size != 0 || sum == 0);
  for (const zrk::ManifestFile& file : manifest.remove) {
    check(zrk::check_managed_path(file.path, kOwnName, message));
    check(file.size == 0 && file.sha256.empty());
    check(keys.count(zrk::path_identity_key(file.local_path())) == 0);
  }
  check(zrk::check_managed_path(manifest.exe, kOwnName, message));
  check(keys.count(zrk::path_identity_key(zrk::manifest_local_path(manifest.exe))) == 1);
  return 0;
}
