#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "update/update_engine.h"

namespace zrk {

namespace {
constexpr std::size_t kWorkers = 3;
}

StageOutcome UpdateEngine::download_all(std::vector<BlobJob>& jobs, std::string& error) {
  // Largest first: the long transfers start early, small ones fill the tail.
  std::sort(jobs.begin(), jobs.end(),
            [](const BlobJob& a, const BlobJob& b) { return a.size > b.size; });

  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::string first_error;
  StageOutcome first_failure = StageOutcome::failed;

  auto worker = [&]() {
    while (!stop_requested()) {
      const std::size_t i = next.fetch_add(1);
      if (i >= jobs.size()) return;
      std::string job_error;
      const StageOutcome outcome = download_job(jobs[i], job_error);
      if (!outcome) {
        // The first real error is stored before the abort flag is raised, so
        // no "cancelled" caused by the abort can get ahead of it.
        std::lock_guard<std::mutex> guard(lock);
        if (first_error.empty() && job_error != "cancelled") {
          first_error = job_error;
          first_failure = outcome;
        }
        download_abort = true;
      }
    }
  };

  {
    // std::jthread joins in its destructor, so no worker outlives this
    // scope even if starting a later one throws.
    std::vector<std::jthread> threads;
    const std::size_t count = std::min(jobs.size(), kWorkers);
    threads.reserve(count);
    for (std::size_t t = 0; t < count; ++t) {
      try {
        threads.emplace_back(worker);
      } catch (const std::system_error&) {
        break;  // go on with the workers that did start
      }
    }
    // Without any thread the stage still runs, on the calling thread.
    if (count != 0 && threads.empty()) worker();
    for (std::jthread& thread : threads) thread.join();
  }

  if (!first_error.empty()) {
    error = first_error;
    return first_failure;
  }
  // Also the abort flag: a stop that ended the workers before every job
  // was taken must not read as success.
  if (stop_requested()) {
    error = "cancelled";
    return StageOutcome::failed;
  }
  return StageOutcome::done;
}

}  // namespace zrk
