#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "download_fixture.h"
#include "manifest/chunk_index.h"
#include "manifest/chunker.h"
#include "support/fs.h"
#include "support/sha256.h"

namespace zrk {
namespace {

using test::make_content;

constexpr const char* kPath = "data/big.pak";

class DeltaTest : public test::DownloadEngineTest {
 protected:
  // Publishes target with its index and returns the job for it at path.
  static std::string index_of(const std::string& target) {
    std::vector<ChunkRecord> records;
    std::string error;
    EXPECT_TRUE(cut_and_hash_memory(chunk_params_for(target.size()), kChunkDigestSize,
                                    reinterpret_cast<const unsigned char*>(target.data()),
                                    target.size(), records, error))
        << error;
    ChunkIndex made;
    EXPECT_TRUE(make_chunk_index(chunk_params_for(target.size()), coarse_params(), target.size(),
                                 kChunkDigestSize, records, made));
    return write_chunk_index(made);
  }
  BlobJob publish(const std::string& target, const std::string& path = kPath) {
    const std::string index = index_of(target);
    last_index = index;
    BlobJob job;
    job.sha256 = server->put_blob(target);
    job.size = target.size();
    job.chunks.sha256 = DigestText(server->put_blob(index));
    job.chunks.size = index.size();
    job.path = path;
    return job;
  }
  // Installs content at path as a file of the recorded release whose index
  // is on the server (and in the store when stored), vouched for by the
  // hash cache when vouch; returns the index's digest.
  std::string install_recorded(const std::string& path, const std::string& content, bool leaving,
                               bool stored = false, bool vouch = true) {
    const BlobJob published = publish(content, path);
    test::write_bytes(game(path), content);
    if (stored) {
      test::write_bytes(layout().stored_index_path(published.chunks.sha256.str()),
                        index_of(content));
    }
    std::uint64_t size = 0;
    std::uint64_t time = 0;
    EXPECT_TRUE(file_info(game(path), size, time));
    if (vouch) hash_cache().put(path, published.sha256, size, time);
    seeds_.push_back({path, content.size(), published.sha256, published.chunks, leaving});
    engine().set_installed_seeds(seeds_);
    return published.chunks.sha256.str();
  }
  // Hands the engine no installed-release seeds any more.
  void forget_seeds() {
    seeds_.clear();
    engine().set_installed_seeds({});
  }
  // The installed-release seeds handed to the engine so far.
  std::vector<InstalledSeed> seeds_;
  // Requests for a blob of the server.
  std::size_t requests_for(const std::string& digest) { return ranges(digest).size(); }
  // The [first, last] byte of every ranged request for the blob of size
  // bytes (a range open at its end runs to the last byte); a request without
  // a Range header fails the test.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans(const std::string& digest,
                                                             std::uint64_t size) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const std::string& range : ranges(digest)) {
      EXPECT_FALSE(range.empty()) << "a whole download";
      if (range.empty()) continue;
      // A request may ask for several ranges: "bytes=a-b,c-d".
      std::string list = range.substr(6);  // after "bytes="
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string span = list.substr(0, comma);
        list = comma == std::string::npos ? std::string() : list.substr(comma + 1);
        const std::string last = span.substr(span.find('-') + 1);
        out.emplace_back(std::stoull(span.substr(0, span.find('-'))),
                         last.empty() ? size - 1 : std::stoull(last));
      }
    }
    return out;
  }
  std::uint64_t fetched_bytes(const std::string& digest, std::uint64_t size) {
    std::uint64_t total = 0;
    for (const auto& [first, last] : spans(digest, size)) total += last - first + 1;
    return total;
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
  std::string last_index;  // the bytes of the index publish made last
};

