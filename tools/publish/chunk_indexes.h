// The chunk indexes of a release's large files: made by release (every file
// of at least --chunk-min bytes), published as content blobs beside the files'
// own, and checked by verify against the blobs they describe.
// Blocking I/O on the calling thread (release's indexing uses a few threads
// of its own and joins them before it returns).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "build_scan.h"
#include "manifest/manifest.h"

namespace zrk::publish {

inline constexpr std::uint64_t kDefaultChunkMin = 4ull << 20;

struct ChunkIndexBlob {
  std::string sha256;
  std::string bytes;
};

struct ReleaseChunkIndexes {
  std::vector<ChunkIndexRef> refs;  // one per build file; size 0 when it has none
  std::vector<ChunkIndexBlob> blobs;
};

// Indexes every build file of at least chunk_min bytes (none when chunk_min is
// 0), with the chunk lengths chunk_params_for gives its size. Fails when a file
// cannot be read or no longer has the size it was hashed with.
[[nodiscard]] bool make_chunk_indexes(const std::vector<BuildFile>& files, std::uint64_t chunk_min,
                                      ReleaseChunkIndexes& out, std::string& error);

// The index blobs SITE/files/ lacks (or holds with the wrong size), and their bytes.
std::size_t missing_index_blobs(const std::string& site, const ReleaseChunkIndexes& indexes,
                                std::uint64_t& bytes);

// Writes the index blobs SITE/files/ lacks, each through a temporary name.
[[nodiscard]] bool publish_chunk_indexes(const std::string& site,
                                         const ReleaseChunkIndexes& indexes, std::string& error);

// Checks the chunk index of every files entry that names one: the blob's size
// and SHA-256, that it parses, that it describes a file of the entry's size,
// and that each chunk's digest matches the file's blob. Returns one line per
// problem found.
std::vector<std::string> verify_chunk_indexes(const std::string& site, const Manifest& m);

}  // namespace zrk::publish
