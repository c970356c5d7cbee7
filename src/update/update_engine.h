// The update engine: turns an accepted manifest into installed files. It
// checks what is installed, downloads and verifies the missing blobs into the
// staging folders, waits for the game to close, installs and records the
// release. It owns what that work needs; the run sequence in src/app decides
// when each step happens and what the user is told.
//
// One engine serves one run on the worker thread; download_all also calls
// download_blob from its own threads, which share only the progress counters,
// the stop flags and the HTTP session.
//
// It is built complete: the folders, the server, the run's stores (the state
// file, the hash cache and the HTTP session, which the run owns, loads and
// saves) and its settings come in through the constructor and stay as given.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "manifest/manifest.h"
#include "net/http_session.h"
#include "net/rate_limit.h"
#include "ui/ui.h"
#include "update/download_list.h"
#include "update/engine_settings.h"
#include "update/hash_cache.h"
#include "update/install_layout.h"
#include "update/resolved_path.h"
#include "update/seed_choice.h"
#include "update/stage_outcome.h"
#include "update/state_store.h"
#include "update/type_change.h"

namespace zrk {

struct ChunkIndex;
struct ChunkIndexHead;
struct IndexSource;
struct DeltaPlan;
struct DeltaSeeds;

class UpdateEngine {
 public:
  // server_url ends with '/' (blobs are under "files/"). The session gets
  // the settings' transfer limits; the stores are borrowed for the engine's
  // life.
  UpdateEngine(Ui& progress_ui, InstallLayout install_layout, std::wstring server_url,
               HttpSession& session, StateStore& state_store, HashCache& cache,
               EngineSettings engine_settings);
  UpdateEngine(const UpdateEngine&) = delete;
  UpdateEngine& operator=(const UpdateEngine&) = delete;

  // The stop condition: the user's cancel or the download abort flag. Any thread.
  bool stop_requested() const;
  // Waits ms milliseconds unless the stop condition holds; true when the full
  // time passed without a stop. Polls every 100 ms, through the settings'
  // now_ms and sleep.
  [[nodiscard]] bool wait_cancellable(std::uint32_t ms) const;
  // Sets the download abort flag: every transfer of the run stops as it would
  // after a real failure of another. Any thread.
  void abort_downloads() { download_abort = true; }
  bool downloads_aborted() const { return download_abort.load(); }
  // The UTC time by the settings' clock.
  std::int64_t utc_now() const { return settings.utc_now(); }
  // Bytes the delta downloads of this run took from installed files.
  std::uint64_t delta_saved_bytes() const { return delta_saved.load(); }

  // Appends to `needed` the index of every manifest file that is missing or
  // differs; false when stopped part way (the hash cache keeps what was learnt).
  [[nodiscard]] bool plan(const Manifest& manifest, std::vector<std::size_t>& needed);
  // Stages the blob of `sha256` in the blob folder, verified; resumes a
  // partial download. On failure `error` is one English line ("cancelled"
  // when stopped). As stage_blob, true when done.
  [[nodiscard]] bool download_blob(const std::string& sha256, std::uint64_t size,
                                   std::string& error);
  // Stages a job's blob: by delta from installed files (the one at the
  // job's path first) when count_progress marked it, otherwise (or when the delta cannot
  // finish) by download_blob.
  StageOutcome download_job(const BlobJob& job, std::string& error);
  // Marks the jobs a delta will be tried for (may_delta) and returns the
  // download phase's progress total: the bytes to fetch as far as known now
  // (for a delta job its index; the delta adds what it fetches once planned).
  std::uint64_t count_progress(std::vector<BlobJob>& jobs) const;
  // A delta will be tried for job: it names a chunk index, its blob is not
  // staged whole, and a seed is at hand (a file at the job's path, or a file
  // of the recorded release that the hash cache vouches for and the seed
  // choice takes).
  [[nodiscard]] bool may_delta(const BlobJob& job) const;
  // The files of the release recorded as installed that may seed a delta
  // (load_installed_seeds), known once by planning before count_progress.
  void set_installed_seeds(std::vector<InstalledSeed> seeds) { installed_seeds = std::move(seeds); }
  // How many bytes of the blob are staged already (whole or partial).
  std::uint64_t staged_bytes(const std::string& sha256, std::uint64_t size) const;
  // Every job on a few threads, largest first; the first real failure ends
  // the others and is the one reported.
  StageOutcome download_all(std::vector<BlobJob>& jobs, std::string& error);
  // Moves the staged blobs into place, asking the user to retry a file that
  // cannot be replaced. First deletes what stands in the way of the new files
  // (found by find_in_the_way) and stale copies. Removals are not done here:
  // they are files the installed release put there (remove_dropped_files).
  // A file that cannot be replaced for a full disk ends it with disk_full.
  StageOutcome install_update(const Manifest& manifest, const std::vector<std::size_t>& needed,
                              std::string& error, const InTheWay& in_the_way = {});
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
  // True once no program of the install folder runs (after the settings'
  // test_after_game_exit hook); false when the user gave up.
  [[nodiscard]] bool wait_for_game_exit();
  // Keeps the accepted manifest and marks the release complete; false when
  // the manifest copies or state.txt could not be saved (logged; `error`
  // names the file), which leaves the previous state.
  [[nodiscard]] bool record_installed(const Manifest& manifest, const std::string& manifest_bytes,
                                      const std::string& signature_bytes, std::string& error);

 private:
  Ui& ui;
  const InstallLayout layout;
  const std::wstring base_url;
  HttpSession& http;
  StateStore& state;
  HashCache& hash_cache;
  const EngineSettings settings;
  // The run's bandwidth limit, shared by every blob transfer; null: none.
  const std::unique_ptr<TokenBucket> rate_limit;
  std::atomic<bool> download_abort{false};
  // Bytes the delta downloads of this run took from installed files.
  std::atomic<std::uint64_t> delta_saved{0};
  // The files of the release recorded as installed that name a chunk index
  // (set_installed_seeds): the seeds a delta may use besides the file at its
  // own path.
  std::vector<InstalledSeed> installed_seeds;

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
  // The target's index is completed from head (its fine entries fetched for
  // the coarse chunks no seed holds) into index.
  [[nodiscard]] std::optional<DeltaOutcome> plan_from_seeds(const BlobJob& job,
                                                            const IndexSource& source,
                                                            const ChunkIndexHead& head,
                                                            ChunkIndex& index, DeltaSeeds& seeds,
                                                            DeltaPlan& plan, std::string& error);
  // The installed file is the recorded release's, unchanged, as the hash
  // cache says (size, time and digest); never in a repair.
  [[nodiscard]] bool vouched(const InstalledSeed& seed) const;
  // choose_seeds over installed_seeds for job, of those vouched for.
  std::vector<std::size_t> other_seeds(const BlobJob& job, std::uint64_t budget,
                                       std::size_t max_count) const;
  // The chunk index of seed (kept in the store, staged, or when fetch is set
  // fetched by its digest), usable only when cut like target's; false with why.
  [[nodiscard]] bool seed_index(const InstalledSeed& seed, const ChunkIndexHead& target, bool fetch,
                                ChunkIndex& out, std::string& why);
  // Held while a seed's index is fetched, so two deltas never stage one blob at once.
  std::mutex seed_index_lock_;
  // The work of download_blob, with the outcome that names a full disk.
  StageOutcome stage_blob(const std::string& sha256, std::uint64_t size, std::string& error);
};

}  // namespace zrk
