// The blobs a download stage fetches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "manifest/manifest.h"

namespace zrk {

// One distinct blob to stage: its digest (64 lowercase hex digits) and size;
// with a chunk index, the manifest path whose installed file may seed a delta
// download.
struct BlobJob {
  std::string sha256;
  std::uint64_t size = 0;
  ChunkIndexRef chunks;
  std::string path;  // set with chunks only
  // Set by the planner (UpdateEngine::count_progress) when a delta will be
  // tried: the progress total then holds only the index until the delta
  // knows what it fetches.
  bool delta = false;
};

// One job per distinct digest among the needed files, in ascending order of
// the digest text; of files sharing a digest the last one's size counts, and
// the last one naming a chunk index gives chunks and path.
// download_bytes receives the sum of the job sizes. Pure.
std::vector<BlobJob> build_download_list(const Manifest& manifest,
                                         const std::vector<std::size_t>& needed,
                                         std::uint64_t& download_bytes);

// The bytes the install writes beside the blobs: of the needed files sharing
// a digest, the last takes the blob by a rename and every other one gets a
// copy. Pure.
std::uint64_t install_copy_bytes(const Manifest& manifest, const std::vector<std::size_t>& needed);

}  // namespace zrk
