#include <string>

#include "app/run_stages.h"
#include "manifest/expiry.h"
#include "manifest/launcher_files.h"
#include "manifest/manifest.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/process.h"
#include "support/text.h"
#include "update/installed_manifest.h"
#include "zrk/build_config.h"

namespace zrk {

bool load_installed_manifest(const Updater& run, Manifest& manifest) {
  std::string error;
  const InstalledManifest loaded =
      load_installed_manifest(run.layout(), run.self_name(), manifest, error);
  if (loaded == InstalledManifest::unusable) {
    log_write("installed manifest unusable: %s", error.c_str());
  }
  return loaded == InstalledManifest::usable;
}

ExitCode Updater::fall_back(ExitCode code, const std::wstring& text) {
  result_message_ = to_utf8(text);
  log_write("no usable update information (code %d): %s", code, result_message_.c_str());

  Manifest installed;
  std::string error;
  const InstalledManifest loaded =
      load_installed_manifest(layout(), paths_.self_name, installed, error);
  if (loaded == InstalledManifest::unusable) {
    log_write("installed manifest unusable: %s", error.c_str());
  }
  const bool usable = loaded == InstalledManifest::usable;
  // What is installed is what the player has: its expiry only gets a line.
  if (usable && installed.expires.has_value() &&
      has_expired(*installed.expires, engine_.utc_now())) {
    log_write("the installed release's update information expired at %s; starting it all the same",
              utc_time_text(*installed.expires).c_str());
  }
  const std::string program = usable ? installed.exe : std::string(kDefaultStartProgram);
  const std::wstring path = layout().game_file(program);
  // Whatever lies in the folder under the default name is started only as it
  // is: the fallback never makes a file executable.
  const bool startable = usable ? is_file(path) : is_executable(path);
  if (!startable && is_file(path)) {
    log_write("%s is not executable: not starting it", program.c_str());
  }
  if (!startable) {
    ui_.ask(text + L"\n\n" + build::kProductW +
                L" is not installed in this folder yet, so it cannot be started.\nPlease "
                L"check your internet connection and try again later.",
            Buttons::ok, Icon::error);
    return code == kExitServerUnavailable ? kExitNotInstalled : code;
  }

  std::wstring question = text + L"\n\n";
  question += usable
                  ? L"The installed version " + from_utf8(installed.version) + L" will be started."
                  : std::wstring(L"The installed game will be started.");
  if (state_.get("complete", "1") != "1") {
    question +=
        L"\n\nWarning: the last update did not finish. The game may not work correctly "
        L"until the next successful update.";
  }
  if (ui_.ask(question, Buttons::ok_cancel, Icon::warning) != Answer::ok) return kExitCancelled;

  const ExitCode started =
      start_game(program, usable ? installed.args : std::vector<std::string>(), false);
  return started != kExitOk ? started : code;
}

}  // namespace zrk
