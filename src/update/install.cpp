#include <map>
#include <string>
#include <vector>

#include "support/fs.h"
#include "support/log.h"
#include "support/text.h"
#include "update/install_mode.h"
#include "update/update_engine.h"

namespace zrk {

namespace {
constexpr std::uint32_t kRetryCancelWarning = kMbRetryCancel | kMbIconWarning;
}

bool UpdateEngine::install_update(const Manifest& manifest, const std::vector<std::size_t>& needed,
                                  std::string& error) {
  ui.phase = ProgressPhase::Installing;
  ui.total = needed.size() + manifest.remove.size();
  ui.done = 0;
  ui.set_status(L"Installing the update...", L"");

  // On disk before the first game file changes: a crash from here on leaves
  // "complete"=0, so the next run checks the files again.
  state.set("complete", "0");
  state.set("updating.serial", std::to_string(manifest.serial));
  state.save();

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
          // The last user of a blob takes the blob itself: one rename.
          prepare_installed_file(blob);
          ok = move_file(blob, target, code);
        } else if (ok) {
          // Earlier users get a copy that appears under the target's name
          // in one rename, so the target is never half-written.
          const std::wstring copy = target + L".copy";
          ok = copy_file(blob, copy, code);
          if (ok) {
            prepare_installed_file(copy);
            ok = move_file(copy, target, code);
          }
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
        const std::string reason = error_text(code);
        log_write("replace %s failed: %s", file.path.c_str(), reason.c_str());
        const std::wstring question = L"Could not replace the file\n" + from_utf8(file.path) +
                                      L"\n(" + from_utf8(reason) +
                                      L")\n\nClose the game and any program that uses this "
                                      L"file, then press Retry.";
        if (ui.ask(question, kRetryCancelWarning) != kIdRetry) {
          error = "could not replace " + file.path + ": " + reason;
          return false;
        }
      }
    }
  }

  for (const ManifestFile& removal : manifest.remove) {
    const std::wstring target = layout.game_file(removal.path);
    if (is_file(target)) {
      std::uint32_t code = 0;
      while (!delete_file(target, code)) {
        const std::string reason = error_text(code);
        log_write("remove %s failed: %s", removal.path.c_str(), reason.c_str());
        const std::wstring question = L"Could not delete the old file\n" + from_utf8(removal.path) +
                                      L"\n(" + from_utf8(reason) +
                                      L")\n\nClose the game and any program that uses this "
                                      L"file, then press Retry.";
        if (ui.ask(question, kRetryCancelWarning) != kIdRetry) {
          error = "could not delete " + removal.path + ": " + reason;
          return false;
        }
      }
      log_write("removed %s", removal.path.c_str());
    }
    hash_cache.erase(removal.path);
    ui.done += 1;
  }

  hash_cache.save();
  return true;
}

}  // namespace zrk
