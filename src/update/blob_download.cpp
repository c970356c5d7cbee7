#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/download_range.h"
#include "support/file_handle.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/pipelined_sha256.h"
#include "support/sha256.h"
#include "support/text.h"
#include "update/hash_prefix.h"
#include "update/update_engine.h"

namespace zrk {

namespace {

constexpr int kMaxNoProgress = 9;
// A restart from 0 throws away everything; a server that forces one again
// and again never lets the blob finish.
constexpr int kMaxRestarts = 5;
constexpr int kMaxProtocolErrors = 3;
constexpr int kMaxIntegrityFailures = 2;

// A download file that cannot be written: the error line, and the outcome
// that names a full disk.
StageOutcome write_failure(std::uint32_t code, std::string& error) {
  if (is_disk_full(code)) {
    error = "the disk is full";
    return StageOutcome::disk_full;
  }
  error = "cannot write a downloaded file: " + error_text(code);
  return StageOutcome::failed;
}

StageOutcome cancelled(std::string& error) {
  error = "cancelled";
  return StageOutcome::failed;
}

// Where one blob is fetched from and stored to.
struct BlobTarget {
  std::string sha256;
  std::uint64_t size;
  std::wstring part_path;
  std::wstring blob_path;
  std::wstring url;
};

// What the engine lends a transfer: the stop condition and the retry wait,
// the progress counters, the session and the run's bandwidth limit.
struct TransferEnv {
  const UpdateEngine& engine;
  Ui& ui;
  const HttpSession& http;
  TokenBucket* rate_limit;
};

// One attempt: from where it starts in the ".part", how far it got, and how
// its transfer ended.
struct Attempt {
  std::uint64_t start = 0;
  std::uint64_t written = 0;
  std::unique_ptr<PipelinedSha256> hasher = std::make_unique<PipelinedSha256>();
  bool write_failed = false;
  std::uint32_t write_error = 0;
  std::uint32_t status = 0;
  std::string transfer_error;
};

// A blob's download into its ".part" file, attempt after attempt: resumed
// where the file's verified prefix ends, renamed into the blob folder once
// its digest is right. Keeps what the attempts share: the bytes this blob
// has reported to the progress and the counters that decide when to give up.
class BlobTransfer {
 public:
  BlobTransfer(const TransferEnv& env, BlobTarget target) : env_(env), target_(std::move(target)) {}

  StageOutcome run(std::string& error) {
    for (;;) {
      if (env_.engine.stop_requested()) return cancelled(error);
      FileHandle file;
      if (!file.open_always(target_.part_path, FileShare::read)) {
        error = "cannot create a download file: " + error_text(file.last_error());
        return StageOutcome::failed;
      }
      Attempt attempt;
      if (const std::optional<StageOutcome> end = resume(file, attempt, error)) return *end;
      const DownloadResult outcome = transfer(file, attempt);
      const std::optional<StageOutcome> end = outcome == DownloadResult::ok
                                                  ? store(file, attempt, error)
                                                  : after_failure(file, outcome, attempt, error);
      if (end) return *end;
    }
  }

 private:
  // Sets the attempt's start after what the ".part" holds, hashed again from
  // disk: rebuilt on every attempt rather than kept, so whatever an earlier
  // attempt or run left is verified again. A file longer than the blob, or
  // whose prefix cannot be read, starts over at 0. An end when the file
  // cannot be prepared.
  std::optional<StageOutcome> resume(FileHandle& file, Attempt& attempt, std::string& error) {
    // The hash runs beside the transfer: on a processor without SHA
    // instructions it is as slow as the network, and the two then overlap.
    std::uint64_t p = 0;
    bool restart = false;
    if (!file.size(p) || p > target_.size) {
      restart = true;
    } else if (p > 0 && !hash_prefix(file, p, *attempt.hasher)) {
      restart = true;
      attempt.hasher = std::make_unique<PipelinedSha256>();
    }
    if (restart) {
      p = 0;
      if (!file.seek(0) || !file.set_end()) return write_failure(file.last_error(), error);
    }
    report_start(p);
    if (!file.seek(p)) return write_failure(file.last_error(), error);
    if (p != 0) {
      log_write("resuming %s at %llu of %llu bytes", target_.sha256.c_str(),
                static_cast<unsigned long long>(p), static_cast<unsigned long long>(target_.size));
    }
    attempt.start = p;
    attempt.written = p;
    return std::nullopt;
  }

  // Puts this blob's share of the progress at `start`; of it, what the ".part"
  // held before this run counts as reused (Ui::reused).
  void report_start(std::uint64_t start) {
    env_.ui.done += start - reported_;  // modular: also takes bytes back
    const std::uint64_t reused_now = first_attempt_ ? start : std::min(start, reused_here_);
    env_.ui.reused += reused_now - reused_here_;  // modular like done
    reused_here_ = reused_now;
    first_attempt_ = false;
    reported_ = start;
    longest_ = std::max(longest_, start);
  }

  // Takes back this blob's bytes from the shared progress counters.
  void unreport() {
    env_.ui.done -= reported_;
    reported_ = 0;
    env_.ui.reused -= reused_here_;
    reused_here_ = 0;
  }

