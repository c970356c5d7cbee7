// The state of one launcher run and the operations of the run sequence and of
// the update engine. One Updater is built at the start of the worker thread and
// destroyed after the result record is written; it is never copied.
//
// The operations live in one file per stage (src/app/*.cpp for the run
// sequence, src/update/*.cpp for the engine). This header is internal to the
// launcher; tests build an Updater over a temporary install folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/exit_code.h"
#include "app/launch_options.h"
#include "manifest/manifest.h"
#include "net/http_session.h"
#include "support/file_handle.h"
#include "ui/ui.h"
#include "update/hash_cache.h"
#include "update/state_store.h"

namespace zrk {

// One distinct blob to stage: its digest (64 lowercase hex digits) and size.
struct BlobJob {
  std::string sha256;
  std::uint64_t size = 0;
};

class Updater {
 public:
  Updater(const LaunchOptions& options, Ui& ui);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // --- run sequence (src/app) ---
  ExitCode run();
  void finish(ExitCode code);

  bool resolve_paths();
  int take_lock();  // 0 held, 1 another launcher holds it, 2 cannot open
  void remove_previous_launcher();
  ExitCode fall_back(ExitCode code, const std::wstring& text);
  ExitCode start_game(const std::string& exe, const std::vector<std::string>& args);
  void clear_staging();
  ExitCode self_update(const LauncherInfo& info);  // 0 go on, 50 handed over, 60 cancelled

  // The stop condition: the user's cancel or the download abort flag. Any thread.
  bool stop_requested() const;
  // Waits ms milliseconds unless the stop condition holds; true when the full
  // time passed without a stop. Polls every 100 ms.
  bool wait_cancellable(std::uint32_t ms) const;

  // --- update engine (src/update) ---
  bool plan(const Manifest& manifest, std::vector<std::size_t>& needed);
  bool download_blob(const std::string& sha256, std::uint64_t size, std::string& error);
  std::uint64_t staged_bytes(const std::string& sha256, std::uint64_t size) const;
  bool download_all(std::vector<BlobJob>& jobs, std::string& error);
  bool install_update(const Manifest& manifest, const std::vector<std::size_t>& needed,
                      std::string& error);
  bool wait_for_game_exit();
  void record_installed(const Manifest& manifest, const std::string& manifest_bytes,
                        const std::string& signature_bytes);

  // --- members, in the order of the run's data model ---
  const LaunchOptions& options;
  Ui& ui;
  std::wstring install_dir;
  std::wstring state_dir;
  std::wstring dl_dir;
  std::wstring blobs_dir;
  std::wstring self_path;
  std::wstring self_name;
  std::string channel;
  std::wstring base_url;
  FileHandle lock_file;
  HttpSession http;
  StateStore state;
  HashCache hash_cache;
  bool launched = false;
  bool run_started = false;
  std::string result_message;
  std::atomic<bool> download_abort{false};

  // Test-only: divides every retry delay of the engine by this factor so that
  // tests of the retry rules stay fast. 1 in the launcher.
  std::uint32_t test_delay_divisor = 1;
  // Test-only: the installed-file check's hashing threads (0: one per usable
  // processor), and a hook run on a hashing thread after each block has been
  // counted, so that a test can cancel at a known point.
  unsigned test_check_threads = 0;
  std::function<void(std::uint64_t block)> test_on_check_block;
};

}  // namespace zrk
