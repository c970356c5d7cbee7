#include "update/state_store.h"

#include "support/fs.h"
#include "update/text_lines.h"

namespace zrk {

namespace {
constexpr std::uint64_t kMaxStateBytes = 1048576;
}

void StateStore::load(const std::wstring& path) {
  path_ = path;
  entries_.clear();
  std::string content;
  if (!read_file(path, content, kMaxStateBytes)) return;
  for_each_line(content, [this](std::string_view line) {
    // A key is never empty, and spaces belong to key and value alike.
    std::size_t eq = line.find('=');
    if (line.empty() || eq == std::string_view::npos || eq == 0) return;
    entries_[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
  });
}

std::string StateStore::get(const std::string& key, const std::string& fallback) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? fallback : it->second;
}

bool StateStore::has(const std::string& key) const { return entries_.count(key) != 0; }

void StateStore::set(const std::string& key, const std::string& value) { entries_[key] = value; }

bool StateStore::save() const {
  // std::map<std::string> orders by char_traits<char>::compare, which is
  // memcmp-like unsigned bytewise order, as the file wants.
  std::string out;
  for (const auto& [key, value] : entries_) {
    out += key;
    out += '=';
    out += value;
    out += '\n';
  }
  return write_file_atomic(path_, out);
}

}  // namespace zrk
