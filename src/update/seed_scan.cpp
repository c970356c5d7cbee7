#include "update/seed_scan.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/file_handle.h"
#include "support/sha256.h"
#include "support/text.h"

namespace zrk {

namespace {

constexpr std::size_t kReadBlock = 4u << 20;

// Cuts the file into records with offsets and lengths, digests left empty.
bool cut_file(const std::wstring& path, const ChunkParams& params, std::vector<ChunkRecord>& out,
              std::string& error, const std::function<bool()>& stop) {
  FileHandle file;
  if (!file.open_read(path, true)) {
    error = "cannot open \"" + to_utf8(path) + "\": " + error_text(file.last_error());
    return false;
  }
  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBlock]);
  Chunker chunker(params);
  std::uint64_t offset = 0;
  for (;;) {
    if (stop()) {
      error = "cancelled";
      return false;
    }
    std::size_t got = 0;
    if (!file.read(buffer.get(), kReadBlock, got)) {
      error = "cannot read \"" + to_utf8(path) + "\": " + error_text(file.last_error());
      return false;
    }
    if (got == 0) break;
    std::size_t at = 0;
    while (at < got) {
      bool cut = false;
      const std::uint64_t before = chunker.pending();
      const std::size_t used = chunker.scan(buffer.get() + at, got - at, cut);
      at += used;
      if (cut) {
        ChunkRecord record;
        record.offset = offset;
        record.length = static_cast<std::uint32_t>(before + used);
        out.push_back(record);
        offset += record.length;
      }
    }
  }
  if (chunker.pending() != 0) {
    ChunkRecord record;
    record.offset = offset;
    record.length = static_cast<std::uint32_t>(chunker.pending());
    out.push_back(record);
  }
  return true;
}

}  // namespace

bool scan_seed(const std::wstring& path, const ChunkParams& params, std::size_t digest_size,
               unsigned threads, std::vector<ChunkRecord>& out, std::string& error,
               const std::function<bool()>& stop) {
  out.clear();
  if (!valid_chunk_params(params) || digest_size == 0 || digest_size > kSha256Size) {
    error = "invalid chunk lengths";
    return false;
  }
  if (!cut_file(path, params, out, error, stop)) return false;

  // Contiguous slices of about equal bytes, one per thread, each read once.
  std::uint64_t total = 0;
  for (const ChunkRecord& record : out) total += record.length;
  const std::size_t slices = std::max<std::size_t>(1, std::min<std::size_t>(threads, out.size()));
  std::vector<std::size_t> bounds{0};
  for (std::size_t c = 0, s = 1; c < out.size() && s < slices; ++c) {
    if (out[c].offset >= total / slices * s) {
      bounds.push_back(c);
      ++s;
    }
  }
  bounds.push_back(out.size());

  std::mutex lock;
  std::string first_error;
  std::atomic<bool> failed{false};
  auto hash_slice = [&](std::size_t first, std::size_t end) {
    auto fail = [&](const std::string& text) {
      std::lock_guard<std::mutex> guard(lock);
      if (first_error.empty()) first_error = text;
      failed = true;
    };
    if (first == end) return;
    FileHandle file;
    if (!file.open_read(path, true) || !file.seek(out[first].offset)) {
      fail("cannot read \"" + to_utf8(path) + "\": " + error_text(file.last_error()));
      return;
    }
    std::vector<unsigned char> buffer(params.maximum);
    Sha256 sha;
    for (std::size_t c = first; c < end; ++c) {
      if (failed.load()) return;
      if (stop()) {
        fail("cancelled");
        return;
      }
      std::size_t got = 0;
      if (!file.read(buffer.data(), out[c].length, got) || got != out[c].length) {
        fail("cannot read \"" + to_utf8(path) + "\": the file changed while it was read");
        return;
      }
      unsigned char digest[kSha256Size];
      if (!sha.reset() || !sha.update(buffer.data(), got) || !sha.finish(digest)) {
        fail("SHA-256 is unavailable");
        return;
      }
      std::copy(digest, digest + digest_size, out[c].digest.begin());
    }
  };

  {
    std::vector<std::jthread> workers;
    std::size_t s = 1;
    for (; s + 1 < bounds.size(); ++s) {
      try {
        workers.emplace_back(hash_slice, bounds[s], bounds[s + 1]);
      } catch (const std::system_error&) {
        break;  // the calling thread takes the rest
      }
    }
    hash_slice(bounds[0], bounds[1]);
    for (; s + 1 < bounds.size(); ++s) hash_slice(bounds[s], bounds[s + 1]);
  }
  if (failed.load()) {
    error = first_error;
    out.clear();
    return false;
  }
  return true;
}

bool sample_seed(const std::wstring& path, const ChunkParams& params, std::size_t digest_size,
                 std::uint64_t file_size, unsigned windows, std::size_t window_size,
                 std::vector<ChunkRecord>& out, std::string& error) {
  FileHandle file;
  if (!file.open_read(path, true)) {
    error = "cannot open \"" + to_utf8(path) + "\": " + error_text(file.last_error());
    return false;
  }
  std::vector<unsigned char> buffer(window_size);
  const std::uint64_t span = file_size > window_size ? file_size - window_size : 0;
  for (unsigned w = 0; w < windows; ++w) {
    const std::uint64_t at = windows > 1 ? span / (windows - 1) * w : 0;
    std::size_t got = 0;
    if (!file.seek(at) || !file.read(buffer.data(), window_size, got)) {
      error = "cannot read \"" + to_utf8(path) + "\": " + error_text(file.last_error());
      return false;
    }
    std::vector<ChunkRecord> records;
    if (!cut_and_hash_memory(params, digest_size, buffer.data(), got, records, error)) return false;
    out.insert(out.end(), records.begin(), records.end());
  }
  return true;
}

}  // namespace zrk
