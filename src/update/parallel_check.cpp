#include "update/parallel_check.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "support/fs.h"
#include "support/log.h"
#include "support/process.h"

namespace zrk {
namespace {

// Beyond this a check gains nothing on any disk seen so far, and each thread
// holds a 4 MiB buffer.
constexpr unsigned kMaxCheckThreads = 16;

enum class Outcome : unsigned char { not_reached, hashed, unreadable };

struct FileResult {
  Outcome outcome = Outcome::not_reached;
  bool have_info = false;
  std::uint64_t size = 0;
  std::uint64_t write_time = 0;
  std::string digest;
  std::string error;
};

// What the threads share: files are taken in list order from `next`, and
// each thread writes only the results of the files it took.
struct Pool {
  const HashPassInput& input;
  const HashProgress& progress;
  const std::function<bool()>& stop;
  std::vector<FileResult>& results;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
};

void hash_taken_files(Pool& pool) {
  const std::unique_ptr<char[]> buffer(new char[kHashFileBlock]);
  const std::size_t count = pool.input.to_hash.size();
  while (!pool.stopped.load()) {
    const std::size_t k = pool.next.fetch_add(1);
    if (k >= count) return;
    const ManifestFile& file = pool.input.files[pool.input.to_hash[k]];
    const std::wstring full = join_path(pool.input.install_dir, file.local_path());
    FileResult result;
    result.have_info = file_info(full, result.size, result.write_time);
    result.digest = hash_file(full, pool.progress, &result.error, buffer.get(), kHashFileBlock);
    // A stop also drops the digest of a file that was just finished.
    if (pool.stop()) {
      pool.stopped.store(true);
      return;
    }
    result.outcome = result.digest.empty() ? Outcome::unreadable : Outcome::hashed;
    pool.results[k] = std::move(result);
  }
}

void run_pool(Pool& pool, unsigned threads) {
  // std::jthread joins in its destructor: no thread outlives this scope.
  std::vector<std::jthread> helpers;
  helpers.reserve(threads > 0 ? threads - 1 : 0);
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back([&pool] { hash_taken_files(pool); });
    } catch (const std::system_error&) {
      break;  // the threads started, and this one, share the list
    }
  }
  hash_taken_files(pool);
}

}  // namespace

unsigned check_thread_count(std::size_t files) {
  const std::size_t wanted = std::min<std::size_t>(usable_processor_count(), kMaxCheckThreads);
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min(wanted, files)));
}

bool hash_pass(const HashPassInput& input, HashCache& cache, const HashProgress& progress,
               const std::function<bool()>& stop, std::vector<std::size_t>& needed) {
  std::vector<FileResult> results(input.to_hash.size());
  Pool pool{input, progress, stop, results};
  run_pool(pool, std::max(1u, input.threads));

  // Applied in list order, as one thread would have found them.
  for (std::size_t k = 0; k < results.size(); ++k) {
    const FileResult& result = results[k];
    const std::size_t index = input.to_hash[k];
    const ManifestFile& file = input.files[index];
    if (result.outcome == Outcome::hashed) {
      if (result.have_info) cache.put(file.path, result.digest, result.size, result.write_time);
      if (result.digest != file.sha256) needed.push_back(index);
    } else if (result.outcome == Outcome::unreadable) {
      log_write("cannot read %s: %s", file.path.c_str(), result.error.c_str());
      needed.push_back(index);
    }
  }
  return !pool.stopped.load();
}

}  // namespace zrk
