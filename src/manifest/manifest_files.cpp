#include "manifest/manifest_files.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "manifest/managed_path.h"
#include "manifest/manifest_fields.h"
#include "support/bulk_memory.h"
#include "support/process.h"

namespace zrk {

namespace {

using manifest_fields::fail;
using manifest_fields::find_present;
using manifest_fields::get_size;
using manifest_fields::get_text;

// The three fields of a files entry, found in one walk over its members;
// like find, the first member with a key counts.
struct FileFields {
  const JsonValue* path = nullptr;
  const JsonValue* size = nullptr;
  const JsonValue* sha256 = nullptr;
  const JsonValue* chunks = nullptr;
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
    } else if (key_is(member.key, "chunks")) {
      slot = &fields.chunks;
    }
    if (slot != nullptr && *slot == nullptr) *slot = &member.value;
  }
  return fields;
}

// The optional chunk index of an entry. Malformed, it refuses the manifest
// like any other malformed field: the publisher checks its manifests with
// this reader before signing, so only a foreign or broken tool writes one.
bool read_chunks(const JsonValue* value, std::string_view path, ChunkIndexRef& out,
                 std::string& error) {
  if (value == nullptr || value->is_null()) return true;
  const std::string where = " for \"" + std::string(path) + "\"";
  if (value->kind() != JsonKind::object) return fail(error, "\"chunks\" must be an object" + where);
  const JsonValue* digest = value->find("sha256");
  const JsonValue* size = value->find("size");
  if (digest == nullptr || digest->kind() != JsonKind::string || !is_sha256_hex(digest->string())) {
    return fail(error, "invalid chunks sha256" + where);
  }
  if (size == nullptr || size->kind() != JsonKind::integer || size->integer() <= 0 ||
      static_cast<std::uint64_t>(size->integer()) > kMaxChunkIndexSize) {
    return fail(error, "invalid chunks size" + where + " (1 to 64 MiB)");
  }
  out.sha256 = digest->string();
  out.size = static_cast<std::uint64_t>(size->integer());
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
  if (!read_chunks(fields.chunks, path, file.chunks, error)) return false;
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

}  // namespace

// The entries' own checks run over the list first, and the duplicate check
// over the entries that passed them afterwards. The first failure in
// document order still decides the message (a duplicate before the first
// failing entry wins over that entry's failure).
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
  const std::size_t passed =
      read_entries(entries, own_name, out.files, hashes, size_sum, entry_error);
  for (std::size_t i = 0; i < passed; ++i) {
    if (!keys.insert(i, hashes[i])) {
      return fail(error, "duplicate path \"" + out.files[i].path + "\"");
    }
  }
  if (passed != entries.size()) return fail(error, std::move(entry_error));
  return true;
}

}  // namespace zrk