// Where the fine entries of the coarse chunk holding byte `at` of the file
// lie in index (bytes from to end).
std::pair<std::uint64_t, std::uint64_t> entries_of_coarse_at(const std::string& bytes,
                                                             std::uint64_t at) {
  ChunkIndex index;
  std::string error;
  EXPECT_TRUE(read_chunk_index(bytes, index, error)) << error;
  ChunkIndexHead head;
  EXPECT_TRUE(read_chunk_index_header(bytes, head, error));
  EXPECT_TRUE(
      read_chunk_index_head(std::string_view(bytes).substr(0, head.head_size()), head, error));
  std::uint64_t offset = 0;
  std::size_t fine = 0;
  for (std::size_t k = 0; k < index.coarse.size(); ++k) {
    std::uint64_t length = 0;
    for (std::uint32_t i = 0; i < index.coarse[k].count; ++i)
      length += index.chunks[fine + i].length;
    fine += index.coarse[k].count;
    if (at < offset + length) return {head.fine_offset(k), head.fine_offset(k + 1)};
    offset += length;
  }
  ADD_FAILURE() << "no coarse chunk holds " << at;
  return {0, 0};
}

// The bytes the Range headers of the requests asked for.
std::uint64_t ranged_bytes(const std::vector<std::string>& ranges) {
  std::uint64_t sum = 0;
  for (const std::string& range : ranges) {
    const std::string span = range.substr(6);  // after "bytes="
    sum += std::stoull(span.substr(span.find('-') + 1)) -
           std::stoull(span.substr(0, span.find('-'))) + 1;
  }
  return sum;
}

// The progress of a delta counts what crosses the network: it starts at the
// index's header alone, grows by the rest of the index it fetches and by the
// planned fetch, and the copied bytes go beside it.
TEST_F(DeltaTest, ProgressCountsTheFetchAndTheCopiesBeside) {
  const std::string old = make_content(400000, 1);
  std::string target = old;
  target.replace(200000, 100, make_content(100, 2));
  BlobJob job = publish(target);
  test::write_bytes(game(kPath), old);

  std::string error;
  ASSERT_TRUE(run(job, error)) << error;
  EXPECT_TRUE(job.delta);
  EXPECT_EQ(first_total, kChunkIndexHeaderSize);
  EXPECT_EQ(test::read_bytes(blob(job.sha256)), target);
  const std::vector<std::string> fetched = ranges(job.sha256);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(ui.done.load(), ui.total.load());
  EXPECT_LT(ui.total.load(), target.size() / 4);
  const std::uint64_t index_bytes = ranged_bytes(ranges(job.chunks.sha256.str()));
  EXPECT_LT(index_bytes, job.chunks.size);
  EXPECT_EQ(ui.seeded.load() + ui.total.load() - index_bytes, target.size());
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

// Of the index only the head and the fine entries of the coarse chunk with the
// change are fetched; the rest of the fine table is never asked for.
TEST_F(DeltaTest, OnlyTheChangedCoarseChunksEntriesAreFetched) {
  const std::string old = make_content(3000000, 20);
  std::string target = old;
  target.replace(1500000, 100, make_content(100, 21));
  BlobJob job = publish(target);
  test::write_bytes(game(kPath), old);

  std::string error;
  ASSERT_TRUE(run(job, error)) << error;
  EXPECT_EQ(test::read_bytes(blob(job.sha256)), target);
  const std::vector<std::string> index_ranges = ranges(job.chunks.sha256.str());
  ChunkIndexHead head;
  ASSERT_TRUE(read_chunk_index_header(last_index, head, error));
  ASSERT_GE(index_ranges.size(), 3u);
  EXPECT_EQ(index_ranges[0], "bytes=0-" + std::to_string(kChunkIndexHeaderSize - 1));
  EXPECT_EQ(index_ranges[1], "bytes=" + std::to_string(kChunkIndexHeaderSize) + "-" +
                                 std::to_string(head.head_size() - 1));
  // The change's coarse chunk and at most its neighbour, in one range.
  const auto [from, end] = entries_of_coarse_at(last_index, 1500000);
  ASSERT_EQ(index_ranges.size(), 3u);
  const std::string fine = index_ranges[2].substr(6);
  EXPECT_LE(std::stoull(fine.substr(0, fine.find('-'))), from);
  EXPECT_GE(std::stoull(fine.substr(fine.find('-') + 1)) + 1, end);
  EXPECT_LT(ranged_bytes({index_ranges[2]}),
            2 * coarse_params().maximum * (2 + kChunkDigestSize) + 1);
  EXPECT_LT(ranged_bytes(index_ranges) * 4, job.chunks.size);
  EXPECT_EQ(ui.done.load(), ui.total.load());
}

// Damage in the index on the server: the head checks itself and each fetched
// coarse chunk's entries are checked against its digest (the whole download
// takes over); damage where nothing is fetched costs nothing.
TEST_F(DeltaTest, ADamagedIndexIsFoundWhereItIsRead) {
  struct Case {
    const char* what;
    bool in_head;  // else in the fine entries of the coarse chunk at `at`
    std::uint64_t at;
    bool delta;          // the delta still finishes
    const char* logged;  // nullptr: nothing to look for
  };
  const Case cases[] = {
      {"a coarse digest", true, 0, false, "the head does not match its digest"},
      {"the changed coarse chunk's entries", false, 1500000, false, "do not match its digest"},
      {"entries never fetched", false, 100000, true, nullptr},
  };
  unsigned content = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string old = make_content(3000000, ++content);
    std::string target = old;
    target.replace(1500000, 100, make_content(100, ++content));
    BlobJob job = publish(target);
    test::write_bytes(game(kPath), old);
    std::string damaged = last_index;
    const std::uint64_t spot =
        c.in_head ? kChunkIndexHeaderSize + 10 : entries_of_coarse_at(last_index, c.at).first + 7;
    damaged[spot] = static_cast<char>(damaged[spot] ^ 0x20);
    server->put_file("files/" + job.chunks.sha256.str(), damaged);

    std::string error;
    ASSERT_TRUE(run(job, error)) << error;
    EXPECT_EQ(test::read_bytes(blob(job.sha256)), target);
    const std::vector<std::string> fetched = ranges(job.sha256);
    EXPECT_EQ(!fetched.empty() && fetched.back().empty(), !c.delta);
    if (c.logged != nullptr) {
      EXPECT_TRUE(logged(c.logged));
    }
    EXPECT_EQ(logged("delta " + job.sha256 + ": fetching "), c.delta);
  }
}

