// The seed files of one delta download and their chunks, as the plan needs
// them: seed number n is files[n] (its manifest path paths[n], for the log),
// of sizes[n] bytes, its fine chunks fine[n] (end to end from its start)
// until the target's index is complete and the plan made.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "update/delta_plan.h"

namespace zrk {

struct DeltaSeeds {
  std::vector<std::wstring> files;
  std::vector<std::string> paths;
  std::vector<std::uint64_t> sizes;
  std::vector<std::vector<ChunkEntry>> fine;

  std::uint32_t add(const std::wstring& file, const std::string& path, std::uint64_t size,
                    std::vector<ChunkEntry> chunks) {
    files.push_back(file);
    paths.push_back(path);
    sizes.push_back(size);
    fine.push_back(std::move(chunks));
    return static_cast<std::uint32_t>(files.size() - 1);
  }
  // The manifest paths for the log, "a, b".
  std::string names() const {
    std::string out;
    for (const std::string& path : paths) {
      if (!out.empty()) out += ", ";
      out += path;
    }
    return out;
  }
  std::uint64_t total_size() const {
    std::uint64_t total = 0;
    for (const std::uint64_t size : sizes) total += size;
    return total;
  }
};

}  // namespace zrk
