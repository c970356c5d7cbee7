// The hash pass of the installed-file check: the files that the hash cache
// does not vouch for are hashed on a pool of threads, while what the check
// reports stays what one thread hashing them in list order reports: the same
// needed indices in the same order, the same "cannot read" log lines in the
// same order, the same hash cache entries and the same progress counts.
//
// Called by the update worker thread, which alone touches the hash cache: the
// threads only hash, and the results are applied in list order afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "support/sha256.h"
#include "update/hash_cache.h"

namespace zrk {

// The hashing threads for a hash list of `files` entries: one per processor
// the process may use, at most 16, never more than there are files.
unsigned check_thread_count(std::size_t files);

struct HashPassInput {
  const std::vector<ManifestFile>& files;   // the manifest's files
  const std::vector<std::size_t>& to_hash;  // indices into files, in list order
  const std::wstring& install_dir;
  unsigned threads = 1;  // 1: everything on the calling thread
};

// Hashes every file of the list. progress is called on a hashing thread after
// each block with that block's size; it returns false to stop, and every
// thread then stops within the block it is reading. stop is asked after each
// file: once it holds, no further file is started and the results of the
// files still being hashed are dropped.
//
// Each file whose digest was produced before the stop gets its cache entry
// (the size and write time queried just before it was read, when that query
// succeeded), and with a digest other than the manifest's its index is
// appended to needed. A file that could not be read is logged and appended.
// Cache entries are written also when stopped; the needed list is then not
// to be used. Returns false when stopped. Does not save the cache.
[[nodiscard]] bool hash_pass(const HashPassInput& input, HashCache& cache,
                             const HashProgress& progress, const std::function<bool()>& stop,
                             std::vector<std::size_t>& needed);

}  // namespace zrk
