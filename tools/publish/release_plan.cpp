#include "release_plan.h"

#include <unordered_map>
#include <unordered_set>

#include "manifest/json_writer.h"

namespace zrk::publish {
namespace {

std::wstring key_of(const ManifestFile& f) { return path_identity_key(f.local_path()); }

bool same_files(const std::vector<ManifestFile>& a, const std::vector<ManifestFile>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].path != b[i].path || a[i].size != b[i].size || a[i].sha256 != b[i].sha256 ||
        !(a[i].chunks == b[i].chunks)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<ManifestFile> removed_paths(const Manifest& next,
                                        std::span<const Manifest* const> window) {
  std::vector<ManifestFile> out;
  if (window.empty() || !window[0]) return out;
  std::unordered_set<std::wstring> seen;
  for (const ManifestFile& f : next.files) seen.insert(key_of(f));
  auto consider = [&](const ManifestFile& f) {
    if (!seen.insert(key_of(f)).second) return;
    ManifestFile r;
    r.path = f.path;
    out.push_back(std::move(r));
  };
  bool gap = false;
  for (const Manifest* release : window) {
    if (!release) {
      gap = true;
      continue;
    }
    for (const ManifestFile& f : release->files) consider(f);
  }
  if (gap) {
    for (const ManifestFile& f : window[0]->remove) consider(f);
  }
  return out;
}

bool same_release(const Manifest& previous, const Manifest& next) {
  if (previous.format != next.format || previous.product != next.product ||
      previous.platform != next.platform || previous.channel != next.channel ||
      previous.version != next.version || previous.exe != next.exe || previous.args != next.args ||
      previous.notes != next.notes || previous.min_free_disk != next.min_free_disk ||
      previous.total_size != next.total_size) {
    return false;
  }
  const LauncherInfo& a = previous.launcher;
  const LauncherInfo& b = next.launcher;
  if (a.present != b.present ||
      (a.present && (a.version != b.version || a.sha256 != b.sha256 || a.size != b.size))) {
    return false;
  }
  if (!same_files(previous.files, next.files)) return false;
  if (previous.remove.size() != next.remove.size()) return false;
  for (std::size_t i = 0; i < previous.remove.size(); ++i) {
    if (previous.remove[i].path != next.remove[i].path) return false;
  }
  return true;
}

ReleaseDiff diff_releases(const Manifest* previous, const Manifest& next) {
  ReleaseDiff diff;
  std::unordered_map<std::wstring, const ManifestFile*> old;
  if (previous) {
    for (const ManifestFile& f : previous->files) old.emplace(key_of(f), &f);
  }
  for (const ManifestFile& f : next.files) {
    auto it = old.find(key_of(f));
    if (it == old.end()) {
      diff.added.push_back(f.path);
    } else if (it->second->sha256 != f.sha256 || it->second->size != f.size) {
      diff.changed.push_back(f.path);
    }
  }
  for (const ManifestFile& f : next.remove) {
    if (old.count(key_of(f))) {
      diff.removed.push_back(f.path);
    } else {
      ++diff.removals_carried;
    }
  }
  if (previous) {
    diff.exe_changed = previous->exe != next.exe;
    diff.args_changed = previous->args != next.args;
  }
  return diff;
}

std::string invalid_version_text(const std::string& what, const std::string& version) {
  return "invalid " + what + " \"" + version + "\": use " + kVersionRule;
}

std::string args_text(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    append_json_string(out, args[i]);
  }
  return out + "]";
}

}  // namespace zrk::publish
