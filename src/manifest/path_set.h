// The set of path identities of a manifest's files, for the duplicate check
// and the lookups of remove entries and the start program. Internal to the
// manifest reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/byte_scan.h"
#include "manifest/manifest.h"
#include "support/text.h"

namespace zrk {

namespace path_identity {

// The 1 to 7 bytes at p as one word, first byte lowest, from loads that
// may overlap: a copy of a variable length would go through memory and
// stall the load after it.
inline std::uint64_t load_tail(const char* p, std::size_t n) {
  if (n >= 4) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return low | (static_cast<std::uint64_t>(high) << (8 * (n - 4)));
  }
  auto byte = [p](std::size_t at) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(p[at]));
  };
  return byte(0) | (byte(n / 2) << (8 * (n / 2))) | (byte(n - 1) << (8 * (n - 1)));
}

// A hash that agrees with equal_ascii_ci: every byte is hashed with its 0x20
// bit set, which maps both cases of a letter together (and a few pairs of
// other bytes, which only costs an extra comparison). Eight bytes per step.
inline std::uint64_t hash_ascii_ci(std::string_view text) {
  constexpr std::uint64_t kFold = 0x2020202020202020ull;
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t hash = text.size() * kMul;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    hash = (hash ^ (word | kFold)) * kMul;
    hash ^= hash >> 29;
  }
  if (i < text.size()) hash = (hash ^ (load_tail(text.data() + i, text.size() - i) | kFold)) * kMul;
  hash ^= hash >> 32;
  return hash;
}

}  // namespace path_identity

// The path identities of the manifest's files. Equal identity means equal
// upper-cased local_path. An ASCII path is its own key under ASCII case
// folding (the full upper-case mapping changes only a-z there) and is
// compared in place; any other path has as key the UTF-8 form of its
// upper-cased wide text, whose ASCII letters are upper case already, so one
// comparison serves both kinds. The table holds only indexes into the files
// (a key is rebuilt only when a 32-bit hash tag matches), so a manifest of
// many thousand files costs 8 bytes a slot and no copy of any path.
class PathSet {
 public:
  // Holds up to `expected` of files' paths; the table is sized once so that
  // a third of it stays empty, which keeps probes short and always ends them.
  PathSet(const std::vector<ManifestFile>& files, std::size_t expected) : files_(files) {
    std::size_t capacity = 16;
    while (capacity < expected + expected / 2 + 1) capacity *= 2;
    slots_.assign(capacity, Slot());
  }

  // The hash of a path's identity, for insert and contains. Taken in the
  // entries' own checks, which run on several threads for a long list.
  static std::uint64_t hash_of(std::string_view path) {
    std::string stored;
    return path_identity::hash_ascii_ci(key_of(path, stored));
  }

  // Adds files[index], whose hash_of is hash; false when an equal identity
  // is already in the set. At most `expected` paths are added.
  bool insert(std::size_t index, std::uint64_t hash) {
    // The entry itself is read only when a tag matches: in a large manifest
    // this walk then stays within the hashes and the table.
    const std::size_t slot = find_slot(
        hash, [&](const std::string& other) { return same_identity(other, files_[index].path); });
    if (slots_[slot].index != 0) return false;
    slots_[slot].tag = static_cast<std::uint32_t>(hash >> 32);
    slots_[slot].index = static_cast<std::uint32_t>(index + 1);
    return true;
  }

  bool contains(std::string_view path) const { return find(path) != nullptr; }

  // The file of the set with path's identity; null when there is none.
  const ManifestFile* find(std::string_view path) const {
    const std::size_t slot = find_slot(
        hash_of(path), [&](const std::string& other) { return same_identity(other, path); });
    return slots_[slot].index != 0 ? &files_[slots_[slot].index - 1] : nullptr;
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;    // high half of the key's hash
    std::uint32_t index = 0;  // 1 + position in files_; 0 for an empty slot
  };

  // The key of path: the path itself, or its wide key built in stored.
  static std::string_view key_of(std::string_view path, std::string& stored) {
    if (byte_scan::is_ascii(path)) return path;
    stored = to_utf8(to_upper(from_utf8(std::string(path))));
    return stored;
  }

  static bool same_identity(std::string_view a, std::string_view b) {
    std::string a_stored;
    std::string b_stored;
    return equal_ascii_ci(key_of(a, a_stored), key_of(b, b_stored));
  }

  // The slot holding the identity whose hash is hash, or the empty slot
  // where it would go. same(path of a stored entry) compares identities and
  // is called only when a tag matches.
  template <typename Same>
  std::size_t find_slot(std::uint64_t hash, const Same& same) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.index == 0) return i;
      if (slot.tag == tag && same(files_[slot.index - 1].path)) return i;
    }
  }

  const std::vector<ManifestFile>& files_;
  std::vector<Slot> slots_;  // power-of-two size
};

}  // namespace zrk
