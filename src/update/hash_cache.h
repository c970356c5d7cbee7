// The size, last-write time and digest of every game file whose digest the
// launcher computed or wrote (hashcache.txt), so that an unchanged file is
// not read again. Used by the update worker thread only; no locking.
//
// Entries are keyed by the upper-cased manifest path (UTF-8 "/" form), so
// paths differing only in letter case share one entry.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace zrk {

struct HashCacheEntry {
  std::string sha256;            // 64 lowercase hex digits
  std::uint64_t size = 0;        // file size when the digest was valid
  std::uint64_t write_time = 0;  // last-write time, 100-ns units since 1601
  std::string path;              // manifest path as written, "/" separators
};

class HashCache {
 public:
  // Remembers path and adds the entries of the file (at most 64 MiB; bad
  // lines skipped). Never fails; does not set changed.
  void load(const std::wstring& path);

  // True, with sha256 set, when an entry exists for path's key whose size and
  // write time both equal the given ones; false leaves sha256 untouched.
  [[nodiscard]] bool lookup(const std::string& path, std::uint64_t size, std::uint64_t write_time,
                            std::string& sha256) const;
  // Creates or overwrites the entry for path's key; sets changed.
  void put(const std::string& path, const std::string& sha256, std::uint64_t size,
           std::uint64_t write_time);
  // Removes the entry for path's key; sets changed only when one was removed.
  void erase(const std::string& path);

  // True without writing when nothing changed; otherwise rewrites the file
  // atomically, clears changed on success and returns the write's result.
  [[nodiscard]] bool save();
  // save for the run's own callers: a failure is logged, never an error, as
  // the cache only saves work (the next start hashes those files again).
  void save_or_log();

  bool changed() const { return changed_; }
  std::size_t size() const { return entries_.size(); }
  const std::wstring& path() const { return path_; }

  // The key under which path is stored.
  static std::wstring key_of(const std::string& path);

 private:
  std::wstring path_;
  std::unordered_map<std::wstring, HashCacheEntry> entries_;
  bool changed_ = false;
};

}  // namespace zrk
