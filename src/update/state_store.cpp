#include "update/state_store.h"

#include "support/file_handle.h"
#include "support/fs.h"
#include "support/log.h"
#include "update/text_lines.h"

namespace zrk {

namespace {

constexpr std::uint64_t kMaxStateBytes = 1048576;
// In a file too large to read whole, no line of the launcher's own keys is
// longer than this; longer lines are passed over unread.
constexpr std::size_t kMaxKeptLine = 4096;
constexpr std::size_t kReadPiece = 65536;

// Splits a line into its pair; false for a line that holds none.
bool split_pair(std::string_view line, std::string_view& key, std::string_view& value) {
  // A key is never empty, and spaces belong to key and value alike.
  const std::size_t eq = line.find('=');
  if (line.empty() || eq == std::string_view::npos || eq == 0) return false;
  key = line.substr(0, eq);
  value = line.substr(eq + 1);
  return true;
}

// The keys the launcher itself writes: the accepted serials (the rollback
// floor), the channel, the installed release and the install progress.
bool is_own_key(std::string_view key) {
  return key == "channel" || key == "complete" || key == "updating.serial" ||
         key == "installed.version" || key == "installed.serial" || key == "installed.channel" ||
         key.substr(0, 7) == "serial.";
}

}  // namespace

void StateStore::load(const std::wstring& path) {
  path_ = path;
  entries_.clear();
  std::string content;
  if (read_file(path, content, kMaxStateBytes)) {
    for_each_line(content, [this](std::string_view line) {
      std::string_view key, value;
      if (split_pair(line, key, value)) entries_[std::string(key)] = std::string(value);
    });
    return;
  }
  std::uint64_t size = 0;
  std::uint64_t write_time = 0;
  if (!file_info(path, size, write_time) || size <= kMaxStateBytes) return;
  // Something else filled the file; dropping it whole would drop the
  // rollback floor with it.
  log_write("state.txt is too large (%llu bytes): keeping only the launcher's own keys",
            static_cast<unsigned long long>(size));
  load_own_keys();
}

void StateStore::load_own_keys() {
  FileHandle file;
  if (!file.open_read(path_, true)) return;
  std::size_t kept_bytes = 0;
  auto keep = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view key, value;
    if (!split_pair(line, key, value) || !is_own_key(key)) return;
    auto it = entries_.find(std::string(key));
    if (it != entries_.end()) {
      it->second = std::string(value);
    } else if (kept_bytes + line.size() <= kMaxStateBytes) {
      // Bounded like a file that could be read whole.
      kept_bytes += line.size();
      entries_.emplace(std::string(key), std::string(value));
    }
  };
  std::string piece(kReadPiece, '\0');
  std::string line;
  bool overlong = false;
  for (;;) {
    std::size_t got = 0;
    if (!file.read(piece.data(), piece.size(), got) || got == 0) break;
    std::string_view rest(piece.data(), got);
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view part = rest.substr(0, end);
      if (!overlong) {
        if (line.size() + part.size() > kMaxKeptLine + 1) {
          overlong = true;
          line.clear();
        } else {
          line.append(part);
        }
      }
      if (end == std::string_view::npos) break;
      if (!overlong) keep(line);
      line.clear();
      overlong = false;
      rest.remove_prefix(end + 1);
    }
  }
  if (!overlong && !line.empty()) keep(line);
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