  // The rest of the blob from the attempt's start, written and hashed as it
  // arrives. Nothing to fetch when the ".part" holds the whole size.
  DownloadResult transfer(FileHandle& file, Attempt& attempt) {
    if (attempt.start >= target_.size) return DownloadResult::ok;
    const DownloadSink sink = [&](const char* data, std::uint64_t count) {
      if (env_.engine.stop_requested()) return false;
      if (!file.write_all(data, static_cast<std::size_t>(count))) {
        attempt.write_failed = true;
        attempt.write_error = file.last_error();
        return false;
      }
      // Written out while the rest arrives, so the final flush waits less.
      file.start_write_back(count);
      // a failed hash shows in finish, which then refuses the blob
      static_cast<void>(attempt.hasher->update(data, count));
      attempt.written += count;
      env_.ui.done += attempt.written - reported_;
      reported_ = attempt.written;
      return true;
    };
    // Received straight into the hasher's buffers: the hash thread takes
    // them from there, without a copy on the receiving thread.
    const DownloadBuffers buffers = [&](std::size_t& room) {
      return attempt.hasher->free_room(room);
    };
    return download_range(env_.http, target_.url, attempt.start, target_.size, sink,
                          &env_.ui.cancel, attempt.status, attempt.transfer_error, buffers,
                          env_.rate_limit);
  }

  // The whole size is in the ".part": on the disk, with the right digest,
  // it becomes the blob. A wrong digest is thrown away and fetched again,
  // up to kMaxIntegrityFailures times.
  std::optional<StageOutcome> store(FileHandle& file, Attempt& attempt, std::string& error) {
    // A blob that may not be on the disk is never renamed into place: the
    // install would trust it without reading it again.
    if (!file.flush()) return write_failure(file.last_error(), error);
    unsigned char raw[kSha256Size];
    const bool finished = attempt.hasher->finish(raw);
    const std::string digest = finished ? to_hex(raw, sizeof raw) : std::string();
    file.close();
    const char* sha = target_.sha256.c_str();
    if (finished && digest == target_.sha256) {
      std::uint32_t code = 0;
      if (!move_file(target_.part_path, target_.blob_path, code)) {
        error = "cannot store a downloaded file: " + error_text(code);
        return StageOutcome::failed;
      }
      log_write("downloaded + verified %s (%llu bytes)", sha,
                static_cast<unsigned long long>(target_.size));
      return StageOutcome::done;
    }
    log_write("INTEGRITY FAILURE: %s hashed to %s", sha, finished ? digest.c_str() : "?");
    // the next attempt truncates what is left
    start_over();
    if (++integrity_failures_ >= kMaxIntegrityFailures) {
      error = "a downloaded file failed the integrity check (" + target_.sha256.substr(0, 16) +
              "...). The file on the server is damaged or was modified";
      return StageOutcome::failed;
    }
    return std::nullopt;
  }

  // Drops the ".part" (best effort: the next attempt truncates what is
  // left) and this blob's progress, for an attempt from 0.
  void start_over() {
    std::uint32_t code = 0;
    static_cast<void>(delete_file(target_.part_path, code));
    unreport();
  }

  // A transfer that did not bring the rest: the end for what cannot change
  // by asking again, otherwise another attempt, from 0 or after the wait.
  std::optional<StageOutcome> after_failure(FileHandle& file, DownloadResult outcome,
                                            const Attempt& attempt, std::string& error) {
    file.close();
    switch (outcome) {
      case DownloadResult::cancelled:
        return cancelled(error);
      case DownloadResult::sink_failed:
        if (!attempt.write_failed) return cancelled(error);
        return write_failure(attempt.write_error, error);
      case DownloadResult::range_ignored:
      case DownloadResult::range_rejected:
        return restart_unresumed(outcome, error);
      case DownloadResult::refused:
        // Not HTTP, or a redirect the policy refuses: the same again next time.
        error = attempt.transfer_error;
        return StageOutcome::failed;
      case DownloadResult::http_status:
        if (attempt.status == 403 || attempt.status == 404 || attempt.status == 410) {
          error = "a required file is missing on the update server (HTTP " +
                  std::to_string(attempt.status) + ")";
          return StageOutcome::failed;
        }
        break;
      case DownloadResult::bad_answer:
        if (++protocol_errors_ >= kMaxProtocolErrors) return abandon_ranges(attempt, error);
        break;
      default:
        break;
    }
    return wait_to_retry(attempt, error);
  }

  // The server would not resume (it ignored the Range or refused it): from 0
  // at once, unless it keeps forcing restarts.
  std::optional<StageOutcome> restart_unresumed(DownloadResult outcome, std::string& error) {
    log_write("server did not accept resuming %s (%s): restarting it from 0",
              target_.sha256.c_str(),
              outcome == DownloadResult::range_ignored ? "range ignored" : "HTTP 416");
    start_over();
    if (++no_progress_ >= kMaxNoProgress || ++restarts_ > kMaxRestarts) {
      error = "the server does not allow resuming downloads";
      return StageOutcome::failed;
    }
    return std::nullopt;
  }

