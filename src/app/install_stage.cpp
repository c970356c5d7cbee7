#include <string>

#include "app/run_stages.h"
#include "support/log.h"
#include "support/text.h"
#include "zrk/build_config.h"

namespace zrk {

// Everything is staged and verified; from here on nothing can be cancelled.
ExitCode install_and_start(Updater& run, const AcceptedRelease& release,
                           const std::vector<std::size_t>& needed) {
  const Manifest& manifest = release.manifest;
  run.ui.set_status(L"Waiting for " + std::wstring(build::kProductW) + L" to close...", L"");
  if (!run.engine.wait_for_game_exit()) {
    run.result_message = std::string(build::kProduct) + " is running";
    return kExitGameRunning;
  }

  std::string error;
  const bool installed = run.engine.install_update(manifest, needed, error) &&
                         run.engine.remove_dropped_files(run.dropped_files, error);
  run.ui.phase = ProgressPhase::None;
  if (!installed) {
    // The staging folders stay, so the next run finishes from them.
    run.result_message = error;
    run.ui.ask(L"The update could not be installed:\n" + from_utf8(error) +
                   L"\n\nStart the launcher again to finish the update.",
               kMbIconError);
    return kExitNotWritable;
  }

  run.engine.record_installed(manifest, release.manifest_bytes, release.signature_bytes);
  run.clear_staging();
  log_write("update to %s complete", manifest.version.c_str());
  run.result_message = "updated to " + manifest.version;
  return run.start_game(manifest.exe, manifest.args);
}

}  // namespace zrk
