// The digest of what a partial download holds so far, rebuilt from disk.
#pragma once

#include <cstdint>

#include "support/file_handle.h"
#include "support/pipelined_sha256.h"

namespace zrk {

// Feeds the first `length` bytes of the open file to `hasher`; false on any
// failure, a short read included. Blocking I/O.
[[nodiscard]] bool hash_prefix(FileHandle& file, std::uint64_t length, PipelinedSha256& hasher);

}  // namespace zrk
