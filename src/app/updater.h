// One launcher run: the run sequence around the update engine. One Updater is
// built at the start of the worker thread and destroyed after the result
// record is written; it is never copied.
//
// The stages live in one file each (src/app/*.cpp); the engine that plans,
// downloads and installs is src/update/update_engine.h. This header is
// internal to the launcher; tests build an Updater over a temporary install
// folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/exit_code.h"
#include "app/launch_options.h"
#include "manifest/manifest.h"
#include "support/file_handle.h"
#include "ui/ui.h"
#include "update/update_engine.h"

namespace zrk {

// What taking the launcher lock came to.
enum class [[nodiscard]] LockResult{
    held,          // this run holds it until finish
    other_holder,  // another launcher holds it
    cannot_open,   // the lock file cannot be opened at all: the folder is not writable
};

class Updater {
 public:
  Updater(const LaunchOptions& launch_options, Ui& run_ui);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  [[nodiscard]] ExitCode run();
  void finish(ExitCode code);
  // What finish leaves behind before it closes anything: the hash cache, the
  // result record and the exit code's log line. Also the last act of a run
  // whose process the new launcher takes over in place.
  void leave_record(ExitCode code);

  [[nodiscard]] bool resolve_paths();
  [[nodiscard]] LockResult take_lock();
  void remove_previous_launcher();
  [[nodiscard]] ExitCode fall_back(ExitCode code, const std::wstring& text);
  // set_mode: the program may be given its execute permission first (only for
  // files of a release this run verified; the fallback never changes a mode).
  [[nodiscard]] ExitCode start_game(const std::string& exe, const std::vector<std::string>& args,
                                    bool set_mode = true);
  void clear_staging();
  [[nodiscard]] ExitCode self_update(
      const LauncherInfo& info);  // 0 go on, 50 handed over, 60 cancelled

  // The engine's folders, as the run resolved them.
  const InstallLayout& layout() const { return engine.layout; }

  const LaunchOptions& options;
  Ui& ui;
  UpdateEngine engine;
  // --max-rate: one bucket for the blob downloads and the launcher's own.
  std::unique_ptr<TokenBucket> rate_limit;
  std::wstring self_path;
  std::wstring self_name;
  std::string channel;
  FileHandle lock_file;
  bool launched = false;
  bool run_started = false;
  std::string result_message;
  // Files of the recorded release that the accepted one drops, found by the
  // planning stage and deleted (when unchanged) by the install stage.
  std::vector<ManifestFile> dropped_files;
};

}  // namespace zrk