// A server that ignores Range for the index costs only the whole download.
TEST_F(DeltaTest, AnIndexServedWithoutRangesGivesTheWholeDownload) {
  const std::string old = make_content(400000, 24);
  std::string target = old;
  target.replace(1000, 10, "0123456789");
  BlobJob job = publish(target);
  test::write_bytes(game(kPath), old);
  rule(job.chunks.sha256.str(), "\"ignore_range\":true");

  std::string error;
  ASSERT_TRUE(run(job, error)) << error;
  EXPECT_EQ(test::read_bytes(blob(job.sha256)), target);
  EXPECT_EQ(ranges(job.sha256), (std::vector<std::string>{""}));
  EXPECT_TRUE(logged("the chunk index cannot be used (the server ignores byte ranges)"));
  EXPECT_EQ(ui.done.load(), ui.total.load());
}

// Whether other installed files join is judged on the target's coarse
// chunks before any fine entry is fetched: a file at the path that holds
// nearly all of them is enough (the other file's index is never fetched);
// one that holds half is joined by a file holding the rest, and each coarse
// chunk either holds takes its fine entries from that seed, so only those
// where the two meet are fetched. The completed index is staged as the
// published blob, to be kept with the installed file.
TEST_F(DeltaTest, CoarseChunksAnySeedHoldsAreNotFetched) {
  struct Case {
    const char* what;
    bool halves;  // else the file at the path is the old content, changed
  };
  unsigned content = 90;
  for (const Case c : {Case{"nearly all at the path", false}, Case{"half at the path", true}}) {
    SCOPED_TRACE(c.what);
    // Large enough that the changed coarse chunk is within 1/16 of it.
    const std::string first = make_content(6000000, ++content);
    const std::string second = make_content(6000000, ++content);
    const std::string old = first + second;
    const std::string seed_index = install_recorded("old/b.pak", c.halves ? second : old, true);
    std::string target = old;
    target.replace(9000000, 100, make_content(100, ++content));
    BlobJob job = publish(target);
    test::write_bytes(game(kPath), c.halves ? first : old);

    std::string error;
    ASSERT_TRUE(run(job, error)) << error;
    EXPECT_EQ(test::read_bytes(blob(job.sha256)), target);
    EXPECT_EQ(requests_for(seed_index), c.halves ? 1u : 0u);
    EXPECT_TRUE(logged(c.halves ? "reused from data/big.pak, old/b.pak\r\n"
                                : "reused from data/big.pak\r\n"));
    ChunkIndexHead head;
    ASSERT_TRUE(read_chunk_index_header(last_index, head, error));
    std::uint64_t entry_bytes = 0;
    for (const auto& [first_byte, last_byte] : spans(job.chunks.sha256.str(), job.chunks.size)) {
      if (first_byte >= head.head_size()) entry_bytes += last_byte - first_byte + 1;
    }
    // The change's coarse chunk, and in halves the seam's: a few of the
    // fine table's many.
    const std::uint64_t fine_table = job.chunks.size - head.head_size();
    EXPECT_GT(entry_bytes, 0u);
    EXPECT_LE(entry_bytes, 4 * coarse_params().maximum * head.fine_entry_size());
    EXPECT_LT(entry_bytes * 10, fine_table);
    EXPECT_EQ(test::read_bytes(blob(job.chunks.sha256.str())), last_index);
    EXPECT_EQ(ui.done.load(), ui.total.load());
    forget_seeds();
  }
}

