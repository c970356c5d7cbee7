#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "manifest/chunk_index.h"
#include "manifest/chunker.h"

namespace zrk {
namespace {

using test::make_content;

constexpr const char* kPath = "data/big.pak";

class DeltaTest : public test::DownloadEngineTest {
 protected:
  // Publishes target with its index and returns the job for it at kPath.
  BlobJob publish(const std::string& target) {
    std::vector<ChunkRecord> records;
    std::string error;
    EXPECT_TRUE(cut_and_hash_memory(chunk_params_for(target.size()), kChunkDigestSize,
                                    reinterpret_cast<const unsigned char*>(target.data()),
                                    target.size(), records, error))
        << error;
    const std::string index = write_chunk_index(make_chunk_index(
        chunk_params_for(target.size()), target.size(), kChunkDigestSize, records));
    BlobJob job;
    job.sha256 = server->put_blob(target);
    job.size = target.size();
    job.chunks.sha256 = DigestText(server->put_blob(index));
    job.chunks.size = index.size();
    job.path = kPath;
    return job;
  }
  // Runs the job as the download stage does, the progress counted from 0.
  bool run(BlobJob& job, std::string& error) {
    std::vector<BlobJob> jobs{job};
    ui.total = engine().count_progress(jobs);
    ui.done = 0;
    ui.reused = 0;
    ui.seeded = 0;
    first_total = ui.total.load();
    job = jobs[0];
    return static_cast<bool>(engine().download_job(job, error));
  }
  std::uint64_t first_total = 0;
};

// The progress of a delta counts what crosses the network: it starts at the
// index alone, grows by the planned fetch, and the copied bytes go beside it.
TEST_F(DeltaTest, ProgressCountsTheFetchAndTheCopiesBeside) {
  const std::string old = make_content(400000, 1);
  std::string target = old;
  target.replace(200000, 100, make_content(100, 2));
  BlobJob job = publish(target);
  test::write_bytes(game(kPath), old);

  std::string error;
  ASSERT_TRUE(run(job, error)) << error;
  EXPECT_TRUE(job.delta);
  EXPECT_EQ(first_total, job.chunks.size);
  EXPECT_EQ(test::read_bytes(blob(job.sha256)), target);
  const std::vector<std::string> fetched = ranges(job.sha256);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(ui.done.load(), ui.total.load());
  EXPECT_LT(ui.total.load(), target.size() / 4);
  EXPECT_EQ(ui.seeded.load() + ui.total.load() - job.chunks.size, target.size());
  EXPECT_EQ(ui.reused.load(), 0u);
}

// A seed that changes after it was cut: each copied chunk is checked as it is
// written, and the one that no longer matches is fetched instead, so the
// ".part" stays a prefix of the target and the delta still finishes.
TEST_F(DeltaTest, ACopiedChunkThatNoLongerMatchesIsFetchedInstead) {
  const std::string old = make_content(400000, 3);
  std::string target = old;
  target.replace(300000, 100, make_content(100, 4));
  BlobJob job = publish(target);
  test::write_bytes(game(kPath), old);
  after_seed_scan = [this, old] {
    std::string changed = old;
    changed[50000] = static_cast<char>(changed[50000] ^ 0x5A);
    test::write_bytes(game(kPath), changed);
  };

  std::string error;
  ASSERT_TRUE(run(job, error)) << error;
  EXPECT_EQ(test::read_bytes(blob(job.sha256)), target);
  const std::vector<std::string> fetched = ranges(job.sha256);
  ASSERT_EQ(fetched.size(), 2u);
  // One request is the changed seed chunk's, around offset 50000 (the
  // other, for the change itself, may have gone ahead of it).
  bool covered = false;
  for (const std::string& range : fetched) {
    const std::string span = range.substr(6);  // after "bytes="
    const std::uint64_t from = std::stoull(span.substr(0, span.find('-')));
    const std::uint64_t to = std::stoull(span.substr(span.find('-') + 1));
    covered = covered || (from <= 50000 && 50000 <= to && to < 300000);
  }
  EXPECT_TRUE(covered) << fetched[0] << " " << fetched[1];
  EXPECT_TRUE(logged("no longer matches: fetching it"));
  EXPECT_EQ(ui.done.load(), ui.total.load());
}

// A seed far larger than the target is not read at all.
TEST_F(DeltaTest, ASeedFarLargerThanTheTargetIsNotScanned) {
  const std::string target = make_content(100000, 5);
  BlobJob job = publish(target);
  test::write_bytes(game(kPath), target);
  std::filesystem::resize_file(std::filesystem::path(game(kPath)), 2 * 100000 + (64u << 20) + 1);

  std::string error;
  ASSERT_TRUE(run(job, error)) << error;
  EXPECT_EQ(test::read_bytes(blob(job.sha256)), target);
  EXPECT_EQ(ranges(job.sha256), (std::vector<std::string>{""}));
  EXPECT_TRUE(logged("is far larger than the new one: downloading the whole file"));
  EXPECT_EQ(ui.done.load(), ui.total.load());
  EXPECT_EQ(ui.seeded.load(), 0u);
}

// Many scattered changes: the small fetches go ahead of the writer, all in
// one request where the server answers several ranges as multipart. Where it
// answers with one wide range instead, they come one per request after that
// probe, and the next file from that server is not probed again. The file is
// written in order and exact every time.
TEST_F(DeltaTest, ScatteredChangesAreFetchedAheadAndWrittenInOrder) {
  const std::string old = make_content(2000000, 6);
  struct Case {
    const char* name;
    const char* rule;   // nullptr: none
    std::size_t extra;  // requests beyond one per range; kOne: one request
  };
  constexpr std::size_t kOne = static_cast<std::size_t>(-1);
  const Case cases[] = {
      {"multipart answers", nullptr, kOne},
      {"one wide range", "\"multi_range\":\"wide\"", 1},
      {"the same server, another file", nullptr, 0},
  };
  unsigned seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++seed;
    std::string target = old;
    for (std::size_t at = 30000; at + 100 < target.size(); at += 150000) {
      target.replace(at, 100, make_content(100, static_cast<unsigned>(at) + seed));
    }
    server->reset();
    BlobJob job = publish(target);
    test::write_bytes(game(kPath), old);
    if (c.rule != nullptr) rule(job.sha256, c.rule);

    std::string error;
    ASSERT_TRUE(run(job, error)) << error;
    EXPECT_EQ(test::read_bytes(blob(job.sha256)), target);
    const std::string marker = "delta " + job.sha256 + ": ";
    const std::string log = log_text();
    const std::size_t end = log.find(" ranges fetched ahead", log.find(marker));
    ASSERT_NE(end, std::string::npos);
    const std::size_t start = log.rfind(marker, end) + marker.size();
    const std::size_t spans = std::stoul(log.substr(start, end - start));
    EXPECT_GE(spans, 10u);
    const std::vector<std::string> asked = ranges(job.sha256);
    if (c.extra == kOne) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(static_cast<std::size_t>(std::count(asked[0].begin(), asked[0].end(), ',')) + 1,
                spans);
    } else {
      EXPECT_EQ(asked.size(), spans + c.extra);
    }
    EXPECT_EQ(ui.done.load(), ui.total.load());
  }
}

