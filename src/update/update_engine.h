// The update engine: turns an accepted manifest into installed files. It
// checks what is installed, downloads and verifies the missing blobs into the
// staging folders, waits for the game to close, installs and records the
// release. It owns what that work needs; the run sequence in src/app decides
// when each step happens and what the user is told.
//
// One engine serves one run on the worker thread; download_all also calls
// download_blob from its own threads, which share only the progress counters,
// the stop flags and the HTTP session.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "net/http_session.h"
#include "support/clock.h"
#include "ui/ui.h"
#include "update/download_list.h"
#include "update/hash_cache.h"
#include "update/install_layout.h"
#include "update/state_store.h"

namespace zrk {

class UpdateEngine {
 public:
  explicit UpdateEngine(Ui& progress_ui) : ui(progress_ui) {}
  UpdateEngine(const UpdateEngine&) = delete;
  UpdateEngine& operator=(const UpdateEngine&) = delete;

  // The stop condition: the user's cancel or the download abort flag. Any thread.
  bool stop_requested() const;
  // Waits ms milliseconds unless the stop condition holds; true when the full
  // time passed without a stop. Polls every 100 ms, through now_ms and sleep.
  bool wait_cancellable(std::uint32_t ms) const;

  // Appends to `needed` the index of every manifest file that is missing or
  // differs; false when stopped part way (the hash cache keeps what was learnt).
  bool plan(const Manifest& manifest, std::vector<std::size_t>& needed);
  // Stages the blob of `sha256` in the blob folder, verified; resumes a
  // partial download. On failure `error` is one English line ("cancelled"
  // when stopped).
  bool download_blob(const std::string& sha256, std::uint64_t size, std::string& error);
  // How many bytes of the blob are staged already (whole or partial).
  std::uint64_t staged_bytes(const std::string& sha256, std::uint64_t size) const;
  // Every job on a few threads, largest first; the first real failure ends
  // the others and is the one reported.
  bool download_all(std::vector<BlobJob>& jobs, std::string& error);
  // Moves the staged blobs into place and deletes the removals, asking the
  // user to retry a file that cannot be replaced.
  bool install_update(const Manifest& manifest, const std::vector<std::size_t>& needed,
                      std::string& error);
  // True once no program of the install folder runs; false when the user gave up.
  bool wait_for_game_exit();
  // Keeps the accepted manifest and marks the release complete.
  void record_installed(const Manifest& manifest, const std::string& manifest_bytes,
                        const std::string& signature_bytes);

  Ui& ui;
  InstallLayout layout;
  std::wstring base_url;  // ends with '/'; blobs are under "files/"
  bool repair = false;    // hash every file, trusting no cached digest
  HttpSession http;
  StateStore state;
  HashCache hash_cache;
  std::atomic<bool> download_abort{false};

  // How the engine tells time and sleeps (every retry wait goes through
  // wait_cancellable): tick_ms and sleep_ms in the launcher. Tests put in a
  // clock of their own that records the waits instead of sleeping them.
  std::function<std::uint32_t()> now_ms = tick_ms;
  std::function<void(std::uint32_t ms)> sleep = sleep_ms;
  // Test-only: called on the worker after each block the installed-file check
  // counts, with the bytes counted so far, so that a test can cancel at a
  // known point. Empty in the launcher.
  std::function<void(std::uint64_t done)> test_on_checked;
};

}  // namespace zrk
