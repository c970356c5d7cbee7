// The two parses of a manifest tree, in the order of checks that decides
// which message a broken manifest gets.
#include "manifest/manifest.h"

#include <cstring>
#include <deque>

#include "manifest/managed_path.h"
#include "support/fs.h"
#include "support/text.h"

namespace zrk {

namespace {

constexpr std::uint64_t kMaxLauncherSize = 268435456;  // 256 MiB
constexpr std::size_t kMaxArgBytes = 1024;

bool fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

// The member's value, or null when the key is absent or its value is null.
const JsonValue* find_present(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  return value != nullptr && !value->is_null() ? value : nullptr;
}

bool get_string(const JsonValue& object, std::string_view key, std::string& dest, bool required,
                std::string& error) {
  const JsonValue* value = find_present(object, key);
  if (value == nullptr) {
    if (!required) return true;
    return fail(error, "missing \"" + std::string(key) + "\"");
  }
  if (value->kind() != JsonKind::string) {
    return fail(error, "\"" + std::string(key) + "\" must be a string");
  }
  dest = value->string();
  return true;
}

bool get_size(const JsonValue& object, std::string_view key, std::uint64_t& dest, bool required,
              std::string& error) {
  const JsonValue* value = find_present(object, key);
  if (value == nullptr) {
    if (!required) return true;
    return fail(error, "missing \"" + std::string(key) + "\"");
  }
  if (value->kind() != JsonKind::integer || value->integer() < 0) {
    return fail(error, "\"" + std::string(key) + "\" must be a non-negative integer");
  }
  dest = static_cast<std::uint64_t>(value->integer());
  return true;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// A hash that agrees with equal_ascii_ci: every byte is hashed with its 0x20
// bit set, which maps both cases of a letter together (and a few pairs of
// other bytes, which only costs an extra comparison). Eight bytes per step.
std::uint64_t hash_ascii_ci(std::string_view text) {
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
  if (i < text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, text.size() - i);
    hash = (hash ^ (word | kFold)) * kMul;
  }
  hash ^= hash >> 32;
  return hash;
}

// The path identities of the manifest's files. Equal identity means equal
// upper-cased local_path. An ASCII path is its own key under ASCII case
// folding (the full upper-case mapping changes only a-z there) and is viewed
// in place; any other path gets a stored key, the UTF-8 form of its
// upper-cased wide text, whose ASCII letters are upper case already, so one
// comparison serves both kinds. An open-addressing table of views keeps a
// manifest of many thousand files from holding a node and a second copy of
// every path.
class PathSet {
 public:
  // Holds up to `expected` keys; the table is sized once so that a third of
  // it stays empty, which keeps probes short and always ends them.
  explicit PathSet(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected + expected / 2 + 1) capacity *= 2;
    slots_.assign(capacity, Slot());
    keys_.reserve(expected);
  }

  // False when an equal identity is already in the set. path must outlive
  // the set; at most `expected` paths are inserted.
  bool insert(const std::string& path) {
    std::string_view key = path;
    if (!is_ascii(path)) {
      stored_.push_back(wide_key(path));
      key = stored_.back();
    }
    const std::uint64_t hash = hash_ascii_ci(key);
    const std::size_t slot = find_slot(key, hash);
    if (slots_[slot].index != 0) return false;
    keys_.push_back(key);
    slots_[slot].tag = static_cast<std::uint32_t>(hash >> 32);
    slots_[slot].index = static_cast<std::uint32_t>(keys_.size());
    return true;
  }

  bool contains(const std::string& path) const {
    if (is_ascii(path)) return slots_[find_slot(path, hash_ascii_ci(path))].index != 0;
    const std::string key = wide_key(path);
    return slots_[find_slot(key, hash_ascii_ci(key))].index != 0;
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;    // high half of the key's hash
    std::uint32_t index = 0;  // 1 + position in keys_; 0 for an empty slot
  };

  static std::string wide_key(const std::string& path) {
    return to_utf8(to_upper(from_utf8(path)));
  }

  // The slot holding key, or the empty slot where it would go.
  std::size_t find_slot(std::string_view key, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.index == 0) return i;
      if (slot.tag == tag && equal_ascii_ci(keys_[slot.index - 1], key)) return i;
    }
  }

  std::vector<Slot> slots_;             // power-of-two size
  std::vector<std::string_view> keys_;  // in insertion order
  std::deque<std::string> stored_;      // keys of non-ASCII paths; stable addresses
};

}  // namespace

std::wstring manifest_local_path(std::string_view path) {
  std::wstring local;
  if (is_ascii(path)) {
    local.assign(path.begin(), path.end());
  } else {
    local = from_utf8(std::string(path));
  }
  for (wchar_t& c : local) {
    if (c == L'/') c = kPathSeparator;
  }
  return local;
}

std::wstring path_identity_key(const std::wstring& local_path) { return to_upper(local_path); }

bool parse_launcher_entry(const JsonValue& root, LauncherInfo& out, std::string& error) {
  out = LauncherInfo();
  if (root.kind() != JsonKind::object) return fail(error, "manifest is not a JSON object");
  const JsonValue* entry = find_present(root, "launcher");
  if (entry == nullptr) return true;
  if (entry->kind() != JsonKind::object) return fail(error, "\"launcher\" must be an object");
  if (!get_string(*entry, "version", out.version, true, error) ||
      !get_string(*entry, "sha256", out.sha256, true, error) ||
      !get_size(*entry, "size", out.size, true, error)) {
    return false;
  }
  if (!is_valid_version(out.version) || !is_sha256_hex(out.sha256) || out.size == 0 ||
      out.size > kMaxLauncherSize) {
    return fail(error, "invalid \"launcher\" entry");
  }
  out.present = true;
  return true;
}

