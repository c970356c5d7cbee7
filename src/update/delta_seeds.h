// The seed files of one delta download and their chunks, as the plan needs
// them: seed number n is files[n] (its manifest path paths[n], for the log),
// of sizes[n] bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "update/delta_plan.h"

namespace zrk {

struct DeltaSeeds {
  std::vector<std::wstring> files;
  std::vector<std::string> paths;
  std::vector<std::uint64_t> sizes;
  // The chunks of every seed, in the order the seeds were added.
  std::vector<SeedMap::Entry> entries;

  std::uint32_t add(const std::wstring& file, const std::string& path, std::uint64_t size) {
    files.push_back(file);
    paths.push_back(path);
    sizes.push_back(size);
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
