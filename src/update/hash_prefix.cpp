#include "update/hash_prefix.h"

#include <algorithm>
#include <vector>

namespace zrk {

namespace {
constexpr std::size_t kRehashBlock = 4194304;
}

bool hash_prefix(FileHandle& file, std::uint64_t length, PipelinedSha256& hasher) {
  if (!file.seek(0)) return false;
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kRehashBlock)));
  std::uint64_t left = length;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kRehashBlock));
    std::size_t got = 0;
    if (!file.read(buffer.data(), want, got) || got != want) return false;
    if (!hasher.update(buffer.data(), got)) return false;
    left -= got;
  }
  return true;
}

}  // namespace zrk
