// One launcher run: the run sequence around the update engine. One Updater is
// built at the start of the worker thread and destroyed after the result
// record is written; it is never copied.
//
// The stages live in one file each (src/app/*.cpp); the engine that plans,
// downloads and installs is src/update/update_engine.h. This header is
// internal to the launcher; tests build an Updater over a temporary install
// folder.
#pragma once

#include <string>
#include <utility>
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

// Where the running launcher is and the folders it serves.
struct RunPaths {
  std::wstring self_path;
  std::wstring self_name;
  InstallLayout layout;  // an empty install_dir: the launcher's folder is unknown
};

// The running executable's paths; empty when the system does not tell them.
RunPaths resolve_run_paths();

// The update server: --base-url= or the built-in one, ending with '/'. Pure.
std::wstring server_base_url(const LaunchOptions& options);

class Updater {
 public:
  // Over the running launcher's folder, with the launcher's clocks.
  Updater(const LaunchOptions& launch_options, Ui& run_ui);
  // Over the given paths; `settings` brings the clocks and test hooks, and the
  // options' repair and --max-rate are put into it here.
  Updater(const LaunchOptions& launch_options, Ui& run_ui, RunPaths paths, EngineSettings settings);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  [[nodiscard]] ExitCode run();
  void finish(ExitCode code);
  // What finish leaves behind before it closes anything: the hash cache, the
  // result record and the exit code's log line. Also the last act of a run
  // whose process the new launcher takes over in place.
  void leave_record(ExitCode code);

  [[nodiscard]] LockResult take_lock();
  // Opens the run's log in the state folder; from here on finish leaves a
  // record.
  void open_log();
  void remove_previous_launcher();
  [[nodiscard]] ExitCode fall_back(ExitCode code, const std::wstring& text);
  // set_mode: the program may be given its execute permission first (only for
  // files of a release this run verified; the fallback never changes a mode).
  [[nodiscard]] ExitCode start_game(const std::string& exe, const std::vector<std::string>& args,
                                    bool set_mode = true);
  void clear_staging();
  [[nodiscard]] ExitCode self_update(
      const LauncherInfo& info);  // 0 go on, 50 handed over, 60 cancelled

  const LaunchOptions& options() const { return options_; }
  Ui& ui() { return ui_; }
  UpdateEngine& engine() { return engine_; }
  // The engine's folders, as the run resolved them.
  const InstallLayout& layout() const { return paths_.layout; }
  const std::wstring& self_name() const { return paths_.self_name; }
  const std::wstring& base_url() const { return base_url_; }
  // The run's stores, which the engine borrows: loaded at start-up, the hash
  // cache saved by finish.
  StateStore& state() { return state_; }
  HashCache& hash_cache() { return hash_cache_; }
  HttpSession& http() { return http_; }

  // The message of the result record (and of the last status line).
  const std::string& result_message() const { return result_message_; }
  void set_result_message(std::string message) { result_message_ = std::move(message); }
  bool launched() const { return launched_; }

 private:
  const LaunchOptions& options_;
  Ui& ui_;
  const RunPaths paths_;
  const std::wstring base_url_;
  StateStore state_;
  HashCache hash_cache_;
  HttpSession http_;
  UpdateEngine engine_;
  FileHandle lock_file_;
  bool launched_ = false;
  bool run_started_ = false;
  std::string result_message_;
};

}  // namespace zrk