namespace {

bool read_args(const JsonValue& root, Manifest& out, std::string& error) {
  const JsonValue* args = find_present(root, "args");
  if (args == nullptr) return true;
  if (args->kind() != JsonKind::array) return fail(error, "\"args\" must be an array");
  out.args.reserve(args->elements().size());
  for (const JsonValue& arg : args->elements()) {
    if (arg.kind() != JsonKind::string || arg.string().size() > kMaxArgBytes) {
      return fail(error, "\"args\" entries must be strings");
    }
    out.args.emplace_back(arg.string());
  }
  return true;
}

bool read_files(const JsonValue& root, const std::wstring& own_name, Manifest& out, PathSet& keys,
                std::uint64_t& size_sum, std::string& error) {
  const JsonValue* files = find_present(root, "files");
  if (files == nullptr || files->kind() != JsonKind::array || files->elements().empty()) {
    return fail(error, "missing \"files\"");
  }
  out.files.reserve(files->elements().size());
  std::string message;
  for (const JsonValue& entry : files->elements()) {
    if (entry.kind() != JsonKind::object) return fail(error, "\"files\" entries must be objects");
    ManifestFile file;
    if (!get_string(entry, "path", file.path, true, error) ||
        !get_size(entry, "size", file.size, true, error) ||
        !get_string(entry, "sha256", file.sha256, true, error)) {
      return false;
    }
    if (!check_managed_path(file.path, own_name, message)) {
      return fail(error, "rejected path \"" + file.path + "\": " + message);
    }
    if (!is_sha256_hex(file.sha256)) return fail(error, "invalid sha256 for \"" + file.path + "\"");
    file.local_path = manifest_local_path(file.path);
    // The set views the path where it finally lives: files never reallocates
    // (reserved above), so the view stays valid.
    out.files.push_back(std::move(file));
    const ManifestFile& added = out.files.back();
    if (!keys.insert(added.path)) return fail(error, "duplicate path \"" + added.path + "\"");
    // A sum beyond 64 bits wraps; no real release comes near it.
    size_sum += added.size;
  }
  return true;
}

bool read_remove(const JsonValue& root, const std::wstring& own_name, Manifest& out,
                 const PathSet& keys, std::string& error) {
  const JsonValue* remove = find_present(root, "remove");
  if (remove == nullptr) return true;
  if (remove->kind() != JsonKind::array) return fail(error, "\"remove\" must be an array");
  std::string message;
  for (const JsonValue& entry : remove->elements()) {
    if (entry.kind() != JsonKind::string) return fail(error, "\"remove\" entries must be strings");
    ManifestFile file;
    file.path = entry.string();
    if (!check_managed_path(file.path, own_name, message)) {
      return fail(error, "rejected remove path \"" + file.path + "\": " + message);
    }
    file.local_path = manifest_local_path(file.path);
    if (keys.contains(file.path)) {
      return fail(error, "path \"" + file.path + "\" is listed in both files and remove");
    }
    out.remove.push_back(std::move(file));
  }
  return true;
}

}  // namespace

bool parse_manifest(const JsonValue& root, const std::wstring& own_name, Manifest& out,
                    std::string& error) {
  out = Manifest();
  if (root.kind() != JsonKind::object) return fail(error, "manifest is not a JSON object");
  const JsonValue* format = root.find("format");
  if (format == nullptr || format->kind() != JsonKind::integer) {
    return fail(error, "missing \"format\"");
  }
  out.format = format->integer();
  if (out.format != 1) {
    return fail(error, "manifest format " + std::to_string(out.format) +
                           " is not supported by this launcher");
  }
  if (!get_string(root, "product", out.product, true, error) ||
      !get_string(root, "channel", out.channel, true, error) ||
      !get_string(root, "version", out.version, true, error) ||
      !get_string(root, "exe", out.exe, true, error) ||
      !get_string(root, "notes", out.notes, false, error) ||
      !get_string(root, "published", out.published, false, error) ||
      !get_size(root, "min_free_disk", out.min_free_disk, false, error) ||
      !get_size(root, "total_size", out.total_size, false, error) ||
      !get_size(root, "serial", out.serial, true, error)) {
    return false;
  }
  if (out.product != "ZRK") return fail(error, "manifest is for a different product");
  if (!is_valid_channel_name(out.channel)) return fail(error, "invalid channel name");
  if (!is_valid_version(out.version)) return fail(error, "invalid version");
  if (!parse_launcher_entry(root, out.launcher, error)) return false;
  if (!read_args(root, out, error)) return false;

  const JsonValue* files = root.find("files");
  PathSet keys(files != nullptr ? files->elements().size() : 0);
  std::uint64_t size_sum = 0;
  if (!read_files(root, own_name, out, keys, size_sum, error)) return false;
  if (out.total_size == 0) out.total_size = size_sum;
  if (!read_remove(root, own_name, out, keys, error)) return false;

  std::string message;
  if (!check_managed_path(out.exe, own_name, message)) {
    return fail(error, "rejected exe path: " + message);
  }
  if (!keys.contains(out.exe)) {
    return fail(error, "the start program is not part of the manifest");
  }
  return true;
}

}  // namespace zrk