// A file moved to another path (with a few changes) is assembled from the
// recorded file's index, fetched by its digest or kept in the store, and the
// few changed spots: it costs about its index, and the installed file is
// read only for the copies.
TEST_F(DeltaTest, AMovedFileIsAssembledFromTheRecordedFilesIndex) {
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "kept in the store" : "fetched by its digest");
    const std::string old = make_content(1500000, stored ? 21 : 22);
    std::string target = old;
    for (const std::size_t at : {100000u, 700000u, 1400000u}) {
      target.replace(at, 200, make_content(200, static_cast<unsigned>(at)));
    }
    const std::string old_path = stored ? "old/a.pak" : "old/b.pak";
    const std::string seed_index = install_recorded(old_path, old, true, stored);
    BlobJob job = publish(target);

    std::string error;
    ASSERT_TRUE(run(job, error)) << error;
    EXPECT_TRUE(job.delta);
    EXPECT_EQ(test::read_bytes(blob(job.sha256)), target);
    const std::uint64_t fetched = fetched_bytes(job.sha256, job.size);
    EXPECT_LT(fetched, target.size() / 20);
    EXPECT_EQ(requests_for(seed_index), stored ? 0u : 1u);
    EXPECT_TRUE(logged("delta " + job.sha256 + ": fetching "));
    EXPECT_TRUE(logged("reused from " + old_path + "\r\n"));
    // Everything fetched, the seed's index included, is in the progress.
    EXPECT_EQ(ui.done.load(), ui.total.load());
    EXPECT_EQ(ui.seeded.load() + fetched, target.size());
    forget_seeds();
  }
}

