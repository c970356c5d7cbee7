// Which installed files seed a delta download besides the file at the
// target's own path: the files of the release recorded as installed, whose
// chunks are known from their index (kept in the state folder or fetched by
// its digest) without reading them, so a renamed, moved or split file costs
// about its index instead of the whole download.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "update/install_layout.h"

namespace zrk {

// A file of the recorded release that names a chunk index.
struct InstalledSeed {
  std::string path;  // manifest path, '/' separators
  std::uint64_t size = 0;
  std::string sha256;
  ChunkIndexRef chunks;
  // The new release drops the path or puts other content there: content on
  // its way out, the likeliest to have moved.
  bool leaving = false;
};

// The files of `recorded` that name a chunk index, in document order. Pure.
std::vector<InstalledSeed> installed_seeds(const Manifest& recorded, const Manifest& next);

// installed_seeds of the release recorded as installed (none when there is
// no usable record). Blocking file I/O; worker thread.
std::vector<InstalledSeed> load_installed_seeds(const InstallLayout& layout,
                                                const std::wstring& own_name, const Manifest& next);

// At most max_count seeds (positions in `seeds`) for a target of target_size
// bytes at target_path, best first, of at most budget bytes together, each
// one that `usable` accepts. Never the target's own path (the caller tries
// that file first, whatever its content). Best: leaving files of the
// target's file name, then other leaving files, then staying files of the
// target's file name (copies); within each, the size nearest the target's
// first. Any other file is unlikely to share much and would cost its index
// for nothing. Pure but for `usable`.
std::vector<std::size_t> choose_seeds(const std::string& target_path, std::uint64_t target_size,
                                      const std::vector<InstalledSeed>& seeds, std::uint64_t budget,
                                      std::size_t max_count,
                                      const std::function<bool(const InstalledSeed&)>& usable);

}  // namespace zrk
