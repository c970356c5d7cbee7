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
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "net/http_session.h"
#include "net/rate_limit.h"
#include "support/clock.h"
#include "ui/ui.h"
#include "update/download_list.h"
#include "update/hash_cache.h"
#include "update/install_layout.h"
#include "update/resolved_path.h"
#include "update/seed_choice.h"
#include "update/state_store.h"
#include "update/type_change.h"

namespace zrk {

struct ChunkIndex;
struct DeltaPlan;
struct DeltaSeeds;

class UpdateEngine {
 public:
  explicit UpdateEngine(Ui& progress_ui) : ui(progress_ui) {}
  UpdateEngine(const UpdateEngine&) = delete;
  UpdateEngine& operator=(const UpdateEngine&) = delete;

  // The stop condition: the user's cancel or the download abort flag. Any thread.
  bool stop_requested() const;
  // Waits ms milliseconds unless the stop condition holds; true when the full
  // time passed without a stop. Polls every 100 ms, through now_ms and sleep.
  [[nodiscard]] bool wait_cancellable(std::uint32_t ms) const;

  // Appends to `needed` the index of every manifest file that is missing or
  // differs; false when stopped part way (the hash cache keeps what was learnt).
  [[nodiscard]] bool plan(const Manifest& manifest, std::vector<std::size_t>& needed);
  // Stages the blob of `sha256` in the blob folder, verified; resumes a
  // partial download. On failure `error` is one English line ("cancelled"
  // when stopped).
  [[nodiscard]] bool download_blob(const std::string& sha256, std::uint64_t size,
                                   std::string& error);
  // Stages a job's blob: by delta from installed files (the one at the
  // job's path first) when count_progress marked it, otherwise (or when the delta cannot
  // finish) by download_blob.
  [[nodiscard]] bool download_job(const BlobJob& job, std::string& error);
  // Marks the jobs a delta will be tried for (may_delta) and returns the
  // download phase's progress total: the bytes to fetch as far as known now
  // (for a delta job its index; the delta adds what it fetches once planned).
  std::uint64_t count_progress(std::vector<BlobJob>& jobs) const;
  // A delta will be tried for job: it names a chunk index, its blob is not
  // staged whole, and a seed is at hand (a file at the job's path, or a file
  // of the recorded release that the hash cache vouches for and the seed
  // choice takes).
  [[nodiscard]] bool may_delta(const BlobJob& job) const;
  // How many bytes of the blob are staged already (whole or partial).
  std::uint64_t staged_bytes(const std::string& sha256, std::uint64_t size) const;
  // Every job on a few threads, largest first; the first real failure ends
  // the others and is the one reported.
  [[nodiscard]] bool download_all(std::vector<BlobJob>& jobs, std::string& error);
  // Moves the staged blobs into place, asking the user to retry a file that
  // cannot be replaced. First deletes what stands in the way of the new files
  // (found by find_in_the_way) and stale copies. Removals are not done here:
  // they are files the installed release put there (remove_dropped_files).
  // A full disk gives an error containing "the disk is full".
  [[nodiscard]] bool install_update(const Manifest& manifest,
                                    const std::vector<std::size_t>& needed, std::string& error,
                                    const InTheWay& in_the_way = {});
  // Of the files of the previous release that the new one dropped or removes
  // (stale_files.h), the ones that may go: each still a file, still as that
  // release installed it (size and digest), and where it really leads still a
  // path the managed-path rules allow and no file of `next` (resolved_path.h).
  // Every other one is logged as kept and does not count as work. own_name:
  // the launcher's file name.
  std::vector<ManifestFile> deletable_files(std::vector<ManifestFile> dropped, const Manifest& next,
                                            const std::wstring& own_name);
  // Deletes each of `dropped` that deletable_files still lets go (the game may
  // have changed a file since); a kept one stays, logged. Asks to retry a
  // failed deletion like install_update; false with `error` when not retried.
  [[nodiscard]] bool remove_dropped_files(const std::vector<ManifestFile>& dropped,
                                          const Manifest& next, const std::wstring& own_name,
                                          std::string& error);
  // Every file of the manifest is in place with its size and digest (the hash
  // cache answers for unchanged ones, others are hashed): the check after an
  // install, so that a run never reports success with a file of the release
  // missing. False with `error` naming the first file that is not.
  [[nodiscard]] bool check_listed_files(const Manifest& manifest, std::string& error);
  // True once no program of the install folder runs; false when the user gave up.
  [[nodiscard]] bool wait_for_game_exit();
  // Keeps the accepted manifest and marks the release complete; false when
  // the manifest copies or state.txt could not be saved (logged; `error`
  // names the file), which leaves the previous state.
  [[nodiscard]] bool record_installed(const Manifest& manifest, const std::string& manifest_bytes,
                                      const std::string& signature_bytes, std::string& error);

