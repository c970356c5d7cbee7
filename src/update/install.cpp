#include <map>
#include <string>
#include <vector>

#include "support/fs.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/sha256.h"
#include "support/text.h"
#include "update/install_mode.h"
#include "update/update_engine.h"

namespace zrk {

namespace {
std::string replace_failure_text(std::uint32_t code) {
  if (is_disk_full(code)) return "the disk is full";
  return error_text(code);
}
}  // namespace

// A failed copy or move leaves at most a partial copy; the blob stays staged.
void UpdateEngine::discard_copy(const std::wstring& copy) {
  std::uint32_t code = 0;
  if (!delete_file(copy, code))
    log_write("cannot remove %s: %s", to_utf8(copy).c_str(), error_text(code).c_str());
}

// A copy that an interrupted or failed install left beside its target would
// only take space; each is made again from the staged blob when needed.
void UpdateEngine::remove_stale_copies(const Manifest& manifest,
                                       const std::vector<std::size_t>& needed) {
  for (std::size_t i : needed) {
    const std::wstring copy = layout.game_file(manifest.files[i].path) + L".copy";
    if (!is_file(copy)) continue;
    std::uint32_t code = 0;
    if (delete_file(copy, code)) {
      log_write("removed stale %s.copy", manifest.files[i].path.c_str());
    } else {
      log_write("cannot remove stale %s.copy: %s", manifest.files[i].path.c_str(),
                error_text(code).c_str());
    }
  }
}

bool UpdateEngine::delete_or_ask(const std::string& path, bool folder, std::string& error) {
  const std::wstring target = layout.game_file(path);
  std::uint32_t code = 0;
  while (!(folder ? remove_empty_folder(target, code) : delete_file(target, code))) {
    const std::string reason = error_text(code);
    log_write("remove %s failed: %s", path.c_str(), reason.c_str());
    const std::wstring question = L"Could not delete the old file\n" + from_utf8(path) + L"\n(" +
                                  from_utf8(reason) +
                                  L")\n\nClose the game and any program that uses this "
                                  L"file, then press Retry.";
    if (ui.ask(question, Buttons::retry_cancel, Icon::warning) != Answer::retry) {
      error = "could not delete ";
      error.append(path).append(": ").append(reason);
      return false;
    }
  }
  return true;
}

// Deletes what find_in_the_way found, in its order, asking to retry a
// deletion that fails.
bool UpdateEngine::clear_in_the_way(const InTheWay& in_the_way, std::string& error) {
  for (const InTheWay::Entry& entry : in_the_way.entries) {
    if (!delete_or_ask(entry.path, entry.folder, error)) return false;
    log_write("removed %s (in the way of the new release)", entry.path.c_str());
    if (!entry.folder) hash_cache.erase(entry.path);
  }
  return true;
}

StageOutcome UpdateEngine::install_update(const Manifest& manifest,
                                          const std::vector<std::size_t>& needed,
                                          std::string& error, const InTheWay& in_the_way) {
  ui.phase = ProgressPhase::Installing;
  ui.total = needed.size();
  ui.done = 0;
  ui.set_status(L"Installing the update...", L"");

  // On disk before the first game file changes: a crash from here on leaves
  // "complete"=0, so the next run checks the files again.
  state.set("complete", "0");
  state.set("updating.serial", std::to_string(manifest.serial));
  if (!state.save()) {
    // Without the mark a crash part way would leave an older release
    // recorded as complete over half-replaced files.
    log_write("cannot save state.txt before installing");
    error = "the install folder cannot be written (state.txt could not be saved)";
    return StageOutcome::failed;
  }
  if (!clear_in_the_way(in_the_way, error)) return StageOutcome::failed;
  remove_stale_copies(manifest, needed);

  std::map<std::string, std::vector<std::size_t>> by_digest;
  for (std::size_t i : needed) by_digest[manifest.files[i].sha256.str()].push_back(i);

  for (const auto& [digest, indices] : by_digest) {
    const std::wstring blob = layout.blob_path(digest);
    for (std::size_t k = 0; k < indices.size(); ++k) {
      const ManifestFile& file = manifest.files[indices[k]];
      const std::wstring target = layout.game_file(file.path);
      const bool last = k + 1 == indices.size();
      for (;;) {
        std::uint32_t code = 0;
        bool ok = create_directories(parent_path(target));
        if (!ok) code = last_os_error();
        if (ok && last) {
          // The last user of a blob takes the blob itself: one rename. A
          // link or a second name in its place is never installed.
          ok = prepare_installed_file(blob, code) && move_file(blob, target, code);
        } else if (ok) {
          // Earlier users get a copy that appears under the target's name
          // in one rename, so the target is never half-written.
          const std::wstring copy = target + L".copy";
          ok = copy_file(blob, copy, code);
          if (ok) ok = prepare_installed_file(copy, code) && move_file(copy, target, code);
          if (!ok) discard_copy(copy);
        }
        if (ok) {
          std::uint64_t size = 0;
          std::uint64_t write_time = 0;
          if (file_info(target, size, write_time)) {
            hash_cache.put(file.path, file.sha256.str(), size, write_time);
          }
          ui.done += 1;
          break;
        }
        const std::string reason = replace_failure_text(code);
        log_write("replace %s failed: %s", file.path.c_str(), reason.c_str());
        const std::wstring question = L"Could not replace the file\n" + from_utf8(file.path) +
                                      L"\n(" + from_utf8(reason) +
                                      L")\n\nClose the game and any program that uses this "
                                      L"file, then press Retry.";
        if (ui.ask(question, Buttons::retry_cancel, Icon::warning) != Answer::retry) {
          error = "could not replace " + file.path + ": " + reason;
          return is_disk_full(code) ? StageOutcome::disk_full : StageOutcome::failed;
        }
      }
    }
  }

  hash_cache.save_or_log();
  return StageOutcome::done;
}

bool UpdateEngine::check_listed_files(const Manifest& manifest, std::string& error) {
  for (const ManifestFile& file : manifest.files) {
    const std::wstring target = layout.game_file(file.path);
    std::uint64_t size = 0;
    std::uint64_t write_time = 0;
    std::string digest;
    if (file_info(target, size, write_time) && size == file.size &&
        !hash_cache.lookup(file.path, size, write_time, digest)) {
      digest = hash_file(target, [](std::uint64_t) { return true; });
      if (!digest.empty()) hash_cache.put(file.path, digest, size, write_time);
    }
    if (digest != file.sha256) {
      log_write("after the install %s is missing or differs from the release", file.path.c_str());
      error = "could not install " + file.path + ": it is missing or differs after the install";
      return false;
    }
  }
  return true;
}

}  // namespace zrk
