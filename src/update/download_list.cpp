#include "update/download_list.h"

#include <map>
#include <utility>

namespace zrk {

std::vector<BlobJob> build_download_list(const Manifest& manifest,
                                         const std::vector<std::size_t>& needed,
                                         std::uint64_t& download_bytes) {
  std::map<std::string, BlobJob> by_digest;
  for (std::size_t index : needed) {
    const ManifestFile& file = manifest.files[index];
    BlobJob& job = by_digest[file.sha256.str()];
    job.size = file.size;
    if (file.chunks.present()) {
      job.chunks = file.chunks;
      job.path = file.path;
    }
  }
  std::vector<BlobJob> jobs;
  jobs.reserve(by_digest.size());
  download_bytes = 0;
  for (auto& [digest, job] : by_digest) {
    job.sha256 = digest;
    download_bytes += job.size;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

std::uint64_t install_copy_bytes(const Manifest& manifest, const std::vector<std::size_t>& needed) {
  // Per digest: every size counted, the last user's taken back off.
  std::map<std::string, std::uint64_t> last_size;
  std::uint64_t total = 0;
  for (std::size_t index : needed) {
    const ManifestFile& file = manifest.files[index];
    total += file.size;
    last_size[file.sha256.str()] = file.size;
  }
  for (const auto& entry : last_size) total -= entry.second;
  return total;
}

}  // namespace zrk