  Ui& ui;
  InstallLayout layout;
  std::wstring base_url;  // ends with '/'; blobs are under "files/"
  bool repair = false;    // hash every file, trusting no cached digest
  HttpSession http;
  StateStore state;
  HashCache hash_cache;
  std::atomic<bool> download_abort{false};
  // The run's bandwidth limit, shared by every blob transfer; null: none.
  TokenBucket* rate_limit = nullptr;
  // Bytes the delta downloads of this run took from installed files.
  std::atomic<std::uint64_t> delta_saved{0};
  // The files of the release recorded as installed that name a chunk index
  // (load_installed_seeds; set by planning): the seeds a delta may use
  // besides the file at its own path.
  std::vector<InstalledSeed> installed_seeds;

  // How the engine tells time and sleeps (every retry wait goes through
  // wait_cancellable): tick_ms and sleep_ms in the launcher. Tests put in a
  // clock of their own that records the waits instead of sleeping them.
  std::function<std::uint32_t()> now_ms = tick_ms;
  std::function<void(std::uint32_t ms)> sleep = sleep_ms;
  // The UTC time that the expiry of update information is judged by
  // (utc_now_seconds in the launcher; tests set a time of their own).
  std::function<std::int64_t()> utc_now = utc_now_seconds;
  // Test-only: the installed-file check's hashing threads (0: one per usable
  // processor), and a hook run on a hashing thread after each block has been
  // counted, so that a test can cancel at a known point.
  unsigned test_check_threads = 0;
  std::function<void(std::uint64_t block)> test_on_check_block;
  // Test-only: run once no game program runs any more, before the install's
  // first write, so that a test can change the folder in that gap.
  std::function<void()> test_after_game_exit;
  // Test-only: run by a delta once its seeds are known and its plan made, so
  // that a test can change a seed at a known point.
  std::function<void()> test_after_seed_scan;

 private:
  // Deletes the file (folder: the empty folder) at a manifest path, asking
  // Retry/Cancel after each failure; false with `error` once the player
  // cancels.
  [[nodiscard]] bool delete_or_ask(const std::string& path, bool folder, std::string& error);
  [[nodiscard]] bool clear_in_the_way(const InTheWay& in_the_way, std::string& error);
  void remove_stale_copies(const Manifest& manifest, const std::vector<std::size_t>& needed);
  void discard_copy(const std::wstring& copy);
  // The file at its path has file's size and digest (cached or hashed).
  [[nodiscard]] bool is_as_installed(const ManifestFile& file);
  // The rule of deletable_files for one file, logging why it is kept.
  [[nodiscard]] bool may_delete(const ManifestFile& file, ResolvedPaths& resolved);
  enum class [[nodiscard]] StagedBlob{none, verified, discard};
  // What the blob folder holds for sha256: the verified blob, nothing usable
  // that may stay (absent, another size, a check cut short by a stop), or an
  // entry to discard (wrong content, a link, a file with a second link).
  StagedBlob check_staged_blob(const std::string& sha256, std::uint64_t size) const;
  enum class [[nodiscard]] DeltaOutcome{staged, whole, failed};
  // The delta download of job from installed files: staged, or
  // whole when the plain download should take over from the ".part" as it
  // stands (the reason is logged), or failed with error ("cancelled").
  [[nodiscard]] DeltaOutcome download_delta(const BlobJob& job, std::string& error);
  // The seeds of job's delta and its plan (delta_seeds.cpp): nothing when the
  // delta goes on, otherwise how it ends (the reason is logged).
  [[nodiscard]] std::optional<DeltaOutcome> plan_from_seeds(const BlobJob& job,
                                                            const ChunkIndex& index,
                                                            DeltaSeeds& seeds, DeltaPlan& plan,
                                                            std::string& error);
  // The installed file is the recorded release's, unchanged, as the hash
  // cache says (size, time and digest); never in a repair.
  [[nodiscard]] bool vouched(const InstalledSeed& seed) const;
  // choose_seeds over installed_seeds for job, of those vouched for.
  std::vector<std::size_t> other_seeds(const BlobJob& job, std::uint64_t budget,
                                       std::size_t max_count) const;
  // The chunk index of seed (kept in the store, staged, or when fetch is set
  // fetched by its digest), usable only when cut like target's; false with why.
  [[nodiscard]] bool seed_index(const InstalledSeed& seed, const ChunkIndex& target, bool fetch,
                                ChunkIndex& out, std::string& why);
  // Held while a seed's index is fetched, so two deltas never stage one blob at once.
  std::mutex seed_index_lock_;
};

}  // namespace zrk
