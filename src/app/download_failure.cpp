#include <string>

#include "app/run_stages.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/text.h"
#include "update/installed_manifest.h"

namespace zrk {

ExitCode report_download_failure(Updater& run, const std::string& error, ExitCode code) {
  std::wstring text = L"The update could not be downloaded:\n" + from_utf8(error) +
                      L"\n\nThe installed files were not changed. Please try again later.";
  // Nothing installed was touched, so a player need not be locked out of the
  // release they have. A script gets the plain report, as before.
  Manifest installed;
  std::string unusable;
  if (run.options().unattended ||
      load_installed_manifest(run.layout(), run.self_name(), installed, unusable) !=
          InstalledManifest::usable ||
      !is_file(run.layout().game_file(installed.exe))) {
    run.ui().ask(text, Buttons::ok, Icon::error);
    return code;
  }
  if (run.state().get("complete", "1") != "1") {
    text +=
        L"\n\nWarning: the last update did not finish. The game may not work correctly "
        L"until the next successful update.";
  }
  text += L"\n\nStart the installed version " + from_utf8(installed.version) + L" instead?";
  if (run.ui().ask(text, Buttons::yes_no, Icon::error) != Answer::yes) return code;
  log_write("starting the installed version %s after the failed download",
            installed.version.c_str());
  const ExitCode started = run.start_game(installed.exe, installed.args);
  return started != kExitOk ? started : code;
}

}  // namespace zrk