// A file split in two: each half is a delta from the recorded file, whose
// index is fetched once for both; each costs the chunks at its edges (cut
// otherwise in the old file) and its change.
TEST_F(DeltaTest, ASplitFileSeedsBothHalves) {
  const std::string first = make_content(600000, 31);
  const std::string second = make_content(500000, 32);
  const std::string seed_index = install_recorded("data/all.pak", first + second, true);
  std::string changed_second = second;
  changed_second.replace(250000, 50, make_content(50, 33));
  for (const auto& [path, content] : {std::pair<std::string, std::string>{"data/one.pak", first},
                                      {"data/two.pak", changed_second}}) {
    SCOPED_TRACE(path);
    BlobJob job = publish(content, path);
    std::string error;
    ASSERT_TRUE(run(job, error)) << error;
    EXPECT_TRUE(job.delta);
    EXPECT_EQ(test::read_bytes(blob(job.sha256)), content);
    EXPECT_TRUE(logged("delta " + job.sha256 + ": fetching "));
    EXPECT_LE(ranges(job.sha256).size(), 2u);
    EXPECT_LT(fetched_bytes(job.sha256, job.size), content.size() / 10);
  }
  EXPECT_EQ(requests_for(seed_index), 1u);
}

// A target made of two other files: copies come from both, each checked as
// written; a chunk of the second that changed after the plan is fetched
// (beside the chunks cut otherwise where the two meet).
TEST_F(DeltaTest, CopiesFromSeveralFilesAreEachChecked) {
  const std::string a = make_content(400000, 41);
  const std::string b = make_content(400000, 42);
  install_recorded("old/a.pak", a, true);
  install_recorded("old/b.pak", b, true);
  const std::string target = a + b;
  BlobJob job = publish(target, "new/ab.pak");
  after_seed_scan = [this, b] {
    std::string changed = b;
    changed[200000] = static_cast<char>(changed[200000] ^ 0x5A);
    test::write_bytes(game("old/b.pak"), changed);
  };

  std::string error;
  ASSERT_TRUE(run(job, error)) << error;
  EXPECT_EQ(test::read_bytes(blob(job.sha256)), target);
  EXPECT_TRUE(logged("reused from old/a.pak, old/b.pak"));
  EXPECT_TRUE(logged("no longer matches: fetching it"));
  const auto fetched = spans(job.sha256, job.size);
  EXPECT_TRUE(std::any_of(fetched.begin(), fetched.end(), [](const auto& span) {
    return span.first <= 600000 && 600000 <= span.second;
  }));
  EXPECT_LE(fetched.size(), 3u);
  EXPECT_LT(fetched_bytes(job.sha256, job.size), 200000u);
  EXPECT_EQ(ui.done.load(), ui.total.load());
}

// A file of the recorded release seeds another path only when the hash cache
// vouches for it; otherwise the job is no delta at all, and neither index is
// fetched.
TEST_F(DeltaTest, AFileTheCacheCannotVouchForSeedsNoOtherPath) {
  enum class Fault { no_entry, other_size, other_digest, repair };
  for (const Fault fault :
       {Fault::no_entry, Fault::other_size, Fault::other_digest, Fault::repair}) {
    SCOPED_TRACE(static_cast<int>(fault));
    options.repair = fault == Fault::repair;
    new_run();
    const std::string old = make_content(300000, 50 + static_cast<unsigned>(fault));
    const std::string seed_index =
        install_recorded("old/c.pak", old, true, false, fault != Fault::no_entry);
    if (fault == Fault::other_size) {
      test::write_bytes(game("old/c.pak"), old + "x");
    } else if (fault == Fault::other_digest) {
      std::uint64_t size = 0;
      std::uint64_t time = 0;
      ASSERT_TRUE(file_info(game("old/c.pak"), size, time));
      hash_cache().put("old/c.pak", std::string(64, '0'), size, time);
    }
    std::string target = old;
    target[1000] = static_cast<char>(target[1000] ^ 1);
    BlobJob job = publish(target, "new/c.pak");
    std::string error;
    ASSERT_TRUE(run(job, error)) << error;
    EXPECT_FALSE(job.delta);
    EXPECT_EQ(test::read_bytes(blob(job.sha256)), target);
    EXPECT_EQ(ranges(job.sha256), (std::vector<std::string>{""}));
    EXPECT_EQ(requests_for(job.chunks.sha256.str()), 0u);
    EXPECT_EQ(requests_for(seed_index), 0u);
    forget_seeds();
  }
}

