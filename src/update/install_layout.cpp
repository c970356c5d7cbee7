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
  layout.indexes_dir = join_path(layout.state_dir, L"indexes");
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

std::wstring InstallLayout::stored_index_path(std::string_view sha256) const {
  return join_path(indexes_dir, from_utf8(std::string(sha256)));
}

std::wstring InstallLayout::game_file(std::string_view manifest_path) const {
  return join_path(install_dir, manifest_local_path(manifest_path));
}

bool InstallLayout::create_staging() const {
  if (!create_directories(state_dir)) return false;
  const bool dl = make_own_folder(dl_dir);
  const bool blobs = make_own_folder(blobs_dir);
  return dl && blobs;
}

bool InstallLayout::clear_staging() const {
  // A link put in place of a staging folder since start-up is replaced
  // before anything is deleted, so nothing is deleted where it leads.
  const bool made = create_staging();
  const bool dl =
      delete_own_files(dl_dir, [](const std::wstring& name) { return is_staging_name(name); });
  const bool blobs =
      delete_own_files(blobs_dir, [](const std::wstring& name) { return is_staging_name(name); });
  return made && dl && blobs;
}

bool is_staging_name(std::wstring_view name) {
  constexpr std::size_t kDigits = 64;
  constexpr std::wstring_view kPart = L".part";
  if (name.size() != kDigits && name.size() != kDigits + kPart.size()) return false;
  if (name.size() > kDigits && name.substr(kDigits) != kPart) return false;
  for (std::size_t i = 0; i < kDigits; ++i) {
    const wchar_t c = name[i];
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  return true;
}

}  // namespace zrk
