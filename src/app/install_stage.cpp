#include <string>

#include "app/run_stages.h"
#include "support/log.h"
#include "support/text.h"
#include "update/type_change.h"

namespace zrk {

ExitCode state_not_saved(Updater& run) {
  run.result_message = "the folder cannot be written: state.txt could not be saved";
  run.ui.ask(
      L"The installed release could not be recorded because this folder cannot be "
      L"written:\n" +
          run.layout().install_dir +
          L"\n\nThe game files are in place. Make sure the folder is writable, then "
          L"start the launcher again.",
      kMbIconError);
  return kExitNotWritable;
}

// Everything is staged and verified; from here on nothing can be cancelled.
ExitCode install_and_start(Updater& run, const AcceptedRelease& release,
                           const std::vector<std::size_t>& needed) {
  const Manifest& manifest = release.manifest;
  run.ui.set_status(L"Waiting for ZRK to close...", L"");
  if (!run.engine.wait_for_game_exit()) {
    run.result_message = "ZRK is running";
    return kExitGameRunning;
  }

  std::string error;
  InTheWay in_the_way;
  Manifest installed_release;
  const bool have_installed = load_installed_manifest(run, installed_release);
  bool installed =
      find_in_the_way(run.layout(), manifest, needed, have_installed ? &installed_release : nullptr,
                      run.engine.hash_cache, in_the_way, error);
  if (!installed) log_write("cannot install: %s", error.c_str());
  if (installed) installed = run.engine.install_update(manifest, needed, error, in_the_way);
  run.ui.phase = ProgressPhase::None;
  if (!installed) {
    // The staging folders stay, so the next run finishes from them.
    run.result_message = error;
    run.ui.ask(L"The update could not be installed:\n" + from_utf8(error) +
                   L"\n\nStart the launcher again to finish the update.",
               kMbIconError);
    return error.find("disk is full") != std::string::npos ? kExitDiskSpace : kExitNotWritable;
  }

  if (!run.engine.record_installed(manifest, release.manifest_bytes, release.signature_bytes)) {
    return state_not_saved(run);
  }
  run.clear_staging();
  log_write("update to %s complete", manifest.version.c_str());
  run.result_message = "updated to " + manifest.version;
  return run.start_game(manifest.exe, manifest.args);
}

}  // namespace zrk