// The file at the job's path, vouched for by the cache, is planned from its
// index without a scan: a change the cache missed (same size, the old time)
// shows only when its copy is checked, and that chunk is fetched.
TEST_F(DeltaTest, AVouchedFileAtThePathIsPlannedFromItsIndex) {
  const std::string old = make_content(400000, 61);
  install_recorded(kPath, old, true, true);
  std::string target = old;
  target.replace(300000, 100, make_content(100, 62));
  BlobJob job = publish(target);
  // A time of whole seconds, which every platform's setter keeps exactly, is
  // the one the cache knows, and the file gets it back after the change.
  const std::filesystem::path file{game(kPath)};
  const auto time = std::chrono::floor<std::chrono::seconds>(
      std::filesystem::last_write_time(file) - std::chrono::hours(1));
  std::filesystem::last_write_time(file, time);
  std::uint64_t size = 0;
  std::uint64_t write_time = 0;
  ASSERT_TRUE(file_info(game(kPath), size, write_time));
  hash_cache().put(kPath, sha256_hex(old), size, write_time);
  std::string changed = old;
  changed[50000] = static_cast<char>(changed[50000] ^ 0x5A);
  test::write_bytes(game(kPath), changed);
  std::filesystem::last_write_time(file, time);
  std::uint64_t write_time_after = 0;
  ASSERT_TRUE(file_info(game(kPath), size, write_time_after));
  ASSERT_EQ(write_time_after, write_time);

  std::string error;
  ASSERT_TRUE(run(job, error)) << error;
  EXPECT_EQ(test::read_bytes(blob(job.sha256)), target);
  EXPECT_TRUE(logged("the chunks of \"" + std::string(kPath) + "\" are known from its index"));
  EXPECT_TRUE(logged("no longer matches: fetching it"));
  EXPECT_EQ(ranges(job.sha256).size(), 2u);
}

// The file at the job's path whose index is not kept is cut as before: its
// index is never fetched, since cutting the file costs no bytes.
TEST_F(DeltaTest, AFileAtThePathWithoutAKeptIndexIsCutNotFetched) {
  const std::string old = make_content(400000, 81);
  const std::string seed_index = install_recorded(kPath, old, true);
  std::string target = old;
  target.replace(100000, 100, make_content(100, 82));
  BlobJob job = publish(target);

  std::string error;
  ASSERT_TRUE(run(job, error)) << error;
  EXPECT_EQ(test::read_bytes(blob(job.sha256)), target);
  EXPECT_EQ(requests_for(seed_index), 0u);
  EXPECT_FALSE(logged("are known from its index"));
  EXPECT_EQ(ranges(job.sha256).size(), 1u);
}

// A damaged index in the store is not used: it is deleted and the index is
// fetched by its digest instead.
TEST_F(DeltaTest, ADamagedStoredIndexIsFetchedAgain) {
  const std::string old = make_content(300000, 71);
  const std::string seed_index = install_recorded("old/d.pak", old, true, true);
  std::string damaged = test::read_bytes(layout().stored_index_path(seed_index));
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 1);
  test::write_bytes(layout().stored_index_path(seed_index), damaged);
  std::string target = old;
  target[150000] = static_cast<char>(target[150000] ^ 1);
  BlobJob job = publish(target, "new/d.pak");

  std::string error;
  ASSERT_TRUE(run(job, error)) << error;
  EXPECT_EQ(test::read_bytes(blob(job.sha256)), target);
  EXPECT_TRUE(
      logged("the stored chunk index of \"old/d.pak\" is not used: the chunk index does "
             "not match its digest"));
  EXPECT_EQ(requests_for(seed_index), 1u);
  EXPECT_EQ(ranges(job.sha256).size(), 1u);
}

}  // namespace
}  // namespace zrk
