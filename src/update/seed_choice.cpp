#include "update/seed_choice.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "support/fs.h"
#include "support/log.h"
#include "update/hash_cache.h"
#include "update/installed_manifest.h"

namespace zrk {

namespace {

std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::vector<InstalledSeed> installed_seeds(const Manifest& recorded, const Manifest& next) {
  // By path identity, as the hash cache keys them.
  std::unordered_map<std::wstring, std::string_view> next_digest;
  for (const ManifestFile& file : next.files) {
    next_digest[HashCache::key_of(file.path)] = file.sha256.view();
  }
  std::vector<InstalledSeed> out;
  for (const ManifestFile& file : recorded.files) {
    if (!file.chunks.present() || file.size == 0) continue;
    const auto it = next_digest.find(HashCache::key_of(file.path));
    const bool leaving = it == next_digest.end() || it->second != file.sha256.view();
    out.push_back({file.path, file.size, file.sha256.str(), file.chunks, leaving});
  }
  return out;
}

std::vector<InstalledSeed> load_installed_seeds(const InstallLayout& layout,
                                                const std::wstring& own_name,
                                                const Manifest& next) {
  Manifest recorded;
  std::string error;
  if (load_installed_manifest(layout, own_name, recorded, error) != InstalledManifest::usable) {
    return {};
  }
  return installed_seeds(recorded, next);
}

std::vector<std::size_t> choose_seeds(const std::string& target_path, std::uint64_t target_size,
                                      const std::vector<InstalledSeed>& seeds, std::uint64_t budget,
                                      std::size_t max_count,
                                      const std::function<bool(const InstalledSeed&)>& usable) {
  const std::wstring own_key = HashCache::key_of(target_path);
  const std::string_view own_name = file_name(target_path);
  struct Ranked {
    unsigned tier = 0;
    std::uint64_t distance = 0;
    std::size_t at = 0;
  };
  std::vector<Ranked> ranked;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const InstalledSeed& seed = seeds[i];
    const bool same_name = file_name(seed.path) == own_name;
    const std::uint64_t gap = distance(seed.size, target_size);
    // Content that moved comes from files that leave; a staying file counts
    // only under the target's name (a copy). Most new files of a release
    // have a staying file of about their size, which shares nothing.
    if (!seed.leaving && !same_name) continue;
    const unsigned tier = seed.leaving ? (same_name ? 0 : 1) : 2;
    ranked.push_back({tier, gap, i});
  }
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.tier != b.tier) return a.tier < b.tier;
    if (a.distance != b.distance) return a.distance < b.distance;
    return a.at < b.at;
  });
  std::vector<std::size_t> chosen;
  std::uint64_t left = budget;
  for (const Ranked& r : ranked) {
    if (chosen.size() >= max_count) break;
    const InstalledSeed& seed = seeds[r.at];
    if (seed.size > left || HashCache::key_of(seed.path) == own_key || !usable(seed)) continue;
    left -= seed.size;
    chosen.push_back(r.at);
  }
  return chosen;
}

}  // namespace zrk
