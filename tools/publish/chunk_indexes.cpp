#include "chunk_indexes.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "files.h"
#include "hashing.h"
#include "manifest/chunk_index.h"
#include "manifest/chunker.h"
#include "site.h"
#include "support/process.h"
#include "support/sha256.h"
#include "support/text.h"

namespace zrk::publish {
namespace {

constexpr std::size_t kMaxThreads = 4;
constexpr std::size_t kReadBlock = 4u << 20;

[[nodiscard]] bool index_one(const BuildFile& file, int fd, ChunkIndexBlob& blob,
                             ChunkIndexRef& ref, std::string& error) {
  const ChunkParams params = chunk_params_for(file.size);
  std::vector<ChunkRecord> records;
  std::string why;
  // At fixed offsets: the descriptor's own position belongs to no one here.
  std::uint64_t offset = 0;
  auto read = [&](unsigned char* buffer, std::size_t capacity, std::size_t& got,
                  std::string& read_error) {
    for (;;) {
      const ssize_t n = ::pread(fd, buffer, capacity, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        read_error = errno_text(errno);
        return false;
      }
      got = static_cast<std::size_t>(n);
      offset += got;
      return true;
    }
  };
  if (!cut_and_hash_stream(read, params, kChunkDigestSize, records, why)) {
    error = "cannot index \"" + file.path + "\": " + why;
    return false;
  }
  std::uint64_t sum = 0;
  for (const ChunkRecord& r : records) sum += r.length;
  if (sum != file.size) {
    error = "\"" + file.path + "\" changed while the release was made; run it again";
    return false;
  }
  ChunkIndex index;
  if (!make_chunk_index(params, coarse_params(), file.size, kChunkDigestSize, records, index) ||
      (blob.bytes = write_chunk_index(index)).empty()) {
    error = "SHA-256 is unavailable";
    return false;
  }
  if (blob.bytes.size() > kMaxChunkIndexSize) {
    error = "the chunk index of \"" + file.path + "\" exceeds 64 MiB";
    return false;
  }
  blob.sha256 = sha256_hex(blob.bytes);
  if (blob.sha256.empty()) {
    error = "SHA-256 is unavailable";
    return false;
  }
  ref.sha256 = blob.sha256;
  ref.size = blob.bytes.size();
  return true;
}

// An index blob on the site counts only with exactly the bytes this release
// made (indexes are small, so reading one is cheaper than trusting its size).
bool index_blob_present(const std::string& site, const ChunkIndexBlob& blob) {
  struct stat st;
  const std::string path = blob_path(site, blob.sha256);
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != blob.bytes.size()) {
    return false;
  }
  std::string held;
  std::string error;
  return read_whole_file(path, held, error) && held == blob.bytes;
}

// Reads the file's blob once, hashing it chunk by chunk as the index cuts it.
// Returns the first chunk that differs, or the chunk count when all match.
bool check_chunks(const std::string& path, const ChunkIndex& index, std::size_t& first_bad,
                  std::string& error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    error = "cannot open " + path + ": " + errno_text(errno);
    return false;
  }
  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBlock]);
  Sha256 sha;
  std::size_t chunk = 0;
  std::uint64_t left = index.chunks.empty() ? 0 : index.chunks[0].length;
  first_bad = index.chunks.size();
  while (chunk < index.chunks.size()) {
    const ssize_t got = ::read(fd.get(), buffer.get(), kReadBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "cannot read " + path + ": " + errno_text(errno);
      return false;
    }
    if (got == 0) {  // shorter than the index says
      first_bad = chunk;
      return true;
    }
    const unsigned char* at = buffer.get();
    std::size_t size = static_cast<std::size_t>(got);
    while (size > 0 && chunk < index.chunks.size()) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
      static_cast<void>(sha.update(at, take));  // a failure shows in finish
      at += take;
      size -= take;
      left -= take;
      if (left != 0) continue;
      unsigned char digest[kSha256Size];
      if (!sha.finish(digest) || !sha.reset()) {
        error = "SHA-256 is unavailable";
        return false;
      }
      if (!std::equal(digest, digest + index.digest_size, index.chunks[chunk].digest.begin())) {
        first_bad = chunk;
        return true;
      }
      if (++chunk < index.chunks.size()) left = index.chunks[chunk].length;
    }
  }
  return true;
}

// The checks of an index's bytes against the entry naming it and its file's
// blob at `blob_file`: it parses, describes a file of the entry's size, and
// each chunk's digest matches that blob.
void check_index_bytes(const std::string& bytes, const ManifestFile& f,
                       const std::string& blob_file,
                       const std::function<void(const std::string&)>& problem) {
  ChunkIndex index;
  std::string error;
  // As strictly as a launcher reads it: only the publisher's own parameters.
  if (!read_published_chunk_index(bytes, index, error)) {
    problem("does not parse: " + error);
    return;
  }
  if (index.file_size != f.size) {
    problem("describes " + std::to_string(index.file_size) + " bytes, the file has " +
            std::to_string(f.size));
    return;
  }
  std::size_t first_bad = 0;
  if (!check_chunks(blob_file, index, first_bad, error)) {
    problem("cannot be checked: " + error);
  } else if (first_bad != index.chunks.size()) {
    problem("does not match the file's blob from chunk " + std::to_string(first_bad) + " on");
  }
}

}  // namespace

