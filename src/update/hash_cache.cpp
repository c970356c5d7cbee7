#include "update/hash_cache.h"

#include <cstdio>
#include <cstdlib>

#include "support/fs.h"
#include "support/log.h"
#include "support/text.h"
#include "update/text_lines.h"

namespace zrk {

namespace {

constexpr std::uint64_t kMaxCacheBytes = 67108864;

bool is_lower_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Reads the leading decimal digits like strtoull does; no further checks.
std::uint64_t read_u64(std::string_view field) {
  std::string text(field);
  return std::strtoull(text.c_str(), nullptr, 10);
}

}  // namespace

std::wstring HashCache::key_of(const std::string& path) { return to_upper(from_utf8(path)); }

void HashCache::load(const std::wstring& path) {
  path_ = path;
  std::string content;
  if (!read_file(path, content, kMaxCacheBytes)) return;
  for_each_line(content, [this](std::string_view line) {
    if (line.empty()) return;
    if (line.find(' ') != 64 || line.size() < 66) return;
    std::size_t s2 = line.find(' ', 65);
    if (s2 == std::string_view::npos || s2 + 1 >= line.size()) return;
    std::size_t s3 = line.find(' ', s2 + 1);
    if (s3 == std::string_view::npos || s3 + 1 >= line.size()) return;
    if (!is_lower_hex(line.substr(0, 64))) return;
    HashCacheEntry entry;
    entry.sha256 = std::string(line.substr(0, 64));
    entry.size = read_u64(line.substr(65, s2 - 65));
    entry.write_time = read_u64(line.substr(s2 + 1, s3 - s2 - 1));
    entry.path = std::string(line.substr(s3 + 1));
    std::wstring key = key_of(entry.path);
    entries_[key] = std::move(entry);
  });
}

bool HashCache::lookup(const std::string& path, std::uint64_t size, std::uint64_t write_time,
                       std::string& sha256) const {
  auto it = entries_.find(key_of(path));
  if (it == entries_.end()) return false;
  if (it->second.size != size || it->second.write_time != write_time) return false;
  sha256 = it->second.sha256;
  return true;
}

void HashCache::put(const std::string& path, const std::string& sha256, std::uint64_t size,
                    std::uint64_t write_time) {
  HashCacheEntry& entry = entries_[key_of(path)];
  entry.sha256 = sha256;
  entry.size = size;
  entry.write_time = write_time;
  entry.path = path;
  changed_ = true;
}

void HashCache::erase(const std::string& path) {
  if (entries_.erase(key_of(path)) != 0) changed_ = true;
}

void HashCache::save_or_log() {
  if (!save()) log_write("cannot save hashcache.txt: the next start checks those files again");
}

bool HashCache::save() {
  if (!changed_) return true;
  std::string out;
  out.reserve(entries_.size() * 128);
  char numbers[64];
  for (const auto& [key, entry] : entries_) {
    out += entry.sha256;
    std::snprintf(numbers, sizeof numbers, " %llu %llu ",
                  static_cast<unsigned long long>(entry.size),
                  static_cast<unsigned long long>(entry.write_time));
    out += numbers;
    out += entry.path;
    out += '\n';
  }
  if (!write_file_atomic(path_, out)) return false;
  changed_ = false;
  return true;
}

}  // namespace zrk
