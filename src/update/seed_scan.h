// The chunks of an installed file that may seed a delta download: cut with a
// chunk index's lengths and hashed, as cut_and_hash_file does, but with the
// chunk digests spread over a few threads. Without SHA instructions SHA-256
// runs at a fraction of the disk's speed, and the scan is then most of what a
// player waits for before the first fetched byte.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "manifest/chunker.h"

namespace zrk {

// The records cut_and_hash_file gives for the file at path (the same cuts and
// digests), hashed on up to `threads` threads. error is one English line,
// "cancelled" when stop returned true. Blocking I/O; any thread.
[[nodiscard]] bool scan_seed(const std::wstring& path, const ChunkParams& params,
                             std::size_t digest_size, unsigned threads,
                             std::vector<ChunkRecord>& out, std::string& error,
                             const std::function<bool()>& stop);

// A quick look before the scan: `windows` stretches of window_size bytes
// spread evenly over the file of file_size bytes at path, each cut and hashed
// on its own (the cuts line up with the whole file's after the first few
// chunks of a window). Appends their records (offsets within their window)
// to out. error is one English line. Blocking I/O; any thread.
[[nodiscard]] bool sample_seed(const std::wstring& path, const ChunkParams& params,
                               std::size_t digest_size, std::uint64_t file_size, unsigned windows,
                               std::size_t window_size, std::vector<ChunkRecord>& out,
                               std::string& error);

}  // namespace zrk
