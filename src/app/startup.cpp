#include <string>

#include "app/run_stages.h"
#include "app/version.h"
#include "manifest/launcher_files.h"
#include "support/clock.h"
#include "support/file_handle.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/process.h"
#include "support/test_keys_warning.h"
#include "support/text.h"
#include "zrk/build_config.h"

namespace zrk {
namespace {

constexpr std::uint32_t kWaitPidMs = 30000;
constexpr int kLockAttempts = 10;
constexpr std::uint32_t kLockRetryMs = 200;
constexpr int kOldLauncherAttempts = 40;
constexpr std::uint32_t kOldLauncherRetryMs = 250;

}  // namespace

std::optional<ExitCode> start_up(Updater& run) {
  if (run.layout().install_dir.empty()) {
    run.ui().ask(L"The launcher could not determine its own folder.", Buttons::ok, Icon::error);
    return kExitFatal;
  }
  // Before anything touches the state folder: a launcher started by a
  // self-update lets the old process write its record and release the lock.
  if (run.options().wait_pid != 0) wait_for_process_exit(run.options().wait_pid, kWaitPidMs);

  // The state folder must not lead elsewhere: its files are written and
  // replaced on every run.
  const std::wstring state_link =
      outside_folder_link(run.layout().install_dir, run.layout().state_file(L"launcher.lock"));
  if (!state_link.empty()) {
    run.ui().ask(folder_link_message(state_link), Buttons::ok, Icon::error);
    return kExitNotWritable;
  }
  if (!create_directories(run.layout().state_dir)) {
    run.ui().ask(
        std::wstring(build::kProductW) +
            L" cannot be installed or updated in this folder because it is not writable:\n" +
            run.layout().install_dir + L"\n\nPlease move " + kLauncherFileName +
            L" into a folder where you can save files (for example Documents\\" + build::kProductW +
            L") and start it again.",
        Buttons::ok, Icon::error);
    return kExitNotWritable;
  }
  set_hidden(run.layout().state_dir);

  switch (run.take_lock()) {
    case LockResult::held:
      break;
    case LockResult::other_holder:
      run.ui().ask(L"ZRK Launcher is already running.", Buttons::ok, Icon::information);
      return kExitAlreadyRunning;
    case LockResult::cannot_open:
      run.ui().ask(std::wstring(build::kProductW) +
                       L" cannot be updated in this folder because it is not writable:\n" +
                       run.layout().install_dir,
                   Buttons::ok, Icon::error);
      return kExitNotWritable;
  }

  run.open_log();
  log_write("%s install=\"%s\" self=\"%s\"%s%s", kVersionMarker,
            to_utf8(run.layout().install_dir).c_str(), to_utf8(run.self_name()).c_str(),
            run.options().self_updated ? " (after self-update)" : "",
            run.options().repair ? " --repair" : "");
  if (trusts_test_keys()) log_write("%s", kTestKeysWarning);
  for (const std::wstring& option : run.options().unknown_options) {
    log_write("ignoring unknown option %s", to_utf8(option).c_str());
  }

  // Not fatal here: a download that needs them reports its own error.
  if (!run.layout().create_staging()) log_write("cannot make the staging folders");
  run.state().load(run.layout().state_file(L"state.txt"));
  run.hash_cache().load(run.layout().state_file(L"hashcache.txt"));
  run.remove_previous_launcher();
  return std::nullopt;
}

std::wstring without_long_prefix(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

std::wstring install_folder_of(const std::wstring& self_path) {
  std::wstring folder = parent_path(self_path);
  // Only a drive root keeps its separator in parent_path; a Linux folder such
  // as "/:x" also has a colon second, but ends in no separator.
  if (folder.size() == 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/'))
    folder.pop_back();
  return folder;
}

RunPaths resolve_run_paths() {
  RunPaths paths;
  const std::wstring path = current_executable_path();
  if (path.empty()) return paths;
  paths.self_path = full_path(without_long_prefix(path));
  paths.self_name = file_name_of(paths.self_path);
  paths.layout = InstallLayout::under(install_folder_of(paths.self_path));
  return paths;
}

LockResult Updater::take_lock() {
  const std::wstring path = layout().state_file(L"launcher.lock");
  for (int attempt = 1;; ++attempt) {
    // Held without sharing for the whole run; on Linux that is an exclusive
    // lock on the open file, which a second launcher cannot take either.
    if (lock_file_.open_always(path, FileShare::none)) {
      const std::string owner = std::to_string(current_process_id()) + "\n";
      // Informational: the pid is for people reading the folder; the lock is
      // the open file itself.
      static_cast<void>(lock_file_.seek(0) && lock_file_.set_end() &&
                        lock_file_.write_all(owner.data(), owner.size()));
      return LockResult::held;
    }
    const std::uint32_t code = lock_file_.last_error();
    if (code != kErrorSharingViolation && code != kErrorLockViolation)
      return LockResult::cannot_open;
    if (attempt == kLockAttempts) return LockResult::other_holder;
    sleep_ms(kLockRetryMs);
  }
}

namespace {

// A launcher renamed by the player can have an old name that is also a game
// file of the release; deleting that at every start would never let the
// folder settle. The installed manifest is read only when such a file exists.
bool installed_release_lists(const Updater& run, const std::wstring& name) {
  Manifest installed;
  if (!load_installed_manifest(run, installed)) return false;
  for (const ManifestFile& file : installed.files) {
    if (equal_ci(from_utf8(file.path), name)) return true;
  }
  return false;
}

}  // namespace

void Updater::open_log() {
  log_open(layout().state_file(L"launcher.log"));
  run_started_ = true;
}

void Updater::remove_previous_launcher() {
  const std::wstring& self_path = paths_.self_path;
  const std::wstring old_name = old_launcher_name(paths_.self_name);
  const std::wstring old_path = join_path(layout().install_dir, old_name);
  if (is_file(old_path) && installed_release_lists(*this, old_name)) {
    log_write("keeping %s: a file of the installed release", to_utf8(old_name).c_str());
  } else if (!equal_ci(old_path, self_path)) {
    // The old process may still hold its file for a moment after handing over.
    for (int attempt = 0; attempt < kOldLauncherAttempts; ++attempt) {
      if (!is_file(old_path)) break;
      std::uint32_t code = 0;
      if (delete_file(old_path, code)) {
        log_write("removed previous launcher %s", to_utf8(file_name_of(old_path)).c_str());
        break;
      }
      sleep_ms(kOldLauncherRetryMs);
    }
  }
  const std::wstring new_path = join_path(layout().install_dir, kNewLauncherName);
  if (!equal_ci(new_path, self_path) && is_file(new_path)) {
    std::uint32_t code = 0;
    if (!delete_file(new_path, code)) {
      log_write("cannot remove %s: %s", to_utf8(new_path).c_str(), error_text(code).c_str());
    }
  }
}

}  // namespace zrk
