#include "update/download_list.h"

#include <map>

namespace zrk {

std::vector<BlobJob> build_download_list(const Manifest& manifest,
                                         const std::vector<std::size_t>& needed,
                                         std::uint64_t& download_bytes) {
  std::map<std::string, std::uint64_t> sizes;
  for (std::size_t index : needed) {
    const ManifestFile& file = manifest.files[index];
    sizes[file.sha256.str()] = file.size;
  }
  std::vector<BlobJob> jobs;
  jobs.reserve(sizes.size());
  download_bytes = 0;
  for (const auto& [digest, size] : sizes) {
    jobs.push_back(BlobJob{digest, size});
    download_bytes += size;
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
