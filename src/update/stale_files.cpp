#include "update/stale_files.h"

#include <unordered_set>

#include "support/fs.h"
#include "support/log.h"
#include "support/sha256.h"
#include "support/text.h"
#include "update/installed_manifest.h"
#include "update/resolved_path.h"
#include "update/update_engine.h"

namespace zrk {

std::vector<ManifestFile> files_dropped(const Manifest& previous, const Manifest& next) {
  std::unordered_set<std::wstring> listed;
  listed.reserve(next.files.size());
  for (const ManifestFile& file : next.files) listed.insert(path_identity_key(file.local_path()));
  std::vector<ManifestFile> dropped;
  for (const ManifestFile& file : previous.files) {
    if (listed.count(path_identity_key(file.local_path())) == 0) dropped.push_back(file);
  }
  return dropped;
}

std::vector<std::string> removals_not_installed(const Manifest* installed, const Manifest& next) {
  std::unordered_set<std::wstring> seen;
  if (installed != nullptr) {
    for (const ManifestFile& file : installed->files) {
      seen.insert(path_identity_key(file.local_path()));
    }
  }
  std::vector<std::string> out;
  for (const ManifestFile& removal : next.remove) {
    if (seen.insert(path_identity_key(removal.local_path())).second) out.push_back(removal.path);
  }
  return out;
}

namespace {

void log_kept_removals(const InstallLayout& layout, const Manifest* installed,
                       const Manifest& next) {
  for (const std::string& path : removals_not_installed(installed, next)) {
    if (is_file(layout.game_file(path))) {
      log_write("kept %s: listed for removal, but not put there by the installed release",
                path.c_str());
    }
  }
}

}  // namespace

std::vector<ManifestFile> find_dropped_files(const InstallLayout& layout,
                                             const std::wstring& own_name, const Manifest& next,
                                             const std::string& next_bytes) {
  // The usual start: the recorded release is the published one, byte for byte,
  // and lists none of the files it removes.
  std::string recorded;
  if (!read_file(layout.state_file(L"installed_manifest.json"), recorded, kManifestSizeLimit) ||
      recorded == next_bytes) {
    log_kept_removals(layout, nullptr, next);
    return {};
  }
  Manifest previous;
  std::string error;
  const InstalledManifest loaded = load_installed_manifest(layout, own_name, previous, error);
  if (loaded != InstalledManifest::usable) {
    if (loaded == InstalledManifest::unusable) {
      log_write("installed manifest unusable, its files are not cleaned up: %s", error.c_str());
    }
    log_kept_removals(layout, nullptr, next);
    return {};
  }
  log_kept_removals(layout, &previous, next);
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
  if (!settings.repair && hash_cache.lookup(file.path, size, write_time, digest))
    return digest == file.sha256;
  digest = hash_file(target, [](std::uint64_t) { return true; });
  if (digest.empty()) return false;
  hash_cache.put(file.path, digest, size, write_time);
  return digest == file.sha256;
}

bool UpdateEngine::may_delete(const ManifestFile& file, ResolvedPaths& resolved) {
  // Gone meanwhile, or replaced by a folder of the new release.
  if (!is_file(layout.game_file(file.path))) return false;
  std::string where;
  std::string reason;
  if (!resolved.allowed(file.path, where, reason)) {
    if (where == file.path) {
      log_write("kept %s: %s", file.path.c_str(), reason.c_str());
    } else {
      log_write("kept %s: it leads to %s (%s)", file.path.c_str(), where.c_str(), reason.c_str());
    }
    return false;
  }
  if (!is_as_installed(file)) {
    log_write("kept %s: changed since the installed release put it there", file.path.c_str());
    return false;
  }
  return true;
}

std::vector<ManifestFile> UpdateEngine::deletable_files(std::vector<ManifestFile> dropped,
                                                        const Manifest& next,
                                                        const std::wstring& own_name) {
  ResolvedPaths resolved(layout, own_name, &next);
  std::vector<ManifestFile> out;
  for (ManifestFile& file : dropped) {
    if (may_delete(file, resolved)) out.push_back(std::move(file));
  }
  return out;
}

bool UpdateEngine::remove_dropped_files(const std::vector<ManifestFile>& dropped,
                                        const Manifest& next, const std::wstring& own_name,
                                        std::string& error) {
  ui.total += dropped.size();
  ResolvedPaths resolved(layout, own_name, &next);
  for (const ManifestFile& file : dropped) {
    // Looked at again: the game may have changed it while the run waited.
    if (may_delete(file, resolved)) {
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
