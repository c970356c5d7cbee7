#include "update/stale_files.h"

#include <unordered_set>

#include "support/fs.h"
#include "support/log.h"
#include "support/sha256.h"
#include "support/text.h"
#include "update/installed_manifest.h"
#include "update/update_engine.h"

namespace zrk {

std::vector<ManifestFile> files_dropped(const Manifest& previous, const Manifest& next) {
  std::unordered_set<std::wstring> listed;
  listed.reserve(next.files.size() + next.remove.size());
  for (const ManifestFile& file : next.files) listed.insert(path_identity_key(file.local_path()));
  for (const ManifestFile& file : next.remove) listed.insert(path_identity_key(file.local_path()));
  std::vector<ManifestFile> dropped;
  for (const ManifestFile& file : previous.files) {
    if (listed.count(path_identity_key(file.local_path())) == 0) dropped.push_back(file);
  }
  return dropped;
}

std::vector<ManifestFile> find_dropped_files(const InstallLayout& layout,
                                             const std::wstring& own_name, const Manifest& next,
                                             const std::string& next_bytes) {
  // The usual start: the recorded release is the published one, byte for byte.
  std::string recorded;
  if (!read_file(layout.state_file(L"installed_manifest.json"), recorded, kManifestSizeLimit) ||
      recorded == next_bytes) {
    return {};
  }
  Manifest previous;
  std::string error;
  const InstalledManifest loaded = load_installed_manifest(layout, own_name, previous, error);
  if (loaded != InstalledManifest::usable) {
    if (loaded == InstalledManifest::unusable) {
      log_write("installed manifest unusable, its files are not cleaned up: %s", error.c_str());
    }
    return {};
  }
  std::vector<ManifestFile> present;
  for (ManifestFile& file : files_dropped(previous, next)) {
    if (is_file(layout.game_file(file.path))) present.push_back(std::move(file));
  }
  if (!present.empty()) {
    log_write("%u files of the installed release %s are not in release %s",
              static_cast<unsigned>(present.size()), previous.version.c_str(),
              next.version.c_str());
  }
  return present;
}

bool UpdateEngine::is_as_installed(const ManifestFile& file) {
  const std::wstring target = layout.game_file(file.path);
  std::uint64_t size = 0;
  std::uint64_t write_time = 0;
  if (!file_info(target, size, write_time) || size != file.size) return false;
  std::string digest;
  if (!repair && hash_cache.lookup(file.path, size, write_time, digest))
    return digest == file.sha256;
  digest = hash_file(target, [](std::uint64_t) { return true; });
  if (digest.empty()) return false;
  hash_cache.put(file.path, digest, size, write_time);
  return digest == file.sha256;
}

bool UpdateEngine::remove_dropped_files(const std::vector<ManifestFile>& dropped,
                                        std::string& error) {
  ui.total += dropped.size();
  for (const ManifestFile& file : dropped) {
    const std::wstring target = layout.game_file(file.path);
    if (!is_file(target)) {
      // Gone meanwhile, or replaced by a folder of the new release.
    } else if (!is_as_installed(file)) {
      log_write("kept %s: changed since the installed release put it there", file.path.c_str());
    } else {
      if (!delete_or_ask(file.path, false, error)) return false;
      log_write("removed %s", file.path.c_str());
      hash_cache.erase(file.path);
    }
    ui.done += 1;
  }
  hash_cache.save_or_log();
  return true;
}

}  // namespace zrk
