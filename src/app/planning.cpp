#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/run_stages.h"
#include "manifest/launcher_files.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/text.h"
#include "update/seed_choice.h"
#include "update/stale_files.h"
#include "zrk/build_config.h"

namespace zrk {
namespace {

bool has_other_files(const InstallLayout& layout, const std::wstring& self_name) {
  for (const std::wstring& name : list_directory(layout.install_dir)) {
    if (!equal_ci(name, self_name) && !equal_ci(name, kStateFolderNameW)) return true;
  }
  return false;
}

std::wstring first_install_question(const Updater& run, const Manifest& manifest,
                                    std::uint64_t download_bytes, std::uint64_t needed_space) {
  const InstallLayout& layout = run.layout();
  const std::wstring product = build::kProductW;
  std::wstring text = product + L" is not installed in this folder yet.\n\nInstall " + product +
                      L" " + from_utf8(manifest.version) + L" into:\n" + layout.install_dir;
  text += L"\n\nDownload: " + format_size(download_bytes);
  text += L"\nFree disk space needed: " + format_size(needed_space);
  if (has_other_files(layout, run.self_name())) {
    text += L"\n\nNote: this folder already contains other files. It is best to put " +
            std::wstring(kLauncherFileName) +
            L" into its own empty folder first (for example Documents\\" + product + L").";
  }
  text += L"\n\nContinue?";
  return text;
}

ExitCode up_to_date(Updater& run, const AcceptedRelease& release) {
  const Manifest& manifest = release.manifest;
  log_write("installation matches version %s", manifest.version.c_str());
  // Records a release that is in place without a record of it, e.g. after an
  // install interrupted only after its last file, or after a switch of channel
  // whose files were all in place (serials count per channel).
  const StateStore& state = run.state();
  if (state.get("installed.serial", "") != std::to_string(manifest.serial) ||
      state.get("installed.channel", "") != manifest.channel || state.get("complete", "") != "1") {
    std::string error;
    if (!run.engine().record_installed(manifest, release.manifest_bytes, release.signature_bytes,
                                       error)) {
      return state_not_saved(run, error);
    }
  }
  run.clear_staging();
  run.ui().set_cancellable(false);
  run.ui().set_status(
      std::wstring(build::kProductW) + L" " + from_utf8(manifest.version) + L" is up to date.",
      L"");
  run.set_result_message("up to date " + manifest.version);
  return run.start_game(manifest.exe, manifest.args);
}

// Asks until there is room or the user gives up; false when given up.
bool ensure_disk_space(Ui& ui, const InstallLayout& layout, std::uint64_t needed_space) {
  for (;;) {
    const std::uint64_t free = free_disk_space(layout.install_dir);
    log_write("disk: %llu bytes free, %llu needed", static_cast<unsigned long long>(free),
              static_cast<unsigned long long>(needed_space));
    if (free >= needed_space) return true;
    const std::wstring text = L"Not enough free disk space for the update.\n\nNeeded: " +
                              format_size(needed_space) + L"\nAvailable: " + format_size(free) +
                              L"\n\nFree some space, then press Retry.";
    if (ui.ask(text, Buttons::retry_cancel, Icon::warning) != Answer::retry) return false;
  }
}

}  // namespace

void Updater::clear_staging() {
  // Only the launcher's own names go; what is left is cleared next time.
  if (!layout().clear_staging()) log_write("the staging folders could not be emptied completely");
}

std::optional<ExitCode> plan_and_download(Updater& run, const AcceptedRelease& release,
                                          PlannedWork& work) {
  const Manifest& manifest = release.manifest;
  UpdateEngine& engine = run.engine();
  Ui& ui = run.ui();
  const InstallLayout& layout = run.layout();
  std::vector<std::size_t>& needed = work.needed;
  const bool first_install =
      !run.state().has("installed.version") && !is_file(layout.game_file(manifest.exe));

  if (!engine.plan(manifest, needed)) return kExitCancelled;
  // Removal entries and dropped files alike: only what the installed release
  // put there and nobody changed since is work; the rest is kept, logged here.
  work.dropped_files = engine.deletable_files(
      find_dropped_files(layout, run.self_name(), manifest, release.manifest_bytes), manifest,
      run.self_name());
  const auto removals = static_cast<unsigned>(work.dropped_files.size());
  if (needed.empty() && work.dropped_files.empty()) return up_to_date(run, release);

  std::uint64_t download_bytes = 0;
  std::vector<BlobJob> jobs = build_download_list(manifest, needed, download_bytes);
  std::uint64_t staged_total = 0;
  for (const BlobJob& job : jobs) staged_total += engine.staged_bytes(job.sha256, job.size);
  // Any file of the recorded release may seed a delta: known once, here.
  std::vector<InstalledSeed> seeds;
  if (std::any_of(jobs.begin(), jobs.end(),
                  [](const BlobJob& job) { return job.chunks.present(); })) {
    seeds = load_installed_seeds(layout, run.self_name(), manifest);
  }
  engine.set_installed_seeds(std::move(seeds));
  // A delta download stages the chunk index as a blob of its own beside the
  // file's: it takes space until the staging folders are emptied.
  std::uint64_t index_bytes = 0;
  std::uint64_t index_staged = 0;
  for (const BlobJob& job : jobs) {
    if (!engine.may_delta(job)) continue;
    index_bytes += job.chunks.size;
    index_staged += engine.staged_bytes(job.chunks.sha256.str(), job.chunks.size);
  }
  log_write(
      "update to %s: %u files to replace (%u unique, %llu bytes, %llu already staged), %u to "
      "remove",
      manifest.version.c_str(), static_cast<unsigned>(needed.size()),
      static_cast<unsigned>(jobs.size()), static_cast<unsigned long long>(download_bytes),
      static_cast<unsigned long long>(staged_total), removals);
  const std::uint64_t needed_space =
      space_needed(manifest.min_free_disk, download_bytes + index_bytes,
                   staged_total + index_staged, install_copy_bytes(manifest, needed));

  if (first_install && ui.ask(first_install_question(run, manifest, download_bytes, needed_space),
                              Buttons::yes_no, Icon::question) != Answer::yes) {
    return kExitCancelled;
  }
  if (!ensure_disk_space(ui, layout, needed_space)) {
    run.set_result_message("not enough disk space");
    return kExitDiskSpace;
  }

  const std::wstring version = from_utf8(manifest.version);
  ui.set_status(first_install
                    ? L"Downloading " + std::wstring(build::kProductW) + L" " + version + L"..."
                    : L"Downloading update " + version + L"...",
                L"");
  const std::uint64_t progress_total = engine.count_progress(jobs);
  const auto deltas =
      std::count_if(jobs.begin(), jobs.end(), [](const BlobJob& job) { return job.delta; });
  log_write("download progress starts at %llu bytes to fetch (%u files by delta)",
            static_cast<unsigned long long>(progress_total), static_cast<unsigned>(deltas));
  ui.total = progress_total;
  ui.done = 0;
  ui.reused = 0;
  ui.seeded = 0;
  ui.phase = ProgressPhase::Downloading;
  std::string error;
  const StageOutcome downloaded = engine.download_all(jobs, error);
  ui.phase = ProgressPhase::None;
  if (engine.delta_saved_bytes() != 0) {
    log_write("delta downloads saved %llu bytes",
              static_cast<unsigned long long>(engine.delta_saved_bytes()));
  }
  if (!downloaded) {
    if (ui.cancel.load()) return kExitCancelled;
    log_write("download failed: %s", error.c_str());
    run.set_result_message(error);
    return report_download_failure(
        run, error, downloaded == StageOutcome::disk_full ? kExitDiskSpace : kExitDownloadFailed);
  }
  ui.set_cancellable(false);
  return std::nullopt;
}

}  // namespace zrk
