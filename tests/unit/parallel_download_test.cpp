#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download_fixture.h"

namespace zrk {
namespace {

using test::make_content;

class DownloadAllTest : public test::DownloadEngineTest {
 protected:
  BlobJob job(const std::string& content) {
    return BlobJob{server->put_blob(content), content.size()};
  }
  int requests_for(const std::string& digest) {
    int n = 0;
    for (const auto& r : server->requests()) n += r.path == "/files/" + digest ? 1 : 0;
    return n;
  }
  // Keeps a download thread in its retry wait until the engine is stopped.
  void hold_until_stopped() {
    while (!engine().stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST_F(DownloadAllTest, LargestFirstAndEverythingStaged) {
  std::vector<BlobJob> jobs = {job(make_content(5, 1)), job(make_content(100, 2)),
                               job(make_content(40, 3)), job(make_content(700000, 4)),
                               job(make_content(3000, 5))};
  std::string error;
  ASSERT_TRUE(engine().download_all(jobs, error)) << error;
  std::vector<std::uint64_t> sizes;
  for (const BlobJob& j : jobs) {
    sizes.push_back(j.size);
    EXPECT_EQ(test::read_bytes(blob(j.sha256)).size(), j.size);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{700000, 3000, 100, 40, 5}));
  EXPECT_EQ(ui.done.load(), 703145u);
  EXPECT_FALSE(engine().downloads_aborted());
}

TEST_F(DownloadAllTest, FirstRealErrorWinsAndTheOthersStop) {
  // Claimed the largest, so it is among the three taken first.
  const BlobJob missing{sha256_hex("not on the server"), 2000000};
  // These keep being cut and waiting; only the abort flag can end them early,
  // and their "cancelled" must not replace the real error.
  std::vector<BlobJob> jobs = {missing, job(make_content(900000, 1)), job(make_content(800000, 2)),
                               job(make_content(700000, 3))};
  for (std::size_t i = 1; i < jobs.size(); ++i) rule(jobs[i].sha256, "\"cut_after\":1000");
  // The missing blob fails for good only on its second request, after a
  // two-second wait (20 polls) that starts once all three are in a retry
  // wait. The others (one-second waits) are held from their 21st poll on
  // until the engine stops them: they can neither finish nor fail first.
  rule(missing.sha256, "\"status\":500,\"count\":1");
  rule(missing.sha256, "\"status\":410");
  std::mutex mutex;
  std::map<std::thread::id, int> polls;
  std::atomic<int> waiting{0};
  clock.on_sleep = [&](std::uint32_t) {
    int poll = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      poll = ++polls[std::this_thread::get_id()];
    }
    if (poll == 1) {
      ++waiting;
      while (waiting.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (poll > 20) {
      hold_until_stopped();
    }
  };
  std::string error;
  // A failure other than a full disk.
  const StageOutcome outcome = engine().download_all(jobs, error);
  EXPECT_EQ(outcome.kind(), StageOutcome::failed);
  EXPECT_EQ(error, "a required file is missing on the update server (HTTP 410)");
  EXPECT_TRUE(engine().downloads_aborted());
  EXPECT_FALSE(ui.cancel.load());
  for (const BlobJob& j : jobs) EXPECT_FALSE(test::exists(blob(j.sha256)));
  // Only three were taken: the fourth never started.
  int started = 0;
  for (const BlobJob& j : jobs) {
    for (const auto& r : server->requests()) {
      if (r.path == "/files/" + j.sha256) {
        ++started;
        break;
      }
    }
  }
  EXPECT_EQ(started, 3);
}

TEST_F(DownloadAllTest, CancelWithThreeInFlight) {
  std::vector<BlobJob> jobs = {job(make_content(600000, 1)), job(make_content(500000, 2)),
                               job(make_content(400000, 3))};
  for (const BlobJob& j : jobs) rule(j.sha256, "\"cut_after\":10000");
  // The user cancels once all three were cut and wait to retry; their waits
  // last until then.
  std::atomic<int> waiting{0};
  clock.on_sleep = [&](std::uint32_t) {
    if (++waiting == 3) ui.cancel = true;
    hold_until_stopped();
  };
  std::string error;
  EXPECT_FALSE(engine().download_all(jobs, error));
  EXPECT_EQ(error, "cancelled");
  EXPECT_EQ(waiting.load(), 3);
  // Each kept its valid prefix for the next run, and none was tried again.
  for (const BlobJob& j : jobs) {
    EXPECT_EQ(engine().staged_bytes(j.sha256, j.size), 10000u);
    EXPECT_EQ(requests_for(j.sha256), 1);
  }
}

TEST_F(DownloadAllTest, EmptyList) {
  std::vector<BlobJob> none;
  std::string error;
  EXPECT_TRUE(engine().download_all(none, error));
  ui.cancel = true;
  EXPECT_FALSE(engine().download_all(none, error));
  EXPECT_EQ(error, "cancelled");
}

}  // namespace
}  // namespace zrk
