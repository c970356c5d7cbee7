// The two parses of a manifest tree, in the order of checks that decides
// which message a broken manifest gets.
#include "manifest/manifest.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "manifest/byte_scan.h"
#include "manifest/managed_path.h"
#include "support/bulk_memory.h"
#include "support/fs.h"
#include "support/process.h"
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

// The getters take the member's value as found (null when absent).
bool get_text(const JsonValue* value, std::string_view key, std::string_view& dest, bool required,
              std::string& error) {
  if (value != nullptr && value->is_null()) value = nullptr;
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

bool get_string(const JsonValue* value, std::string_view key, std::string& dest, bool required,
                std::string& error) {
  std::string_view text;
  if (!get_text(value, key, text, required, error)) return false;
  if (value != nullptr && !value->is_null()) dest = text;
  return true;
}

bool get_size(const JsonValue* value, std::string_view key, std::uint64_t& dest, bool required,
              std::string& error) {
  if (value != nullptr && value->is_null()) value = nullptr;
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

bool get_string(const JsonValue& object, std::string_view key, std::string& dest, bool required,
                std::string& error) {
  return get_string(object.find(key), key, dest, required, error);
}

bool get_size(const JsonValue& object, std::string_view key, std::uint64_t& dest, bool required,
              std::string& error) {
  return get_size(object.find(key), key, dest, required, error);
}

// The three fields of a files entry, found in one walk over its members;
// like find, the first member with a key counts.
struct FileFields {
  const JsonValue* path = nullptr;
  const JsonValue* size = nullptr;
  const JsonValue* sha256 = nullptr;
};

// key == word, with word's length known to the compiler, which then
// compares in one or two loads.
template <std::size_t N>
bool key_is(std::string_view key, const char (&word)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), word, N - 1) == 0;
}

FileFields find_file_fields(const JsonValue& entry) {
  FileFields fields;
  for (const JsonMember& member : entry.members()) {
    const JsonValue** slot = nullptr;
    if (key_is(member.key, "path")) {
      slot = &fields.path;
    } else if (key_is(member.key, "size")) {
      slot = &fields.size;
    } else if (key_is(member.key, "sha256")) {
      slot = &fields.sha256;
    }
    if (slot != nullptr && *slot == nullptr) *slot = &member.value;
  }
  return fields;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// The 1 to 7 bytes at p as one word, first byte lowest, from loads that
// may overlap: a copy of a variable length would go through memory and
// stall the load after it.
std::uint64_t load_tail(const char* p, std::size_t n) {
  if (n >= 4) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return low | (static_cast<std::uint64_t>(high) << (8 * (n - 4)));
  }
  auto byte = [p](std::size_t at) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[at])); };
  return byte(0) | (byte(n / 2) << (8 * (n / 2))) | (byte(n - 1) << (8 * (n - 1)));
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
  if (i < text.size()) hash = (hash ^ (load_tail(text.data() + i, text.size() - i) | kFold)) * kMul;
  hash ^= hash >> 32;
  return hash;
}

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

  // The hash of a path's identity, for insert and contains. Taken while the
  // path is still in the cache, it lets fetch bring the path's slot in ahead
  // of insert: in a large manifest nearly every probe would otherwise wait
  // for memory.
  static std::uint64_t hash_of(std::string_view path) {
    std::string stored;
    return hash_ascii_ci(key_of(path, stored));
  }
  void fetch(std::uint64_t hash) const {
    __builtin_prefetch(&slots_[static_cast<std::size_t>(hash) & (slots_.size() - 1)]);
  }

  // Adds files[index], whose hash_of is hash; false when an equal identity
  // is already in the set. At most `expected` paths are added.
  bool insert(std::size_t index, std::uint64_t hash) {
    // The entry itself is read only when a tag matches: in a large manifest
    // this walk then stays within the hashes and the table.
    const std::size_t slot = find_slot(hash, [&](const std::string& other) {
      return same_identity(other, files_[index].path);
    });
    if (slots_[slot].index != 0) return false;
    slots_[slot].tag = static_cast<std::uint32_t>(hash >> 32);
    slots_[slot].index = static_cast<std::uint32_t>(index + 1);
    return true;
  }

  bool contains(std::string_view path) const {
    const std::size_t slot = find_slot(
        hash_of(path), [&](const std::string& other) { return same_identity(other, path); });
    return slots_[slot].index != 0;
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

}  // namespace

std::wstring manifest_local_path(std::string_view path) {
  // ASCII paths, the common case, are widened and separated in one pass.
  std::wstring local(path.size(), L'\0');
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      local = from_utf8(std::string(path));
      for (wchar_t& wide : local) {
        if (wide == L'/') wide = kPathSeparator;
      }
      return local;
    }
    local[i] = c == '/' ? kPathSeparator : static_cast<wchar_t>(c);
  }
  return local;
}

std::wstring ManifestFile::local_path() const { return manifest_local_path(path); }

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

