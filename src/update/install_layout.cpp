#include "update/install_layout.h"

#include "manifest/launcher_files.h"
#include "manifest/manifest.h"
#include "support/fs.h"
#include "support/text.h"

namespace zrk {

InstallLayout InstallLayout::under(const std::wstring& install_dir) {
  InstallLayout layout;
  if (install_dir.empty()) return layout;
  layout.install_dir = install_dir;
  layout.state_dir = join_path(install_dir, kStateFolderNameW);
  layout.dl_dir = join_path(layout.state_dir, L"dl");
  layout.blobs_dir = join_path(layout.state_dir, L"blobs");
  return layout;
}

std::wstring InstallLayout::state_file(std::wstring_view name) const {
  return join_path(state_dir, std::wstring(name));
}

std::wstring InstallLayout::blob_path(std::string_view sha256) const {
  return join_path(blobs_dir, from_utf8(std::string(sha256)));
}

std::wstring InstallLayout::part_path(std::string_view sha256) const {
  return join_path(dl_dir, from_utf8(std::string(sha256)) + L".part");
}

std::wstring InstallLayout::game_file(std::string_view manifest_path) const {
  return join_path(install_dir, manifest_local_path(manifest_path));
}

bool InstallLayout::create_staging() const {
  const bool dl = create_directories(dl_dir);
  const bool blobs = create_directories(blobs_dir);
  return dl && blobs;
}

}  // namespace zrk
