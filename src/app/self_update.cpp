#include <string>
#include <vector>

#include "app/run_stages.h"
#include "app/version.h"
#include "manifest/launcher_files.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/process.h"
#include "support/sha256.h"
#include "support/text.h"

namespace zrk {

namespace {

// One step of putting things back after a failed hand-over: moves from onto
// to, or deletes from when to is empty. A step that fails is logged, since it
// may leave the folder without its launcher.
void undo_step(const std::wstring& from, const std::wstring& to) {
  std::uint32_t code = 0;
  const bool done = to.empty() ? delete_file(from, code) : move_file(from, to, code);
  if (!done) {
    log_write("self-update: cannot put back %s: %s", to_utf8(from).c_str(),
              error_text(code).c_str());
  }
}

}  // namespace

ExitCode Updater::self_update(const LauncherInfo& info) {
  const std::string running_digest = hash_file(self_path, {});
  const int order = compare_versions(info.version, kLauncherVersion);
  log_write("launcher: running %s (%s), manifest names %s (%s)", kLauncherVersion,
            running_digest.c_str(), info.version.c_str(), info.sha256.c_str());
  if (order <= 0) return kExitOk;
  // The running file already is the named launcher, whatever it reports.
  if (running_digest == info.sha256) return kExitOk;
  if (options.self_updated) {
    log_write(
        "launcher was just updated but the manifest still names a newer one: not updating "
        "again");
    return kExitOk;
  }

  ui.set_status(L"Updating the launcher...", L"");
  ui.total = info.size;
  ui.done = 0;
  ui.reused = 0;
  ui.seeded = 0;
  ui.phase = ProgressPhase::Downloading;
  std::string error;
  // A staging folder that cannot be made fails the download with its own text.
  static_cast<void>(layout().create_staging());
  const bool downloaded = engine.download_blob(info.sha256, info.size, error);
  ui.phase = ProgressPhase::None;
  if (!downloaded) {
    if (ui.cancel.load()) return kExitCancelled;
    log_write("launcher download failed (%s); continuing with the current launcher", error.c_str());
    return kExitOk;
  }

  const std::wstring blob = layout().blob_path(info.sha256);
  const std::wstring new_path = join_path(layout().install_dir, kNewLauncherName);
  const std::wstring old_path = join_path(layout().install_dir, old_launcher_name(self_name));
  const std::string new_name = to_utf8(kNewLauncherName);
  std::uint32_t code = 0;
  if (!move_file(blob, new_path, code)) {
    log_write("self-update: cannot place %s: %s", new_name.c_str(), error_text(code).c_str());
    return kExitOk;
  }
  make_executable(new_path);
  // Every failure below puts a launcher back under self_path.
  if (!move_file(self_path, old_path, code)) {
    log_write("self-update: cannot rename the running launcher: %s", error_text(code).c_str());
    undo_step(new_path, L"");
    return kExitOk;
  }
  if (!move_file(new_path, self_path, code)) {
    log_write("self-update: cannot move the new launcher into place: %s", error_text(code).c_str());
    undo_step(old_path, self_path);
    return kExitOk;
  }

  std::uint32_t pid = 0;
  std::uint32_t start_error = 0;
  if (!start_process(self_path, handover_arguments(current_process_id(), options),
                     layout().install_dir, pid, start_error)) {
    log_write("self-update: cannot start the new launcher: %s; rolling back",
              error_text(start_error).c_str());
    undo_step(self_path, new_path);
    undo_step(old_path, self_path);
    undo_step(new_path, L"");
    return kExitOk;
  }
  log_write("self-update: launcher %s installed, handing over to pid %lu", info.version.c_str(),
            static_cast<unsigned long>(pid));
  result_message = "launcher updated to " + info.version;
  return kExitSelfUpdated;
}

}  // namespace zrk
