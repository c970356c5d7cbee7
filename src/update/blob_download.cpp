#include <algorithm>
#include <memory>
#include <string>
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
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;

std::string write_failure_text(std::uint32_t code) {
  if (is_disk_full(code)) return "the disk is full";
  return "cannot write a downloaded file: " + error_text(code);
}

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
    return code == kErrorFileNotFound || code == kErrorPathNotFound ? StagedBlob::none
                                                                    : StagedBlob::discard;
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
  const std::wstring part_path = layout.part_path(sha256);
  const std::wstring blob_path = layout.blob_path(sha256);
  const std::wstring url = base_url + L"files/" + from_utf8(sha256);
  const unsigned long long expected = size;

  switch (check_staged_blob(sha256, size)) {
    case StagedBlob::verified:
      ui.done += size;
      ui.reused += size;  // already there: no transfer for the speed
      log_write("blob %s already staged", sha256.c_str());
      return true;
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

  std::uint64_t reported = 0;
  // Of reported, the bytes an earlier run left on disk (Ui::reused).
  std::uint64_t reused_here = 0;
  bool first_attempt = true;
  int no_progress = 0;
  int restarts = 0;
  // The longest the .part file has been in this run: only an attempt that
  // goes past it has brought anything new (a restart from 0 that gets as far
  // as before has not).
  std::uint64_t longest = 0;
  int protocol_errors = 0;
  // Whether the one restart from 0 after bad range answers has been made.
  bool ranges_abandoned = false;
  int integrity_failures = 0;
  // Takes back this blob's bytes from the shared progress counter.
  auto unreport = [&]() {
    ui.done -= reported;
    reported = 0;
    ui.reused -= reused_here;
    reused_here = 0;
  };

  for (;;) {
    if (stop_requested()) {
      error = "cancelled";
      return false;
    }
    FileHandle file;
    if (!file.open_always(part_path, FileShare::read)) {
      error = "cannot create a download file: " + error_text(file.last_error());
      return false;
    }

    // The digest so far is rebuilt from disk on every attempt rather than
    // kept, so whatever an earlier attempt or run left is verified again.
    // The hash runs beside the transfer: on a processor without SHA
    // instructions it is as slow as the network, and the two then overlap.
    std::uint64_t p = 0;
    std::unique_ptr<PipelinedSha256> hasher = std::make_unique<PipelinedSha256>();
    bool restart = false;
    if (!file.size(p) || p > size) {
      restart = true;
    } else if (p > 0 && !hash_prefix(file, p, *hasher)) {
      restart = true;
      hasher = std::make_unique<PipelinedSha256>();
    }
    if (restart) {
      p = 0;
      if (!file.seek(0) || !file.set_end()) {
        error = write_failure_text(file.last_error());
        return false;
      }
    }
    ui.done += p - reported;  // modular: also takes bytes back
    const std::uint64_t reused_now = first_attempt ? p : std::min(p, reused_here);
    ui.reused += reused_now - reused_here;  // modular like done
    reused_here = reused_now;
    first_attempt = false;
    reported = p;
    longest = std::max(longest, p);
    if (!file.seek(p)) {
      error = write_failure_text(file.last_error());
      return false;
    }
    if (p != 0) {
      log_write("resuming %s at %llu of %llu bytes", sha256.c_str(),
                static_cast<unsigned long long>(p), expected);
    }
    std::uint64_t written = p;
    bool write_failed = false;
    std::uint32_t write_error = 0;
    std::uint32_t status = 0;
    std::string transfer_error;

    DownloadResult outcome = DownloadResult::ok;
    if (p < size) {
      const DownloadSink sink = [&](const char* data, std::uint64_t count) {
        if (stop_requested()) return false;
        if (!file.write_all(data, static_cast<std::size_t>(count))) {
          write_failed = true;
          write_error = file.last_error();
          return false;
        }
        // Written out while the rest arrives, so the final flush waits less.
        file.start_write_back(count);
        // a failed hash shows in finish, which then refuses the blob
        static_cast<void>(hasher->update(data, count));
        written += count;
        ui.done += written - reported;
        reported = written;
        return true;
      };
      // Received straight into the hasher's buffers: the hash thread takes
      // them from there, without a copy on the receiving thread.
      const DownloadBuffers buffers = [&](std::size_t& room) { return hasher->free_room(room); };
      outcome = download_range(http, url, p, size, sink, &ui.cancel, status, transfer_error,
                               buffers, rate_limit.get());
    }

    if (outcome == DownloadResult::ok) {
      // A blob that may not be on the disk is never renamed into place: the
      // install would trust it without reading it again.
      if (!file.flush()) {
        error = write_failure_text(file.last_error());
        return false;
      }
      unsigned char raw[kSha256Size];
      const bool finished = hasher->finish(raw);
      const std::string digest = finished ? to_hex(raw, sizeof raw) : std::string();
      file.close();
      if (finished && digest == sha256) {
        std::uint32_t code = 0;
        if (!move_file(part_path, blob_path, code)) {
          error = "cannot store a downloaded file: " + error_text(code);
          return false;
        }
        log_write("downloaded + verified %s (%llu bytes)", sha256.c_str(), expected);
        return true;
      }
      log_write("INTEGRITY FAILURE: %s hashed to %s", sha256.c_str(),
                finished ? digest.c_str() : "?");
      std::uint32_t code = 0;
      // best effort: the next attempt truncates what is left
      static_cast<void>(delete_file(part_path, code));
      unreport();
      if (++integrity_failures >= kMaxIntegrityFailures) {
        error = "a downloaded file failed the integrity check (" + sha256.substr(0, 16) +
                "...). The file on the server is damaged or was modified";
        return false;
      }
      continue;
    }

    file.close();
    switch (outcome) {
      case DownloadResult::cancelled:
        error = "cancelled";
        return false;
      case DownloadResult::sink_failed:
        if (!write_failed) {
          error = "cancelled";
        } else {
          error = write_failure_text(write_error);
        }
        return false;
      case DownloadResult::range_ignored:
      case DownloadResult::range_rejected: {
        log_write("server did not accept resuming %s (%s): restarting it from 0", sha256.c_str(),
                  outcome == DownloadResult::range_ignored ? "range ignored" : "HTTP 416");
        std::uint32_t code = 0;
        // best effort: the restart truncates what is left
        static_cast<void>(delete_file(part_path, code));
        unreport();
        if (++no_progress >= kMaxNoProgress || ++restarts > kMaxRestarts) {
          error = "the server does not allow resuming downloads";
          return false;
        }
        continue;
      }
      case DownloadResult::refused:
        // Not HTTP, or a redirect the policy refuses: the same again next time.
        error = transfer_error;
        return false;
      case DownloadResult::http_status:
        if (status == 403 || status == 404 || status == 410) {
          error = "a required file is missing on the update server (HTTP " +
                  std::to_string(status) + ")";
          return false;
        }
        break;
      case DownloadResult::bad_answer:
        if (++protocol_errors >= kMaxProtocolErrors) {
          // A mirror whose partial answers never fit the request may still
          // serve the whole file: once, start over without a Range header.
          if (p > 0 && !ranges_abandoned) {
            ranges_abandoned = true;
            protocol_errors = 0;
            log_write("the server's range answers for %s do not fit (%s): restarting it from 0",
                      sha256.c_str(), transfer_error.c_str());
            std::uint32_t code = 0;
            // best effort: the restart truncates what is left
            static_cast<void>(delete_file(part_path, code));
            unreport();
            continue;
          }
          error = transfer_error;
          return false;
        }
        break;
      default:
        break;
    }

    // A slow but advancing download is retried without limit; nine attempts
    // in a row that bring no byte beyond the longest so far end it.
    if (written > longest) {
      longest = written;
      no_progress = 0;
    } else if (++no_progress >= kMaxNoProgress) {
      error = transfer_error;
      return false;
    }
    const std::uint32_t delay = 1000u << std::min(no_progress, 5);
    log_write("download of %s interrupted at %llu bytes (%s); retrying in %lu ms", sha256.c_str(),
              static_cast<unsigned long long>(written), transfer_error.c_str(),
              static_cast<unsigned long>(delay));
    if (!wait_cancellable(delay)) {
      error = "cancelled";
      return false;
    }
  }
}

}  // namespace zrk
