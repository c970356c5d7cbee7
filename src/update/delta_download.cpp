// Delta downloads: a blob assembled from installed files (delta_seeds.cpp:
// the one at the same path, others of the recorded release) and Range
// requests for the chunks they lack, written to "<digest>.part"
// strictly in order so the file is always a prefix of the target, which the
// plain resumable download (or the next run) can carry on from.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manifest/chunk_index.h"
#include "manifest/chunker.h"
#include "net/download_range.h"
#include "support/file_handle.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/pipelined_sha256.h"
#include "support/sha256.h"
#include "support/text.h"
#include "update/delta_plan.h"
#include "update/delta_seeds.h"
#include "update/hash_prefix.h"
#include "update/index_fetch.h"
#include "update/range_prefetch.h"
#include "update/update_engine.h"
#include "zrk/build_config.h"

namespace zrk {

namespace {

constexpr std::size_t kCopyBlock = 1048576;
constexpr int kMaxNoProgress = 9;
constexpr int kMaxProtocolErrors = 3;
constexpr int kMaxChunkMismatches = 2;
// Copied chunks that may fail their check (fetched instead) before the seed
// is given up: beyond a few, it was replaced rather than touched.
constexpr int kMaxStaleCopies = 64;
// Fetches of at most kPrefetchSpan bytes go ahead of the writer on this many
// threads, holding at most kPrefetchAhead bytes it has not taken yet.
constexpr unsigned kPrefetchThreads = 4;
constexpr std::uint64_t kPrefetchSpan = 1u << 20;
constexpr std::uint64_t kPrefetchAhead = 8u << 20;

// Test hook: once the ".part" of a delta holds at least this many bytes the
// process ends at once, as a kill would, so a test can resume from a known
// point. 0 (unset): never; a launcher that does not trust the test keys (one
// that may ship) never looks.
std::uint64_t test_exit_at() {
  if (!build::kTrustsTestKeys) return 0;
  const char* value = std::getenv("ZRK_TEST_DELTA_EXIT_AT");
  if (value == nullptr) return 0;
  return std::strtoull(value, nullptr, 10);
}

// The completed index written out is the published blob byte for byte (the
// format has one form for given entries); staged like a fetched blob, it is
// kept with the installed file for later deltas. Best effort: it only saves
// a later fetch.
void stage_completed_index(const InstallLayout& layout, const BlobJob& job,
                           const ChunkIndex& index) {
  const std::string index_sha = job.chunks.sha256.str();
  const std::wstring path = layout.blob_path(index_sha);
  if (is_file(path)) return;
  const std::string bytes = write_chunk_index(index);
  if (bytes.size() != job.chunks.size || sha256_hex(bytes) != index_sha) {
    log_write("delta %s: the completed chunk index is not the published one: it is not kept",
              job.sha256.c_str());
    return;
  }
  if (!write_file_atomic(path, bytes)) {
    log_write("delta %s: the chunk index cannot be staged: it is not kept", job.sha256.c_str());
  }
}

}  // namespace

std::uint64_t UpdateEngine::count_progress(std::vector<BlobJob>& jobs) const {
  std::uint64_t total = 0;
  for (BlobJob& job : jobs) {
    job.delta = may_delta(job);
    // A delta counts the index's header first; the rest of what it fetches
    // joins the total once known.
    total += job.delta ? std::min<std::uint64_t>(kChunkIndexHeaderSize, job.chunks.size) : job.size;
  }
  return total;
}

StageOutcome UpdateEngine::download_job(const BlobJob& job, std::string& error) {
  if (job.delta) {
    switch (download_delta(job, error)) {
      case DeltaOutcome::staged:
        return StageOutcome::done;
      case DeltaOutcome::failed:
        return StageOutcome::failed;
      case DeltaOutcome::whole:
        // The progress counted none of the file yet: now all of it is fetched.
        ui.total += job.size;
        break;
    }
  }
  return stage_blob(job.sha256, job.size, error);
}

UpdateEngine::DeltaOutcome UpdateEngine::download_delta(const BlobJob& job, std::string& error) {
  const char* sha = job.sha256.c_str();
  const unsigned long long size = job.size;

  // 1. The head of the index (its coarse chunks), checked on its own; the
  // fine entries follow once the seeds say which are needed. Its
  // bytes are a download like any other.
  IndexSource source;
  source.http = &http;
  source.url = base_url + L"files/" + from_utf8(job.chunks.sha256.str());
  source.size = job.chunks.size;
  source.cancel = &ui.cancel;
  source.limit = rate_limit.get();
  source.wait = [this](std::uint32_t ms) { return wait_cancellable(ms); };
  source.planned = [this](std::uint64_t bytes) { ui.total += bytes; };
  source.arrived = [this](std::uint64_t bytes) { ui.done += bytes; };
  ChunkIndexHead head;
  {
    std::uint64_t unfetched = 0;
    std::string index_error;
    const IndexFetch got = fetch_index_head(source, head, unfetched, index_error);
    ui.total -= unfetched;
    if (got == IndexFetch::cancelled || stop_requested()) {
      error = "cancelled";
      return DeltaOutcome::failed;
    }
    if (got == IndexFetch::ok && head.file_size != job.size) {
      index_error = "chunk index: it describes " + std::to_string(head.file_size) +
                    " bytes, not the file's " + std::to_string(job.size);
    } else if (got == IndexFetch::ok) {
      index_error.clear();
    }
    if (!index_error.empty()) {
      log_write("delta %s: the chunk index cannot be used (%s): downloading the whole file", sha,
                index_error.c_str());
      return DeltaOutcome::whole;
    }
  }

  // 2. The seeds, the fine entries of the coarse chunks none of them holds,
  // and 3. what to reuse and what to fetch.
  DeltaSeeds seeds;
  DeltaPlan plan;
  ChunkIndex index;
  if (const auto ended = plan_from_seeds(job, source, head, index, seeds, plan, error)) {
    return *ended;
  }
  head = ChunkIndexHead{};
  stage_completed_index(layout, job, index);
  if (settings.test_after_seed_scan) settings.test_after_seed_scan();
  log_write("delta %s: fetching %llu of %llu bytes, %llu reused from %s", sha,
            static_cast<unsigned long long>(plan.fetch_bytes), size,
            static_cast<unsigned long long>(plan.reused_bytes), seeds.names().c_str());

  // Where each chunk starts, for resuming at a chunk boundary and checking
  // fetched chunks.
  std::vector<std::uint64_t> starts(index.chunks.size() + 1, 0);
  for (std::size_t c = 0; c < index.chunks.size(); ++c) {
    starts[c + 1] = starts[c] + index.chunks[c].length;
  }

  // 4. The ".part", resumed from the last chunk boundary it holds whole.
  const std::wstring part_path = layout.part_path(job.sha256);
  FileHandle part;
  if (!part.open_always(part_path, FileShare::read)) {
    log_write("delta %s: cannot open the download file (%s): downloading the whole file", sha,
              error_text(part.last_error()).c_str());
    return DeltaOutcome::whole;
  }
  std::vector<FileHandle> seed_files(seeds.files.size());
  for (std::size_t n = 0; n < seed_files.size(); ++n) {
    if (!seed_files[n].open_read(seeds.files[n])) {
      log_write(
          "delta %s: the installed file \"%s\" cannot be opened (%s): downloading the whole file",
          sha, seeds.paths[n].c_str(), error_text(seed_files[n].last_error()).c_str());
      return DeltaOutcome::whole;
    }
  }
  std::uint64_t p = 0;
  if (!part.size(p) || p > job.size) p = 0;
  p = *(std::upper_bound(starts.begin(), starts.end(), p) - 1);
  auto hasher = std::make_unique<PipelinedSha256>();
  if (p > 0 && !hash_prefix(part, p, *hasher)) {
    p = 0;
    hasher = std::make_unique<PipelinedSha256>();
  }
  if (!part.seek(p) || !part.set_end()) {
    log_write("delta %s: cannot prepare the download file (%s): downloading the whole file", sha,
              error_text(part.last_error()).c_str());
    return DeltaOutcome::whole;
  }
  if (p != 0) {
    log_write("delta %s: resuming at %llu of %llu bytes", sha, static_cast<unsigned long long>(p),
              size);
  }

  // The progress counts what is fetched: the planned fetch joins the total,
  // copied bytes go beside it. All of it is taken back when the plain
  // download takes over (which counts the whole file).
  ui.total += plan.fetch_bytes;
  std::uint64_t reported = 0;
  std::uint64_t reused_here = 0;
  std::uint64_t seeded_here = 0;
  auto add_fetched = [&](std::uint64_t bytes, bool reused) {
    ui.done += bytes;
    reported += bytes;
    if (reused) {
      ui.reused += bytes;
      reused_here += bytes;
    }
  };
  auto add_seeded = [&](std::uint64_t bytes) {
    ui.seeded += bytes;
    seeded_here += bytes;
  };
  // Copied chunks that did not match and were fetched instead.
  std::uint64_t refetched = 0;
  auto unreport = [&]() {
    ui.total -= plan.fetch_bytes + refetched;
    ui.done -= reported;
    ui.reused -= reused_here;
    ui.seeded -= seeded_here;
    reported = reused_here = seeded_here = 0;
  };
  // A resumed prefix: its fetched part was already there (no speed), the
  // rest came from the seed.
  std::uint64_t fetched_below = 0;
  for (const DeltaStep& step : plan.steps) {
    if (step.fetch && step.target_offset < p) {
      fetched_below += std::min(step.length, p - step.target_offset);
    }
  }
  add_fetched(fetched_below, true);
  add_seeded(p - fetched_below);
  const std::uint64_t exit_at = test_exit_at();
  std::uint64_t written = p;
  std::uint64_t seed_bytes = 0;
  auto append = [&](const void* data, std::size_t count) {
    if (!part.write_all(data, count)) return false;
    part.start_write_back(count);
    // a failed hash shows in finish, which then hands over to the whole download
    static_cast<void>(hasher->update(data, count));
    written += count;
    if (exit_at != 0 && written >= exit_at) {
      static_cast<void>(part.flush());  // test hook: the kill comes next anyway
      log_write("delta %s: test exit at %llu bytes", sha, static_cast<unsigned long long>(written));
      std::_Exit(3);
    }
    return true;
  };
  // The plain download carries on from what is written: all of it lies
  // before the failure and is a prefix of the target.
  auto hand_over = [&](const char* why) {
    // best effort: the whole download hashes the prefix again and flushes itself
    static_cast<void>(part.flush());
    part.close();
    unreport();
    log_write("delta %s: %s at %llu bytes: downloading the rest whole", sha, why,
              static_cast<unsigned long long>(written));
    return DeltaOutcome::whole;
  };

  const std::wstring url = base_url + L"files/" + from_utf8(job.sha256);
  const auto chunk_at = [&starts](std::uint64_t offset) {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) -
                                    starts.begin() - 1);
  };
  const auto matches = [&index](const char* data, const ChunkEntry& entry) {
    Sha256 chunk_hash;
    unsigned char digest[kSha256Size];
    return chunk_hash.update(data, entry.length) && chunk_hash.finish(digest) &&
           std::memcmp(digest, entry.digest.data(), index.digest_size) == 0;
  };

  // Fetches the target from written to end (a chunk boundary), every chunk
  // checked as it arrives; a range that fails part way is asked again from
  // the first chunk not yet written. Nothing when it got there, otherwise the
  // outcome that ends the delta.
  std::string pending;  // the fetched chunk that is not complete yet
  const auto fetch_to = [&](std::uint64_t end) -> std::optional<DeltaOutcome> {
    std::size_t chunk = chunk_at(written);
    int no_progress = 0;
    int protocol_errors = 0;
    int mismatches = 0;
    while (written < end) {
      if (stop_requested()) {
        error = "cancelled";
        return DeltaOutcome::failed;
      }
      const std::uint64_t from = written;
      bool mismatch = false;
      bool write_failed = false;
      pending.clear();
      const DownloadSink sink = [&](const char* data, std::uint64_t count) {
        if (stop_requested()) return false;
        pending.append(data, static_cast<std::size_t>(count));
        std::size_t used = 0;
        while (chunk < index.chunks.size() && pending.size() - used >= index.chunks[chunk].length) {
          const ChunkEntry& entry = index.chunks[chunk];
          if (!matches(pending.data() + used, entry)) {
            mismatch = true;
            return false;
          }
          if (!append(pending.data() + used, entry.length)) {
            write_failed = true;
            return false;
          }
          add_fetched(entry.length, false);
          used += entry.length;
          ++chunk;
        }
        pending.erase(0, used);
        return true;
      };
      std::uint32_t status = 0;
      std::string transfer_error;
      const DownloadResult outcome = download_span(http, url, from, end, job.size, sink, &ui.cancel,
                                                   status, transfer_error, {}, rate_limit.get());
      if (outcome == DownloadResult::ok && written == end) break;
      if (outcome == DownloadResult::cancelled || stop_requested()) {
        error = "cancelled";
        return DeltaOutcome::failed;
      }
      if (mismatch) {
        log_write("delta %s: the chunk at %llu does not match its index digest", sha,
                  static_cast<unsigned long long>(written));
        if (++mismatches >= kMaxChunkMismatches) return hand_over("fetched chunks do not match");
        continue;  // asked again at once: the connection itself worked
      }
      switch (outcome) {
        case DownloadResult::sink_failed:
          return hand_over(write_failed ? "the download file cannot be written"
                                        : "the download stopped");
        case DownloadResult::range_ignored:
          return hand_over("the server ignores byte ranges");
        case DownloadResult::range_rejected:
        case DownloadResult::http_status:
          return hand_over(transfer_error.c_str());
        case DownloadResult::bad_answer:
          if (++protocol_errors >= kMaxProtocolErrors) return hand_over(transfer_error.c_str());
          break;
        default:
          break;
      }
      if (outcome == DownloadResult::ok) transfer_error = "the answer ended inside a chunk";
      if (written > from) {
        no_progress = 0;
      } else if (++no_progress >= kMaxNoProgress) {
        return hand_over(transfer_error.c_str());
      }
      const std::uint32_t delay = 1000u << std::min(no_progress, 5);
      log_write("delta %s: range at %llu interrupted (%s); retrying in %lu ms", sha,
                static_cast<unsigned long long>(written), transfer_error.c_str(),
                static_cast<unsigned long>(delay));
      if (!wait_cancellable(delay)) {
        error = "cancelled";
        return DeltaOutcome::failed;
      }
    }
    return std::nullopt;
  };

  // Copied chunks are read in blocks of whole chunks and each is checked
  // against its digest before it is written: the seed may have changed since
  // it was cut. A chunk that no longer matches is fetched instead; a seed
  // that keeps failing is given up for the whole download.
  std::vector<char> copy(std::max<std::size_t>(kCopyBlock, index.params.maximum));
  int stale_copies = 0;
  // The small fetches go ahead on a few threads; the writer takes each in
  // turn, checks it chunk by chunk, and fetches itself whatever did not come.
  constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
  std::vector<std::size_t> slot_of(plan.steps.size(), kNoSlot);
  std::vector<ByteSpan> ahead;
  for (std::size_t s = 0; s < plan.steps.size(); ++s) {
    const DeltaStep& step = plan.steps[s];
    if (step.fetch && step.target_offset >= written && step.length <= kPrefetchSpan) {
      slot_of[s] = ahead.size();
      ahead.push_back({step.target_offset, step.target_offset + step.length});
    }
  }
  if (!ahead.empty()) {
    log_write("delta %s: %llu ranges fetched ahead", sha,
              static_cast<unsigned long long>(ahead.size()));
  }
  RangePrefetch prefetch(http, url, job.size, std::move(ahead), kPrefetchThreads, kPrefetchAhead,
                         &ui.cancel, rate_limit.get());
  for (std::size_t s = 0; s < plan.steps.size(); ++s) {
    const DeltaStep& step = plan.steps[s];
    const std::uint64_t step_end = step.target_offset + step.length;
    if (step_end <= written) continue;
    if (stop_requested()) {
      error = "cancelled";
      return DeltaOutcome::failed;
    }
    if (step.fetch) {
      std::string data;
      if (slot_of[s] != kNoSlot && prefetch.take(slot_of[s], data)) {
        std::size_t chunk = chunk_at(written);
        std::size_t used = 0;
        while (used < data.size()) {
          const ChunkEntry& entry = index.chunks[chunk];
          if (data.size() - used < entry.length || !matches(data.data() + used, entry)) {
            log_write("delta %s: the chunk at %llu does not match its index digest", sha,
                      static_cast<unsigned long long>(written));
            break;
          }
          if (!append(data.data() + used, entry.length)) {
            return hand_over("the download file cannot be written");
          }
          add_fetched(entry.length, false);
          used += entry.length;
          ++chunk;
        }
      }
      if (written < step_end) {
        if (const auto ended = fetch_to(step_end)) return *ended;
      }
      continue;
    }
    const std::size_t step_chunks_end = step.first_chunk + step.chunk_count;
    std::size_t chunk = chunk_at(written);
    FileHandle& seed_file = seed_files[step.seed];
    if (!seed_file.seek(step.seed_offset + (written - step.target_offset))) {
      return hand_over("the installed file cannot be read");
    }
    while (chunk < step_chunks_end) {
      if (stop_requested()) {
        error = "cancelled";
        return DeltaOutcome::failed;
      }
      std::size_t last = chunk;
      std::size_t block = 0;
      while (last < step_chunks_end &&
             (block == 0 || block + index.chunks[last].length <= copy.size())) {
        block += index.chunks[last].length;
        ++last;
      }
      std::size_t got = 0;
      if (!seed_file.read(copy.data(), block, got) || got != block) {
        return hand_over("the installed file cannot be read");
      }
      std::size_t used = 0;
      while (chunk < last) {
        // The run of chunks that match goes out in one write.
        std::size_t good = 0;
        while (chunk < last && matches(copy.data() + used + good, index.chunks[chunk])) {
          good += index.chunks[chunk].length;
          ++chunk;
        }
        if (good > 0) {
          if (!append(copy.data() + used, good)) {
            return hand_over("the download file cannot be written");
          }
          seed_bytes += good;
          add_seeded(good);
          used += good;
        }
        if (chunk == last) break;
        const ChunkEntry& entry = index.chunks[chunk];
        if (++stale_copies > kMaxStaleCopies) {
          return hand_over("the installed file changed during the update");
        }
        log_write("delta %s: the installed file's chunk at %llu no longer matches: fetching it",
                  sha, static_cast<unsigned long long>(written));
        ui.total += entry.length;
        refetched += entry.length;
        if (const auto ended = fetch_to(written + entry.length)) return *ended;
        used += entry.length;
        ++chunk;
      }
    }
  }

  // 5. The whole-file digest of the signed manifest decides.
  if (!part.flush()) return hand_over("the file cannot be flushed");
  seed_files.clear();
  unsigned char raw[kSha256Size];
  const bool finished = hasher->finish(raw);
  const std::string digest = finished ? to_hex(raw, sizeof raw) : std::string();
  part.close();
  std::uint32_t code = 0;
  if (!finished || digest != job.sha256) {
    log_write("delta %s: the assembled file hashed to %s: downloading the whole file", sha,
              finished ? digest.c_str() : "?");
    static_cast<void>(delete_file(part_path, code));  // best effort: truncated by the retry
    unreport();
    return DeltaOutcome::whole;
  }
  if (!move_file(part_path, layout.blob_path(job.sha256), code)) {
    error = "cannot store a downloaded file: " + error_text(code);
    return DeltaOutcome::failed;
  }
  delta_saved += seed_bytes;
  log_write("downloaded + verified %s (%llu bytes, %llu of them from the installed file)", sha,
            size, static_cast<unsigned long long>(seed_bytes));
  return DeltaOutcome::staged;
}

}  // namespace zrk
