// Step 2 of a delta download: where the seeds' chunks come from. The file at
// the job's path first: by its kept index when the hash cache says it is the
// recorded release's file unchanged, else cut and hashed. When that leaves
// more than a little to fetch (or there is no such file), files of the
// recorded release that are likely to hold the new content (seed_choice.h)
// join it, always through their indexes and never read for it. "A little" is
// judged on the target's coarse chunks before its fine index is completed,
// which then takes the entries of every coarse chunk any seed holds from
// that seed.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "manifest/chunk_index.h"
#include "support/fs.h"
#include "support/log.h"
#include "update/delta_plan.h"
#include "update/delta_seeds.h"
#include "update/index_fetch.h"
#include "update/index_store.h"
#include "update/seed_choice.h"
#include "update/seed_scan.h"
#include "update/update_engine.h"

namespace zrk {

namespace {

// Threads hashing the seed's chunks; the three download workers may each
// scan a seed at once.
constexpr unsigned kSeedScanThreads = 4;
// A seed of at least kSampleFrom bytes is sampled in kSampleWindows stretches
// of kSampleWindow bytes before it is scanned.
constexpr std::uint64_t kSampleFrom = 16u << 20;
constexpr unsigned kSampleWindows = 8;
constexpr std::size_t kSampleWindow = 1u << 20;
// The seeds of one delta together are at most this many times the target,
// plus the slack (a single seed beyond it is not scanned): their chunk map
// then stays within a few MiB per GiB of the target.
constexpr std::uint64_t kMaxSeedFactor = 2;
constexpr std::uint64_t kSeedSlack = 64u << 20;
// At most this many seed files per delta: each costs its index and a handle.
constexpr std::size_t kMaxSeeds = 8;
// The file at the job's path alone is enough when the coarse chunks it lacks
// are at most this share of the target (1/16): other seeds would cost their
// indexes for little. Judged on coarse chunks (about 96 KiB), a few hundred
// scattered changes already leave 2 % of a file unheld, though only their
// fine chunks are fetched.
constexpr std::uint64_t kEnoughFetchShare = 16;

bool same_cuts(const ChunkIndex& a, const ChunkIndexHead& b) {
  return a.params.minimum == b.params.minimum && a.params.average == b.params.average &&
         a.params.maximum == b.params.maximum && a.digest_size == b.digest_size;
}

// A scanned seed's records as fine entries (a third of their size), the
// digest bytes beyond digest_size zero as in a read index.
std::vector<ChunkEntry> fine_entries_of(const std::vector<ChunkRecord>& records,
                                        std::size_t digest_size) {
  std::vector<ChunkEntry> fine(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    fine[i].length = records[i].length;
    std::copy(records[i].digest.begin(),
              records[i].digest.begin() + static_cast<std::ptrdiff_t>(digest_size),
              fine[i].digest.begin());
  }
  return fine;
}

}  // namespace

bool UpdateEngine::vouched(const InstalledSeed& seed) const {
  if (settings.repair) return false;
  std::uint64_t size = 0;
  std::uint64_t write_time = 0;
  std::string digest;
  return file_info(layout.game_file(seed.path), size, write_time) && size == seed.size &&
         hash_cache.lookup(seed.path, size, write_time, digest) && digest == seed.sha256;
}

std::vector<std::size_t> UpdateEngine::other_seeds(const BlobJob& job, std::uint64_t budget,
                                                   std::size_t max_count) const {
  return choose_seeds(job.path, job.size, installed_seeds, budget, max_count,
                      [this](const InstalledSeed& seed) { return vouched(seed); });
}

bool UpdateEngine::may_delta(const BlobJob& job) const {
  if (!job.chunks.present() || staged_bytes(job.sha256, job.size) == job.size) return false;
  return is_file(layout.game_file(job.path)) ||
         !other_seeds(job, kMaxSeedFactor * job.size + kSeedSlack, 1).empty();
}

bool UpdateEngine::seed_index(const InstalledSeed& seed, const ChunkIndexHead& target, bool fetch,
                              ChunkIndex& out, std::string& why) {
  const std::string index_sha = seed.chunks.sha256.str();
  const std::wstring stored = layout.stored_index_path(index_sha);
  bool loaded = false;
  if (is_file(stored)) {
    loaded = load_chunk_index(stored, seed.chunks, seed.size, out, why);
    if (!loaded) {
      log_write("the stored chunk index of \"%s\" is not used: %s", seed.path.c_str(), why.c_str());
      std::uint32_t code = 0;
      static_cast<void>(delete_file(stored, code));  // best effort: fetched again below
    }
  }
  if (!loaded) {
    // Two deltas may want the same seed's index at once: one fetches it.
    const std::lock_guard<std::mutex> lock(seed_index_lock_);
    if (staged_bytes(index_sha, seed.chunks.size) != seed.chunks.size) {
      if (!fetch) {
        why = "its index is not kept";
        return false;
      }
      ui.total += seed.chunks.size;
      if (!download_blob(index_sha, seed.chunks.size, why)) {
        ui.total -= seed.chunks.size;
        return false;
      }
    }
    loaded = load_chunk_index(layout.blob_path(index_sha), seed.chunks, seed.size, out, why);
  }
  if (loaded && !same_cuts(out, target)) {
    why = "its index is cut with other lengths";
    return false;
  }
  return loaded;
}

std::optional<UpdateEngine::DeltaOutcome> UpdateEngine::plan_from_seeds(
    const BlobJob& job, const IndexSource& source, const ChunkIndexHead& head, ChunkIndex& index,
    DeltaSeeds& seeds, DeltaPlan& plan, std::string& error) {
  const char* sha = job.sha256.c_str();
  const std::uint64_t budget = kMaxSeedFactor * job.size + kSeedSlack;
  const std::wstring own = layout.game_file(job.path);
  std::uint64_t own_size = 0;
  std::uint64_t own_time = 0;
  const bool own_exists = file_info(own, own_size, own_time);
  const auto cancelled = [&]() -> std::optional<DeltaOutcome> {
    error = "cancelled";
    return DeltaOutcome::failed;
  };
  const auto no_sha = [&]() -> std::optional<DeltaOutcome> {
    log_write("delta %s: SHA-256 is unavailable: downloading the whole file", sha);
    return DeltaOutcome::whole;
  };
  // Whether anything is left to try once the file at the path is out.
  const bool others_exist =
      !other_seeds(job, budget - (own_exists && own_size <= budget ? own_size : 0), 1).empty();
  const char* instead =
      others_exist ? "trying other installed files" : "downloading the whole file";
  // The coarse chunks of the seeds so far, which say what of the target's
  // fine index they hold before any of it is fetched.
  SeedCoarseChunks held;

  // The file at the job's path: by its recorded index when the cache vouches
  // for it and the index is kept, else cut with the head's lengths. Its
  // index is not fetched: the file can be cut here for no bytes at all.
  const InstalledSeed* recorded = nullptr;
  const std::wstring own_key = HashCache::key_of(job.path);
  for (const InstalledSeed& seed : installed_seeds) {
    if (HashCache::key_of(seed.path) == own_key) recorded = &seed;
  }
  ChunkIndex known;
  std::string why;
  if (!own_exists) {
    // nothing at the path: other files only
  } else if (own_size > budget) {
    // One far larger than the new file is not used: cutting it costs more
    // than it can save, and its chunks would outgrow what the file's own
    // index takes.
    log_write("delta %s: the installed file \"%s\" (%llu bytes) is far larger than the new one: %s",
              sha, job.path.c_str(), static_cast<unsigned long long>(own_size), instead);
  } else if (recorded != nullptr && vouched(*recorded) &&
             seed_index(*recorded, head, false, known, why)) {
    const std::uint32_t id = seeds.add(own, job.path, recorded->size, std::move(known.chunks));
    known = ChunkIndex();
    if (!held.add(head, id, seeds.fine[id])) return no_sha();
    log_write("delta %s: the chunks of \"%s\" are known from its index", sha, job.path.c_str());
  } else if (stop_requested()) {
    return cancelled();
  } else {
    if (recorded != nullptr && !why.empty() && why != "its index is not kept") {
      log_write("delta %s: the index of \"%s\" is not used (%s): cutting the file", sha,
                job.path.c_str(), why.c_str());
    }
    // A large seed is first sampled in a few places: when none of them holds
    // a coarse chunk of the new file, the whole seed would not either (a
    // delta needs a good share of it), and it is not scanned.
    bool shared = true;
    if (own_size >= kSampleFrom) {
      std::vector<ChunkRecord> sample;
      std::string sample_error;
      if (sample_seed(own, head.params, head.digest_size, own_size, kSampleWindows, kSampleWindow,
                      sample, sample_error)) {
        shared = shares_coarse_chunk(head, sample);
        if (!shared) {
          log_write("delta %s: no sampled part of \"%s\" is in the new file: %s", sha,
                    job.path.c_str(), instead);
        }
      }
    }
    std::vector<ChunkRecord> records;
    std::string seed_error;
    if (shared) {
      if (scan_seed(own, head.params, head.digest_size, kSeedScanThreads, records, seed_error,
                    [this]() { return stop_requested(); })) {
        std::uint64_t scanned = 0;
        for (const ChunkRecord& record : records) scanned += record.length;
        std::vector<ChunkEntry> fine = fine_entries_of(records, head.digest_size);
        records = {};
        const std::uint32_t id = seeds.add(own, job.path, scanned, std::move(fine));
        if (!held.add(head, id, seeds.fine[id])) return no_sha();
      } else if (stop_requested()) {
        return cancelled();
      } else {
        log_write("delta %s: the installed file \"%s\" cannot be read (%s): %s", sha,
                  job.path.c_str(), seed_error.c_str(), instead);
      }
    }
  }

  // Enough when the coarse chunks no seed holds are at most a small share of
  // the target: other seeds would cost their indexes for little.
  const bool enough =
      !seeds.files.empty() && held.missing_bytes(head) <= job.size / kEnoughFetchShare;
  if (!enough && others_exist) {
    const std::uint64_t used = seeds.total_size();
    const std::vector<std::size_t> others =
        other_seeds(job, used < budget ? budget - used : 0, kMaxSeeds - seeds.files.size());
    for (const std::size_t at : others) {
      if (stop_requested()) return cancelled();
      const InstalledSeed& seed = installed_seeds[at];
      std::string other_why;
      if (!seed_index(seed, head, true, known, other_why)) {
        if (stop_requested()) return cancelled();
        log_write("delta %s: \"%s\" is not used as a seed: %s", sha, seed.path.c_str(),
                  other_why.c_str());
        continue;
      }
      const std::uint32_t id =
          seeds.add(layout.game_file(seed.path), seed.path, seed.size, std::move(known.chunks));
      known = ChunkIndex();
      if (!held.add(head, id, seeds.fine[id])) return no_sha();
    }
    if (seeds.files.empty()) {
      log_write("delta %s: no other installed file can seed it: downloading the whole file", sha);
      return DeltaOutcome::whole;
    }
  }
  if (seeds.files.empty()) {
    // What stopped the file at the path is logged; here nothing was there.
    if (!own_exists) {
      log_write("delta %s: no installed file can seed it: downloading the whole file", sha);
    }
    return DeltaOutcome::whole;
  }

  // The target's fine index, once, with every seed: a coarse chunk any seed
  // holds takes its fine entries from there, the rest are fetched.
  {
    CompletedIndex completed;
    std::uint64_t unfetched = 0;
    std::string index_error;
    const IndexFetch got =
        complete_index(source, head, held, seeds.fine, completed, unfetched, index_error);
    ui.total -= unfetched;
    if (got == IndexFetch::cancelled || stop_requested()) return cancelled();
    if (got != IndexFetch::ok) {
      log_write("delta %s: the chunk index cannot be used (%s): downloading the whole file", sha,
                index_error.c_str());
      return DeltaOutcome::whole;
    }
    log_write(
        "delta %s: fine chunks of %llu of %llu coarse chunks fetched (%llu bytes in %llu ranges)",
        sha, static_cast<unsigned long long>(completed.coarse_fetched),
        static_cast<unsigned long long>(head.coarse.size()),
        static_cast<unsigned long long>(completed.entry_bytes),
        static_cast<unsigned long long>(completed.ranges));
    index = std::move(completed.index);
  }
  held = SeedCoarseChunks();

  // The map, each seed's fine entries let go once in it; the map itself once
  // the plan is made.
  {
    std::vector<SeedMap::Entry> entries;
    for (std::size_t n = 0; n < seeds.fine.size(); ++n) {
      add_seed_chunks(entries, seeds.fine[n], index.digest_size, static_cast<std::uint32_t>(n));
      seeds.fine[n] = {};
    }
    seeds.fine = {};
    const SeedMap map = make_seed_map(std::move(entries));
    plan = plan_delta(index, map, seeds.sizes);
  }
  if (plan.whole) {
    log_write("delta %s: \"%s\" holds too little of the new file: downloading the whole file", sha,
              seeds.names().c_str());
    return DeltaOutcome::whole;
  }
  return std::nullopt;
}

}  // namespace zrk
