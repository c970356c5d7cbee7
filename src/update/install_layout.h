// The folders of one installation: the install folder beside the launcher and
// the launcher's state folder in it, with the download folder for partial
// blobs and the blob folder for verified ones. Built once from the install
// folder; the run, the tests and the benchmarks all take it from here.
#pragma once

#include <string>
#include <string_view>

namespace zrk {

struct InstallLayout {
  std::wstring install_dir;
  std::wstring state_dir;  // <install>/.zrk_patch
  std::wstring dl_dir;     // <state>/dl: "<digest>.part" files being downloaded
  std::wstring blobs_dir;  // <state>/blobs: "<digest>" files that hashed right
  // <state>/indexes: "<digest>" chunk indexes of installed files (index_store.h)
  std::wstring indexes_dir;

  // The layout under `install_dir`; every folder empty when it is empty.
  static InstallLayout under(const std::wstring& install_dir);

  // A file of the state folder, e.g. state_file(L"state.txt").
  std::wstring state_file(std::wstring_view name) const;
  // Where the verified blob of `sha256` is staged.
  std::wstring blob_path(std::string_view sha256) const;
  // Where the partial download of `sha256` grows.
  std::wstring part_path(std::string_view sha256) const;
  // Where the chunk index of digest `sha256` is kept for an installed file.
  std::wstring stored_index_path(std::string_view sha256) const;
  // The installed file of a manifest path ('/' separated).
  std::wstring game_file(std::string_view manifest_path) const;

  // Makes the download and blob folders real folders of the state folder: a
  // link or junction in place of either is removed (never what it leads to)
  // and a folder made. True when both are real folders.
  [[nodiscard]] bool create_staging() const;
  // Deletes the launcher's own files from both staging folders (names that
  // is_staging_name accepts), never through a link; anything else there is
  // left alone. True when all of them are gone.
  [[nodiscard]] bool clear_staging() const;
};

// The names the launcher creates in its staging folders: a digest (64
// lowercase hexadecimal digits), or a digest followed by ".part".
[[nodiscard]] bool is_staging_name(std::wstring_view name);

}  // namespace zrk
