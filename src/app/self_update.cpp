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
#include "update/install_mode.h"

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
  const std::string running_digest = hash_file(paths_.self_path, {});
  const int order = compare_versions(info.version, kLauncherVersion);
  log_write("launcher: running %s (%s), manifest names %s (%s)", kLauncherVersion,
            running_digest.c_str(), info.version.c_str(), info.sha256.c_str());
  if (order <= 0) return kExitOk;
  // The running file already is the named launcher, whatever it reports.
  if (running_digest == info.sha256) return kExitOk;
  if (options_.self_updated) {
    log_write(
        "launcher was just updated but the manifest still names a newer one: not updating "
        "again");
    return kExitOk;
  }

  ui_.set_status(L"Updating the launcher...", L"");
  ui_.total = info.size;
  ui_.done = 0;
  ui_.reused = 0;
  ui_.seeded = 0;
  ui_.phase = ProgressPhase::Downloading;
  // A failure shows in the download's own error.
  if (!layout().create_staging()) log_write("cannot make the staging folders");
  std::string error;
  const bool downloaded = engine_.download_blob(info.sha256, info.size, error);
  ui_.phase = ProgressPhase::None;
  if (!downloaded) {
    if (ui_.cancel.load()) return kExitCancelled;
    log_write("launcher download failed (%s); continuing with the current launcher", error.c_str());
    return kExitOk;
  }

  const std::wstring blob = layout().blob_path(info.sha256);
  const std::wstring new_path = join_path(layout().install_dir, kNewLauncherName);
  const std::wstring old_path =
      join_path(layout().install_dir, old_launcher_name(paths_.self_name));
  const std::string new_name = to_utf8(kNewLauncherName);
  std::uint32_t code = 0;
  // As in the install: a link or a second name in the blob's place is never
  // put in place, nor its mode changed.
  if (!prepare_installed_file(blob, code)) {
    log_write("self-update: the staged launcher is not a file of its own: %s",
              error_text(code).c_str());
    return kExitOk;
  }
  if (!move_file(blob, new_path, code)) {
    log_write("self-update: cannot place %s: %s", new_name.c_str(), error_text(code).c_str());
    return kExitOk;
  }
  make_executable(new_path);
  // Every failure below puts a launcher back under self_path.
  if (!move_file(paths_.self_path, old_path, code)) {
    log_write("self-update: cannot rename the running launcher: %s", error_text(code).c_str());
    undo_step(new_path, L"");
    return kExitOk;
  }
  if (!move_file(new_path, paths_.self_path, code)) {
    log_write("self-update: cannot move the new launcher into place: %s", error_text(code).c_str());
    undo_step(old_path, paths_.self_path);
    return kExitOk;
  }

  // Windows starts the new launcher as a process of its own, and this run
  // then ends with 50 as any other. Linux replaces this process with it, so the
  // player's terminal stays: the record and the log are then left right
  // before the exec, which closes the lock and the log with every descriptor.
  const std::string previous_message = result_message_;
  const auto handing_over = [this, &info](std::uint32_t to_pid) {
    log_write("self-update: launcher %s installed, handing over to pid %lu", info.version.c_str(),
              static_cast<unsigned long>(to_pid));
    result_message_ = "launcher updated to " + info.version;
  };
  bool left_record = false;
  const auto before_replacing = [&](std::uint32_t own_pid) {
    handing_over(own_pid);
    leave_record(kExitSelfUpdated);
    left_record = true;
  };
  std::uint32_t pid = 0;
  std::uint32_t start_error = 0;
  if (!hand_over_process(paths_.self_path, handover_arguments(current_process_id(), options_),
                         layout().install_dir, before_replacing, pid, start_error)) {
    log_write("self-update: cannot start the new launcher: %s; rolling back",
              error_text(start_error).c_str());
    if (left_record) log_write("self-update: the exit code 50 above is void: this run goes on");
    result_message_ = previous_message;
    undo_step(paths_.self_path, new_path);
    undo_step(old_path, paths_.self_path);
    undo_step(new_path, L"");
    return kExitOk;
  }
  handing_over(pid);
  return kExitSelfUpdated;
}

}  // namespace zrk
