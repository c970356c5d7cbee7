// The key/value pairs of state.txt: which release is installed, on which
// channel, which serials each channel accepted and whether the last install
// finished. Used by the update worker thread only; no locking.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace zrk {

class StateStore {
 public:
  // Remembers path, empties the store and reads the file (one "key=value" per
  // line, at most 1 MiB). Never fails: a missing or unreadable file leaves
  // the store empty; malformed lines are skipped. Of a file over 1 MiB only
  // the launcher's own keys are read (and that is logged), so the accepted
  // serials survive whatever else was written into it.
  void load(const std::wstring& path);

  // The stored value, or fallback when key is absent.
  std::string get(const std::string& key, const std::string& fallback) const;
  bool has(const std::string& key) const;
  // Inserts or replaces, in memory only.
  void set(const std::string& key, const std::string& value);

  // Rewrites the whole file atomically (keys in bytewise order, "\n" line
  // ends). True when the file was replaced. Always writes.
  [[nodiscard]] bool save() const;

  const std::map<std::string, std::string>& entries() const { return entries_; }
  const std::wstring& path() const { return path_; }

 private:
  void load_own_keys();

  std::wstring path_;
  std::map<std::string, std::string> entries_;
};

}  // namespace zrk
