#include "update/resolved_path.h"

#include <utility>

#include "manifest/managed_path.h"
#include "support/fs.h"
#include "support/text.h"

namespace zrk {

ResolvedPaths::ResolvedPaths(const InstallLayout& layout, std::wstring own_name,
                             const Manifest* release)
    : layout_(layout), own_name_(std::move(own_name)) {
  if (release != nullptr) {
    for (const ManifestFile& file : release->files) {
      release_.insert(path_identity_key(file.local_path()));
    }
  }
  // The install folder itself may lie behind links; only links below it count.
  const std::wstring probe =
      resolved_path(layout_.install_dir, join_path(layout_.install_dir, L"x"));
  if (!probe.empty()) root_ = parent_path(probe);
}

bool ResolvedPaths::allowed(const std::string& path, std::string& where, std::string& reason) {
  const std::wstring written = layout_.game_file(path);
  const std::wstring folder = parent_path(written);
  auto found = folders_.find(folder);
  if (found == folders_.end()) {
    const std::wstring probe = resolved_path(layout_.install_dir, join_path(folder, L"x"));
    found = folders_.emplace(folder, probe.empty() ? probe : parent_path(probe)).first;
  }
  const std::wstring& real_folder = found->second;
  const std::wstring full = join_path(real_folder, file_name_of(written));
  if (real_folder.empty() || root_.empty()) {
    where = path;
    reason = "a folder link on the way cannot be followed";
    return false;
  }
  const std::wstring prefix =
      root_.back() == kPathSeparator ? root_ : root_ + std::wstring(1, kPathSeparator);
  if (full.size() <= prefix.size() || full.compare(0, prefix.size(), prefix) != 0) {
    where = to_utf8(full);
    reason = "outside the install folder";
    return false;
  }
  std::wstring relative = full.substr(prefix.size());
  for (wchar_t& c : relative) {
    if (c == kPathSeparator) c = L'/';
  }
  where = to_utf8(relative);
  if (where == path) return true;
  if (release_.count(path_identity_key(manifest_local_path(where))) != 0) {
    reason = "another file of the release";
    return false;
  }
  return check_managed_path(where, own_name_, reason);
}

}  // namespace zrk
