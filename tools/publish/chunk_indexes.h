// The chunk indexes of a release's large files: made by release (every file
// of at least --chunk-min bytes), published as content blobs beside the files'
// own, and checked by verify against the blobs they describe.
// Blocking I/O on the calling thread (release's indexing uses a few threads
// of its own and joins them before it returns).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "build_scan.h"
#include "files.h"
#include "manifest/manifest.h"
#include "support/unique_fd_posix.h"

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

// The files a release indexes, each held open through a duplicate of the very
// descriptor it was hashed and copied from: the index describes that file,
// whatever its path leads to by the time it is cut.
class IndexSources {
 public:
  explicit IndexSources(std::uint64_t chunk_min) : chunk_min_(chunk_min) {}
  // Keeps `fd` of a hashed file when it has at least chunk_min bytes (none
  // when chunk_min is 0). False when no descriptor is left for it.
  [[nodiscard]] bool keep(const BuildFile& file, int fd, std::string& error);
  // The kept descriptor of the file, or -1.
  int fd_of(const std::string& path) const;

 private:
  std::uint64_t chunk_min_;
  std::map<std::string, std::unique_ptr<UniqueFd>> fds_;
};

// Indexes every build file that `sources` holds, read from its descriptor at
// fixed offsets, with the chunk lengths chunk_params_for gives its size. Fails
// when a file cannot be read or no longer has the size it was hashed with.
[[nodiscard]] bool make_chunk_indexes(const std::vector<BuildFile>& files,
                                      const IndexSources& sources, ReleaseChunkIndexes& out,
                                      std::string& error);

// Checks each index the release made against its file's blob before it is
// signed: `blob_file(sha256)` is where that blob is now (its staged copy or
// the site's), empty when nowhere (a dry run copies nothing). One line per
// problem, in verify's words.
using BlobFileOf = std::function<std::string(const std::string& sha256)>;
std::vector<std::string> check_made_indexes(const Manifest& m, const ReleaseChunkIndexes& indexes,
                                            const BlobFileOf& blob_file);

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