  // Partial answers that keep not fitting the request. A mirror like that
  // may still serve the whole file: once, start over without a Range header;
  // after that, or when the attempt asked from 0 already, the end.
  std::optional<StageOutcome> abandon_ranges(const Attempt& attempt, std::string& error) {
    if (attempt.start == 0 || ranges_abandoned_) {
      error = attempt.transfer_error;
      return StageOutcome::failed;
    }
    ranges_abandoned_ = true;
    protocol_errors_ = 0;
    log_write("the server's range answers for %s do not fit (%s): restarting it from 0",
              target_.sha256.c_str(), attempt.transfer_error.c_str());
    start_over();
    return std::nullopt;
  }

  // A slow but advancing download is retried without limit; nine attempts
  // in a row that bring no byte beyond the longest so far end it.
  std::optional<StageOutcome> wait_to_retry(const Attempt& attempt, std::string& error) {
    if (attempt.written > longest_) {
      longest_ = attempt.written;
      no_progress_ = 0;
    } else if (++no_progress_ >= kMaxNoProgress) {
      error = attempt.transfer_error;
      return StageOutcome::failed;
    }
    const std::uint32_t delay = 1000u << std::min(no_progress_, 5);
    log_write("download of %s interrupted at %llu bytes (%s); retrying in %lu ms",
              target_.sha256.c_str(), static_cast<unsigned long long>(attempt.written),
              attempt.transfer_error.c_str(), static_cast<unsigned long>(delay));
    if (!env_.engine.wait_cancellable(delay)) return cancelled(error);
    return std::nullopt;
  }

  const TransferEnv env_;
  const BlobTarget target_;
  // Of this blob, the bytes in the shared progress, and of them the ones an
  // earlier run left on disk (Ui::reused).
  std::uint64_t reported_ = 0;
  std::uint64_t reused_here_ = 0;
  bool first_attempt_ = true;
  // The longest the ".part" has been in this run: only an attempt that goes
  // past it has brought anything new (a restart from 0 that gets as far as
  // before has not).
  std::uint64_t longest_ = 0;
  int no_progress_ = 0;
  int restarts_ = 0;
  int protocol_errors_ = 0;
  // Whether the one restart from 0 after bad range answers has been made.
  bool ranges_abandoned_ = false;
  int integrity_failures_ = 0;
};

}  // namespace

std::uint64_t UpdateEngine::staged_bytes(const std::string& sha256, std::uint64_t size) const {
  std::uint64_t bytes = 0;
  std::uint64_t write_time = 0;
  if (file_info(layout.blob_path(sha256), bytes, write_time) && bytes == size) return size;
  if (file_info(layout.part_path(sha256), bytes, write_time) && bytes <= size) {
    return bytes;
  }
  return 0;
}

UpdateEngine::StagedBlob UpdateEngine::check_staged_blob(const std::string& sha256,
                                                         std::uint64_t size) const {
  // Trusted only as the launcher's own plain file, sized and hashed through
  // one descriptor: a link, or a second name of a file elsewhere, is never
  // installed, and nothing is changed through it.
  FileHandle staged;
  if (!staged.open_read_own(layout.blob_path(sha256))) {
    const std::uint32_t code = staged.last_error();
    return is_not_found(code) ? StagedBlob::none : StagedBlob::discard;
  }
  std::uint64_t staged_size = 0;
  // Another size is left alone here: the verified download replaces it.
  if (!staged.size(staged_size) || staged_size != size) return StagedBlob::none;
  const std::string digest = hash_open_file(
      staged, [this](std::uint64_t) { return !stop_requested(); }, nullptr);
  if (digest == sha256) return StagedBlob::verified;
  // A stop interrupting the check says nothing about the blob: keep it.
  return stop_requested() ? StagedBlob::none : StagedBlob::discard;
}

bool UpdateEngine::download_blob(const std::string& sha256, std::uint64_t size,
                                 std::string& error) {
  return static_cast<bool>(stage_blob(sha256, size, error));
}

StageOutcome UpdateEngine::stage_blob(const std::string& sha256, std::uint64_t size,
                                      std::string& error) {
  const std::wstring blob_path = layout.blob_path(sha256);
  switch (check_staged_blob(sha256, size)) {
    case StagedBlob::verified:
      ui.done += size;
      ui.reused += size;  // already there: no transfer for the speed
      log_write("blob %s already staged", sha256.c_str());
      return StageOutcome::done;
    case StagedBlob::discard: {
      std::uint32_t code = 0;
      if (!delete_file(blob_path, code)) {
        log_write("cannot remove the staged %s: %s", sha256.c_str(), error_text(code).c_str());
      }
      break;
    }
    case StagedBlob::none:
      break;
  }
  const TransferEnv env{*this, ui, http, rate_limit.get()};
  BlobTransfer transfer(env, {sha256, size, layout.part_path(sha256), blob_path,
                              base_url + L"files/" + from_utf8(sha256)});
  return transfer.run(error);
}

}  // namespace zrk
