// Entries that stand where a new release needs the other kind: a file where
// the release needs a folder, a folder where it needs a file. Found before the
// install changes anything, removed by the install before it writes.
#pragma once

#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "update/hash_cache.h"
#include "update/install_layout.h"

namespace zrk {

struct InTheWay {
  struct Entry {
    std::string path;  // manifest form, '/' separated
    bool folder = false;
  };
  // In the order they are to be deleted: a folder after everything in it.
  std::vector<Entry> entries;
};

// Fills `out` with what must go before the `needed` files of `next` can be
// written. A file where a folder must go may go when `installed` (the
// release recorded as installed; null when none is usable) lists it; that
// `next` lists it for removal is not enough. A folder where a file must go may go when it holds
// only empty folders, files of `installed` with their recorded content (the
// hash cache answers for unchanged ones, others are hashed) and stale
// ".copy" files of such paths. False with an error naming the path, and
// `out` not to be used, when something in the way may not be removed.
[[nodiscard]] bool find_in_the_way(const InstallLayout& layout, const Manifest& next,
                                   const std::vector<std::size_t>& needed,
                                   const Manifest* installed, HashCache& hash_cache, InTheWay& out,
                                   std::string& error);

}  // namespace zrk
