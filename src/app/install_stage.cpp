#include <optional>
#include <set>
#include <string>

#include "app/run_stages.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/text.h"
#include "update/resolved_path.h"
#include "update/type_change.h"
#include "zrk/build_config.h"

namespace zrk {
namespace {

// The first folder link leading outside the install folder on the way to a
// file the install writes or deletes; empty when there is none. Each folder
// is looked at once.
std::wstring outside_link_in_install(const InstallLayout& layout, const Manifest& manifest,
                                     const PlannedWork& work) {
  const std::wstring& root = layout.install_dir;
  std::set<std::wstring> seen;
  auto check = [&](const std::string& manifest_path) {
    const std::wstring target = layout.game_file(manifest_path);
    if (!seen.insert(parent_path(target)).second) return std::wstring();
    return outside_folder_link(root, target);
  };
  for (std::size_t i : work.needed) {
    std::wstring link = check(manifest.files[i].path);
    if (!link.empty()) return link;
  }
  for (const ManifestFile& dropped : work.dropped_files) {
    std::wstring link = check(dropped.path);
    if (!link.empty()) return link;
  }
  return std::wstring();
}

// The first needed file that a folder link inside the install folder leads
// where the managed-path rules forbid writing (into Saved, the state folder,
// onto the launcher); false when there is none.
bool protected_write(const Updater& run, const Manifest& manifest,
                     const std::vector<std::size_t>& needed, std::string& path, std::string& where,
                     std::string& reason) {
  ResolvedPaths resolved(run.layout(), run.self_name(), &manifest);
  for (std::size_t i : needed) {
    if (!resolved.allowed(manifest.files[i].path, where, reason)) {
      path = manifest.files[i].path;
      return true;
    }
  }
  return false;
}

// Refuses the install when a write or delete would go through a folder link
// leading outside, or a write through one leading to a protected place.
// Checked before the wait for the game and again right before the first
// write, since the player may change the folder while the run waits.
std::optional<ExitCode> refuse_links(Updater& run, const Manifest& manifest,
                                     const PlannedWork& work) {
  const std::wstring link = outside_link_in_install(run.layout(), manifest, work);
  if (!link.empty()) {
    log_write("not following the folder link %s: it leads outside the install folder",
              to_utf8(link).c_str());
    run.set_result_message("folder link outside the install folder: " + to_utf8(link));
    run.ui().ask(folder_link_message(link), Buttons::ok, Icon::error);
    return kExitNotWritable;
  }
  std::string path;
  std::string where;
  std::string reason;
  if (protected_write(run, manifest, work.needed, path, where, reason)) {
    const std::string detail =
        where == path ? path + ": " + reason : path + " leads to " + where + " (" + reason + ")";
    log_write("not writing %s", detail.c_str());
    run.set_result_message("folder link: " + detail);
    run.ui().ask(std::wstring(build::kProductW) +
                     L" cannot be updated because a folder link in it leads a game file to a "
                     L"place the launcher never writes:\n" +
                     from_utf8(detail) + L"\n\nRemove the link, then start the launcher again.",
                 Buttons::ok, Icon::error);
    return kExitNotWritable;
  }
  return std::nullopt;
}

}  // namespace

std::wstring folder_link_message(const std::wstring& link) {
  return std::wstring(build::kProductW) +
         L" cannot be updated because a folder in it is a link to a place outside the game "
         L"folder:\n" +
         link +
         L"\n\nThe launcher does not write or delete files through such links. To keep the game "
         L"on another disk, move the whole game folder there.";
}

ExitCode state_not_saved(Updater& run, const std::string& error) {
  run.set_result_message("the folder cannot be written: " + error);
  run.ui().ask(
      L"The installed release could not be recorded because this folder cannot be "
      L"written:\n" +
          run.layout().install_dir +
          L"\n\nThe game files are in place. Make sure the folder is writable, then "
          L"start the launcher again.",
      Buttons::ok, Icon::error);
  return kExitNotWritable;
}

// Everything is staged and verified; from here on nothing can be cancelled.
ExitCode install_and_start(Updater& run, const AcceptedRelease& release, const PlannedWork& work) {
  const Manifest& manifest = release.manifest;
  const std::vector<std::size_t>& needed = work.needed;
  UpdateEngine& engine = run.engine();
  // Before anything in the folder changes.
  if (const std::optional<ExitCode> refused = refuse_links(run, manifest, work)) return *refused;
  run.ui().set_status(L"Waiting for " + std::wstring(build::kProductW) + L" to close...", L"");
  if (!engine.wait_for_game_exit()) {
    run.set_result_message(std::string(build::kProduct) + " is running");
    return kExitGameRunning;
  }

  std::string error;
  InTheWay in_the_way;
  Manifest installed_release;
  const bool have_installed = load_installed_manifest(run, installed_release);
  bool installed =
      find_in_the_way(run.layout(), manifest, needed, have_installed ? &installed_release : nullptr,
                      run.hash_cache(), in_the_way, error);
  if (!installed) log_write("cannot install: %s", error.c_str());
  // Right before the first write: the folder may have changed during the wait.
  if (installed) {
    if (const std::optional<ExitCode> refused = refuse_links(run, manifest, work)) {
      return *refused;
    }
  }
  bool disk_full = false;
  if (installed) {
    const StageOutcome outcome = engine.install_update(manifest, needed, error, in_the_way);
    installed = static_cast<bool>(outcome);
    disk_full = outcome == StageOutcome::disk_full;
  }
  if (installed) {
    installed = engine.remove_dropped_files(work.dropped_files, manifest, run.self_name(), error);
  }
  // Success is never reported while a file of the release is not in place.
  if (installed) installed = engine.check_listed_files(manifest, error);
  run.ui().phase = ProgressPhase::None;
  if (!installed) {
    // The staging folders stay, so the next run finishes from them.
    run.set_result_message(error);
    run.ui().ask(L"The update could not be installed:\n" + from_utf8(error) +
                     L"\n\nStart the launcher again to finish the update.",
                 Buttons::ok, Icon::error);
    return disk_full ? kExitDiskSpace : kExitNotWritable;
  }

  if (!engine.record_installed(manifest, release.manifest_bytes, release.signature_bytes, error)) {
    return state_not_saved(run, error);
  }
  run.clear_staging();
  log_write("update to %s complete", manifest.version.c_str());
  run.set_result_message("updated to " + manifest.version);
  return run.start_game(manifest.exe, manifest.args);
}

}  // namespace zrk