bool IndexSources::keep(const BuildFile& file, int fd, std::string& error) {
  if (chunk_min_ == 0 || file.size < chunk_min_) return true;
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0 && errno == EMFILE) {
    // A build of many large files: the soft limit is only a default.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
  }
  if (copy < 0) {
    error = "cannot keep \"" + file.path + "\" open for its chunk index: " + errno_text(errno);
    return false;
  }
  fds_[file.path] = std::make_unique<UniqueFd>(copy);
  return true;
}

int IndexSources::fd_of(const std::string& path) const {
  const auto it = fds_.find(path);
  return it == fds_.end() ? -1 : it->second->get();
}

bool make_chunk_indexes(const std::vector<BuildFile>& files, const IndexSources& sources,
                        ReleaseChunkIndexes& out, std::string& error) {
  out.refs.assign(files.size(), ChunkIndexRef{});
  out.blobs.clear();
  std::vector<std::size_t> large;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (sources.fd_of(files[i].path) >= 0) large.push_back(i);
  }
  // Cutting and hashing is bound by the processor: a few files at once.
  std::vector<ChunkIndexBlob> blobs(large.size());
  std::vector<std::string> errors(large.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&]() {
    for (std::size_t k; !failed && (k = next++) < large.size();) {
      const std::size_t i = large[k];
      if (!index_one(files[i], sources.fd_of(files[i].path), blobs[k], out.refs[i], errors[k])) {
        failed = true;
      }
    }
  };
  {
    const std::size_t count =
        std::min<std::size_t>({kMaxThreads, usable_processor_count(), large.size()});
    std::vector<std::jthread> threads;
    for (std::size_t t = 1; t < count; ++t) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // the calling thread does the rest
      }
    }
    work();
  }
  for (const std::string& e : errors) {
    if (!e.empty()) {
      error = e;
      return false;
    }
  }
  // Equal files share one index blob.
  for (ChunkIndexBlob& blob : blobs) {
    const bool seen = std::any_of(out.blobs.begin(), out.blobs.end(),
                                  [&](const ChunkIndexBlob& b) { return b.sha256 == blob.sha256; });
    if (!seen) out.blobs.push_back(std::move(blob));
  }
  return true;
}

std::size_t missing_index_blobs(const std::string& site, const ReleaseChunkIndexes& indexes,
                                std::uint64_t& bytes) {
  std::size_t count = 0;
  bytes = 0;
  for (const ChunkIndexBlob& blob : indexes.blobs) {
    if (index_blob_present(site, blob)) continue;
    ++count;
    bytes += blob.bytes.size();
  }
  return count;
}

bool publish_chunk_indexes(const std::string& site, const ReleaseChunkIndexes& indexes,
                           std::string& error) {
  for (const ChunkIndexBlob& blob : indexes.blobs) {
    if (index_blob_present(site, blob)) continue;
    if (!write_file_atomic(blob_path(site, blob.sha256), blob.bytes, error)) return false;
  }
  return true;
}

std::vector<std::string> verify_chunk_indexes(const std::string& site, const Manifest& m) {
  std::vector<std::string> problems;
  for (const ManifestFile& f : m.files) {
    if (!f.chunks.present()) continue;
    const std::string sha256 = f.chunks.sha256.str();
    auto problem = [&](const std::string& what) {
      problems.push_back("chunk index " + sha256 + " of \"" + f.path + "\" " + what);
    };
    const std::string path = blob_path(site, sha256);
    std::string bytes;
    std::string error;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      problem("is missing");
      continue;
    }
    if (!read_whole_file(path, bytes, error, kMaxChunkIndexSize)) {
      problem("cannot be read: " + error);
      continue;
    }
    if (bytes.size() != f.chunks.size) {
      problem("has " + std::to_string(bytes.size()) + " bytes instead of " +
              std::to_string(f.chunks.size));
      continue;
    }
    const std::string digest = sha256_hex(bytes);
    if (digest != sha256) {
      problem("has the wrong content (SHA-256 " + digest + ")");
      continue;
    }
    check_index_bytes(bytes, f, blob_path(site, f.sha256.str()), problem);
  }
  return problems;
}

std::vector<std::string> check_made_indexes(const Manifest& m, const ReleaseChunkIndexes& indexes,
                                            const BlobFileOf& blob_file) {
  std::vector<std::string> problems;
  for (const ManifestFile& f : m.files) {
    if (!f.chunks.present()) continue;
    const std::string sha256 = f.chunks.sha256.str();
    auto problem = [&](const std::string& what) {
      problems.push_back("chunk index " + sha256 + " of \"" + f.path + "\" " + what);
    };
    const auto made = std::find_if(indexes.blobs.begin(), indexes.blobs.end(),
                                   [&](const ChunkIndexBlob& b) { return b.sha256 == sha256; });
    if (made == indexes.blobs.end()) {
      problem("was not made by this release");
      continue;
    }
    const std::string blob = blob_file(f.sha256.str());
    if (!blob.empty()) check_index_bytes(made->bytes, f, blob, problem);
  }
  return problems;
}

}  // namespace zrk::publish
