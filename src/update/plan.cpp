#include <string>
#include <vector>

#include "support/fs.h"
#include "support/log.h"
#include "support/sha256.h"
#include "update/parallel_check.h"
#include "update/update_engine.h"

namespace zrk {

bool UpdateEngine::plan(const Manifest& manifest, std::vector<std::size_t>& needed) {
  const std::vector<ManifestFile>& files = manifest.files;
  if (files.empty()) return true;

  // Attribute pass: one attribute query per file; the cache turns an
  // unchanged size and write time into a digest without reading content.
  std::vector<std::size_t> to_hash;
  std::uint64_t hash_bytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ManifestFile& file = files[i];
    std::uint64_t size = 0;
    std::uint64_t write_time = 0;
    if (!file_info(layout.game_file(file.path), size, write_time)) {
      needed.push_back(i);
      continue;
    }
    if (size != file.size) {
      needed.push_back(i);
      continue;
    }
    std::string cached;
    if (!settings.repair && hash_cache.lookup(file.path, size, write_time, cached)) {
      if (cached != file.sha256) needed.push_back(i);
      continue;
    }
    to_hash.push_back(i);
    hash_bytes += file.size;
  }
  if (to_hash.empty()) return true;

  log_write("checking %u installed files (%llu bytes)", static_cast<unsigned>(to_hash.size()),
            static_cast<unsigned long long>(hash_bytes));
  ui.total = hash_bytes;
  ui.done = 0;
  ui.phase = ProgressPhase::Checking;
  ui.set_status(L"Checking installed files...", L"");

  const unsigned threads = settings.test_check_threads != 0 ? settings.test_check_threads
                                                            : check_thread_count(to_hash.size());
  const bool finished = hash_pass(
      HashPassInput{files, to_hash, layout.install_dir, threads}, hash_cache,
      [this](std::uint64_t block) {
        ui.done += block;
        if (settings.test_on_check_block) settings.test_on_check_block(block);
        return !stop_requested();
      },
      [this] { return stop_requested(); }, needed);
  if (!finished) {
    hash_cache.save_or_log();
    return false;
  }
  hash_cache.save_or_log();
  ui.phase = ProgressPhase::None;
  return true;
}

}  // namespace zrk
