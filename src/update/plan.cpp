#include <string>
#include <vector>

#include "support/fs.h"
#include "support/log.h"
#include "support/sha256.h"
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
    if (!repair && hash_cache.lookup(file.path, size, write_time, cached)) {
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

  for (std::size_t i : to_hash) {
    const ManifestFile& file = files[i];
    const std::wstring full = layout.game_file(file.path);
    std::uint64_t size = 0;
    std::uint64_t write_time = 0;
    const bool have_info = file_info(full, size, write_time);
    std::string error;
    std::string digest = hash_file(
        full,
        [this](std::uint64_t block) {
          const std::uint64_t counted = ui.done += block;
          if (test_on_checked) test_on_checked(counted);
          return !stop_requested();
        },
        &error);
    if (stop_requested()) {
      hash_cache.save();
      return false;
    }
    if (!digest.empty()) {
      if (have_info) hash_cache.put(file.path, digest, size, write_time);
      if (digest != file.sha256) needed.push_back(i);
    } else {
      log_write("cannot read %s: %s", file.path.c_str(), error.c_str());
      needed.push_back(i);
    }
  }
  hash_cache.save();
  ui.phase = ProgressPhase::None;
  return true;
}

}  // namespace zrk