// One files entry's own checks; on success file and hash are filled.
bool read_file_entry(const JsonValue& entry, const std::wstring& own_name, ManifestFile& file,
                     std::uint64_t& hash, std::uint64_t& size_sum, std::string& message,
                     std::string& error) {
  if (entry.kind() != JsonKind::object) return fail(error, "\"files\" entries must be objects");
  const FileFields fields = find_file_fields(entry);
  std::string_view path;
  std::uint64_t size = 0;
  std::string_view digest;
  if (!get_text(fields.path, "path", path, true, error) ||
      !get_size(fields.size, "size", size, true, error) ||
      !get_text(fields.sha256, "sha256", digest, true, error)) {
    return false;
  }
  if (!check_managed_path(path, own_name, message)) {
    return fail(error, "rejected path \"" + std::string(path) + "\": " + message);
  }
  if (!is_sha256_hex(digest)) {
    return fail(error, "invalid sha256 for \"" + std::string(path) + "\"");
  }
  file.path.assign(path);
  file.size = size;
  file.sha256 = digest;
  hash = PathSet::hash_of(path);
  // A sum beyond 64 bits wraps; no real release comes near it.
  size_sum += size;
  return true;
}

// The entries' own checks over one slice of the list, stopping at the
// slice's first failure.
struct EntrySlice {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t failed_at = 0;  // end when every entry passed
  std::uint64_t size_sum = 0;
  std::string error;
};

void read_entry_slice(const JsonSpan<JsonValue>& entries, const std::wstring& own_name,
                      std::vector<ManifestFile>& files, std::vector<std::uint64_t>& hashes,
                      EntrySlice& slice) {
  std::string message;
  slice.failed_at = slice.end;
  for (std::size_t i = slice.begin; i < slice.end; ++i) {
    if (!read_file_entry(entries[i], own_name, files[i], hashes[i], slice.size_sum, message,
                         slice.error)) {
      slice.failed_at = i;
      return;
    }
  }
}

// A large list is checked in slices on several threads: the checks of one
// entry depend on no other, and they are most of a large manifest's reading.
// Below a few thousand entries a thread costs more than it saves.
constexpr std::size_t kEntriesPerThread = 8192;
constexpr std::size_t kMaxThreads = 8;

std::size_t thread_count_for(std::size_t entries) {
  const std::size_t cores = usable_processor_count();
  return std::max<std::size_t>(1, std::min({cores, kMaxThreads, entries / kEntriesPerThread}));
}

// Checks every entry and returns how many leading entries passed (all of
// them, or up to the first failing one in document order, whose message is
// then in error). files and hashes hold one slot per entry.
std::size_t read_entries(const JsonSpan<JsonValue>& entries, const std::wstring& own_name,
                         std::vector<ManifestFile>& files, std::vector<std::uint64_t>& hashes,
                         std::uint64_t& size_sum, std::string& error) {
  const std::size_t count = thread_count_for(entries.size());
  std::vector<EntrySlice> slices(count);
  for (std::size_t s = 0; s < count; ++s) {
    slices[s].begin = entries.size() * s / count;
    slices[s].end = entries.size() * (s + 1) / count;
  }
  {
    // std::jthread joins in its destructor, so no slice outlives this scope.
    std::vector<std::jthread> threads;
    threads.reserve(count);
    std::size_t started = 1;
    for (; started < count; ++started) {
      try {
        threads.emplace_back([&, started]() {
          read_entry_slice(entries, own_name, files, hashes, slices[started]);
        });
      } catch (const std::system_error&) {
        break;  // the slices left are read here
      }
    }
    read_entry_slice(entries, own_name, files, hashes, slices[0]);
    for (std::size_t s = started; s < count; ++s) {
      read_entry_slice(entries, own_name, files, hashes, slices[s]);
    }
  }
  for (const EntrySlice& slice : slices) {
    size_sum += slice.size_sum;
    if (slice.failed_at != slice.end) {
      error = slice.error;
      return slice.failed_at;
    }
  }
  return entries.size();
}

// The entries' own checks run over the list first, and the duplicate check
// over the entries that passed them afterwards. The first failure in
// document order still decides the message (a duplicate before the first
// failing entry wins over that entry's failure), and the probes of the path
// table, each a likely cache miss in a large manifest, are fetched ahead.
bool read_files(const JsonValue& root, const std::wstring& own_name, Manifest& out, PathSet& keys,
                std::uint64_t& size_sum, std::string& error) {
  const JsonValue* files = find_present(root, "files");
  if (files == nullptr || files->kind() != JsonKind::array || files->elements().empty()) {
    return fail(error, "missing \"files\"");
  }
  const JsonSpan<JsonValue> entries = files->elements();
  // One slot per entry, filled in place: the path table refers to the
  // entries by index, and the slices fill their parts at once.
  out.files.reserve(entries.size());
  advise_bulk_fill(out.files.data(), out.files.capacity() * sizeof(ManifestFile));
  out.files.resize(entries.size());
  std::vector<std::uint64_t> hashes(entries.size());
  std::string entry_error;
  const std::size_t passed = read_entries(entries, own_name, out.files, hashes, size_sum,
                                          entry_error);
  // The slot kAhead entries on is fetched while this entry goes in.
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < passed && i < kAhead; ++i) keys.fetch(hashes[i]);
  for (std::size_t i = 0; i < passed; ++i) {
    if (i + kAhead < passed) keys.fetch(hashes[i + kAhead]);
    if (!keys.insert(i, hashes[i])) {
      return fail(error, "duplicate path \"" + out.files[i].path + "\"");
    }
  }
  if (passed != entries.size()) return fail(error, std::move(entry_error));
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
  PathSet keys(out.files, files != nullptr ? files->elements().size() : 0);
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