// A fetched-ahead range that comes back wrong is fetched again by the writer,
// chunk-checked as before.
TEST_F(DeltaTest, AWrongRangeFetchedAheadIsFetchedAgain) {
  const std::string old = make_content(400000, 7);
  std::string target = old;
  target.replace(200000, 100, make_content(100, 8));
  BlobJob job = publish(target);
  test::write_bytes(game(kPath), old);
  rule(job.sha256, "\"corrupt\":true,\"count\":1");

  std::string error;
  ASSERT_TRUE(run(job, error)) << error;
  EXPECT_EQ(test::read_bytes(blob(job.sha256)), target);
  const std::vector<std::string> fetched = ranges(job.sha256);
  ASSERT_EQ(fetched.size(), 2u);
  EXPECT_EQ(fetched[0], fetched[1]);
  EXPECT_TRUE(logged("does not match its index digest"));
}

// A large seed is sampled first: one that shares nothing with the target is
// not scanned at all; one that shares most of it goes on to the delta.
TEST_F(DeltaTest, ALargeSeedSharingNothingIsNotScanned) {
  const std::size_t size = 17u << 20;
  struct Case {
    const char* name;
    unsigned target_seed;
    bool related;
  };
  const Case cases[] = {
      {"unrelated", 11, false},
      {"the target with a change", 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = make_content(size, c.target_seed);
    std::string seed = make_content(size, 13);
    if (c.related) {
      seed = target;
      seed.replace(size / 3, 5000, make_content(5000, 14));
    }
    BlobJob job = publish(target);
    test::write_bytes(game(kPath), seed);
    std::string error;
    ASSERT_TRUE(run(job, error)) << error;
    EXPECT_EQ(test::read_bytes(blob(job.sha256)), target);
    EXPECT_EQ(logged("delta " + job.sha256 + ": no sampled part of \"" + std::string(kPath) +
                     "\" is in the new file"),
              !c.related);
    EXPECT_EQ(logged("delta " + job.sha256 + ": fetching "), c.related);
    if (!c.related) {
      EXPECT_EQ(ranges(job.sha256), (std::vector<std::string>{""}));
    }
  }
}

}  // namespace
}  // namespace zrk
