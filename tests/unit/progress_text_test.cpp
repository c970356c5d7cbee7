#include "ui/progress_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zrk {
namespace {

constexpr std::uint32_t kNone = 0;
constexpr std::uint32_t kChecking = 1;
constexpr std::uint32_t kDownloading = 2;
constexpr std::uint32_t kInstalling = 3;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// One refresh with no history: the lines of the phases that need no samples.
TEST(ProgressDisplay, SingleRefreshShowsThePhaseLine) {
  struct Case {
    const char* name;
    std::uint32_t phase;
    std::uint64_t total;
    std::uint64_t done;
    bool marquee;
    int position;
    std::wstring detail;
  };
  const Case cases[] = {
      {"checking", kChecking, 2 * kGiB, 1572864, false, 7, L"Checked 1.5 MB of 2.00 GB"},
      {"checking complete", kChecking, 5 * kGiB, 5 * kGiB, false, 10000,
       L"Checked 5.00 GB of 5.00 GB"},
      {"checking done beyond total", kChecking, 100, 900, false, 10000,
       L"Checked 100 bytes of 100 bytes"},
      {"installing", kInstalling, 340, 12, false, 352, L"File 12 of 340"},
      {"installing nothing", kInstalling, 0, 0, false, 0, L"File 0 of 0"},
      {"installing done beyond total", kInstalling, 3, 5, false, 10000, L"File 3 of 3"},
      {"installing large counts are not grouped", kInstalling, 1234567, 1000000, false, 8100,
       L"File 1000000 of 1234567"},
      {"downloading nothing", kDownloading, 0, 0, false, 0, L"0 bytes of 0 bytes"},
      {"downloading done beyond total", kDownloading, 2048, 4096, false, 10000, L"2 KB of 2 KB"},
      {"none shows the worker's text", kNone, 100, 50, true, 0, L"worker says hi"},
      {"unknown phase: bar but worker's text", 7, 200, 50, false, 2500, L"worker says hi"},
      {"unknown phase, total 0", 0xFFFFFFFFu, 0, 9, false, 0, L"worker says hi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressDisplay display;
    const ProgressView view = display.update(c.phase, c.total, c.done, 1000, L"worker says hi");
    EXPECT_EQ(view.marquee, c.marquee);
    if (!c.marquee) {
      EXPECT_EQ(view.position, c.position);
    }
    EXPECT_EQ(narrow(view.detail), narrow(c.detail));
  }
}

TEST(ProgressDisplay, PositionIsTruncatedHundredthsOfAPercent) {
  EXPECT_EQ(progress_position(0, 0), 0);
  EXPECT_EQ(progress_position(1, 3), 3333);
  EXPECT_EQ(progress_position(2, 3), 6666);
  EXPECT_EQ(progress_position(9999, 10000), 9999);
  EXPECT_EQ(progress_position(UINT64_MAX, UINT64_MAX), 10000);
  EXPECT_EQ(progress_position(UINT64_MAX - 1, UINT64_MAX), 10000);  // double precision
}

struct Refresh {
  std::uint32_t tick;
  std::uint64_t done;
};

// Refreshes every 200 ms from start for ms milliseconds, done growing from
// `from` by `bytes` evenly (the last refresh lands exactly on from + bytes).
std::vector<Refresh> steady(std::uint32_t start, std::uint32_t ms, std::uint64_t from,
                            std::uint64_t bytes) {
  std::vector<Refresh> out;
  const std::uint32_t steps = ms / 200;
  for (std::uint32_t i = 0; i <= steps; ++i) {
    out.push_back({start + i * 200, from + bytes * i / steps});
  }
  return out;
}

std::vector<Refresh> concat(std::vector<Refresh> a, const std::vector<Refresh>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The download line after a sequence of refreshes in the download phase.
TEST(ProgressDisplay, DownloadLineFollowsTheSampleWindow) {
  struct Case {
    const char* name;
    std::uint64_t total;
    std::vector<Refresh> refreshes;
    int position;
    std::wstring detail;
  };
  const std::uint32_t wrap = 0xFFFFF000u;  // 4096 ms before the tick counter wraps
  const Case cases[] = {
      {"the example: 24 MiB in six seconds", 2 * kGiB, steady(5000, 6000, 488 * kMiB, 24 * kMiB),
       2500, L"512.0 MB of 2.00 GB   -   4.0 MB/s   -   about 6 min left"},
      {"same across a wrap of the tick count", 2 * kGiB, steady(wrap, 6000, 488 * kMiB, 24 * kMiB),
       2500, L"512.0 MB of 2.00 GB   -   4.0 MB/s   -   about 6 min left"},
      {"older samples leave the window", 2 * kGiB,
       concat({{0, 0}, {2000, 100 * kMiB}}, steady(4000, 6000, 488 * kMiB, 24 * kMiB)), 2500,
       L"512.0 MB of 2.00 GB   -   4.0 MB/s   -   about 6 min left"},
      {"third refresh: 0.4 s is too short for a speed",
       100 * kMiB,
       {{0, 0}, {200, kMiB}, {400, 2 * kMiB}},
       200,
       L"2.0 MB of 100.0 MB"},
      {"fourth refresh: the first speed",
       100 * kMiB,
       {{0, 0}, {200, kMiB}, {400, 2 * kMiB}, {600, 3 * kMiB}},
       300,
       L"3.0 MB of 100.0 MB   -   5.0 MB/s   -   about 19 s left"},
      {"exactly 0.5 s: no speed yet",
       100 * kMiB,
       {{0, 0}, {500, kMiB}},
       100,
       L"1.0 MB of 100.0 MB"},
      {"just over 0.5 s",
       100 * kMiB,
       {{0, 0}, {501, kMiB}},
       100,
       L"1.0 MB of 100.0 MB   -   2.0 MB/s   -   about 50 s left"},
      {"two samples far apart are both kept",
       100 * kMiB,
       {{0, 0}, {10000, 10 * kMiB}},
       1000,
       L"10.0 MB of 100.0 MB   -   1.0 MB/s   -   about 2 min left"},
      {"stall: bytes stopped six seconds ago", kGiB,
       concat(steady(0, 2000, 0, 20 * kMiB), steady(2200, 6000, 20 * kMiB, 0)), 195,
       L"20.0 MB of 1.00 GB"},
      {"stall not yet six seconds long", kGiB,
       concat(steady(0, 2000, 0, 20 * kMiB), steady(2200, 5600, 20 * kMiB, 0)), 195,
       L"20.0 MB of 1.00 GB   -   341 KB/s   -   about 50 min left"},
      {"slow: speed shown, estimate beyond 100 hours is not", 2 * kGiB, steady(0, 6000, 0, 12), 0,
       L"12 bytes of 2.00 GB   -   2 bytes/s"},
      {"one byte per second is not a speed", 2 * kGiB, steady(0, 6000, 0, 6), 0,
       L"6 bytes of 2.00 GB"},
      {"estimate of exactly 100 hours is shown", 6144 + 368640000, steady(0, 6000, 0, 6144), 0,
       L"6 KB of 351.6 MB   -   1 KB/s   -   about 100 h 00 min left"},
      {"estimate one second beyond 100 hours is not", 6144 + 368640000 + 1024,
       steady(0, 6000, 0, 6144), 0, L"6 KB of 351.6 MB   -   1 KB/s"},
      {"done went backwards: no speed",
       100 * kMiB,
       {{0, 50 * kMiB}, {1000, 40 * kMiB}},
       4000,
       L"40.0 MB of 100.0 MB"},
      {"done beyond total is clamped before sampling",
       10 * kMiB,
       {{0, 9 * kMiB}, {1000, 12 * kMiB}},
       10000,
       L"10.0 MB of 10.0 MB   -   1.0 MB/s   -   about 0 s left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressDisplay display;
    ProgressView view;
    for (const Refresh& r : c.refreshes) {
      view = display.update(kDownloading, c.total, r.done, r.tick, L"ignored");
    }
    EXPECT_FALSE(view.marquee);
    EXPECT_EQ(view.position, c.position);
    EXPECT_EQ(narrow(view.detail), narrow(c.detail));
  }
}

// Bytes already there (staged, or resumed from an earlier run) move the bar and
// the amounts at once but are no transfer: the speed and the time left come
// from what arrives over the network only.
TEST(ProgressDisplay, BytesAlreadyThereDoNotCountTowardsTheSpeed) {
  struct ReusedRefresh {
    std::uint32_t tick;
    std::uint64_t done;
    std::uint64_t reused;
  };
  struct Case {
    const char* name;
    std::uint64_t total;
    std::vector<ReusedRefresh> refreshes;
    int position;
    std::wstring detail;
  };
  const Case cases[] = {
      {"a resume at the start: 900 MB found, then 1 MB/s",
       kGiB,
       {{0, 0, 0}, {200, 900 * kMiB, 900 * kMiB}, {2000, 902 * kMiB, 900 * kMiB}},
       8808,
       L"902.0 MB of 1.00 GB   -   1.0 MB/s   -   about 2 min left"},
      {"a staged blob reached in the middle of the transfer",
       100 * kMiB,
       {{0, 10 * kMiB, 0}, {1000, 11 * kMiB, 0}, {2000, 62 * kMiB, 50 * kMiB}},
       6200,
       L"62.0 MB of 100.0 MB   -   1.0 MB/s   -   about 38 s left"},
      {"everything was already there: no speed",
       10 * kMiB,
       {{0, 0, 0}, {1000, 10 * kMiB, 10 * kMiB}, {2000, 10 * kMiB, 10 * kMiB}},
       10000,
       L"10.0 MB of 10.0 MB"},
      {"reused read ahead of done is held to done",
       10 * kMiB,
       {{0, kMiB, 0}, {1000, 2 * kMiB, 3 * kMiB}},
       2000,
       L"2.0 MB of 10.0 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressDisplay display;
    ProgressView view;
    for (const ReusedRefresh& r : c.refreshes) {
      view = display.update(kDownloading, c.total, r.done, r.tick, L"ignored", r.reused);
    }
    EXPECT_EQ(view.position, c.position);
    EXPECT_EQ(narrow(view.detail), narrow(c.detail));
  }
}

// A delta: total and done count only what is fetched, so the speed and the
// time left are those of the fetch; the bytes taken from the installed file
// are shown beside them and never move the bar or the estimate.
TEST(ProgressDisplay, DeltaShowsTheFetchAndTheReusedBytesBeside) {
  struct SeededRefresh {
    std::uint32_t tick;
    std::uint64_t done;
    std::uint64_t seeded;
  };
  struct Case {
    const char* name;
    std::uint64_t total;
    std::vector<SeededRefresh> refreshes;
    int position;
    std::wstring detail;
  };
  const Case cases[] = {
      {"200 MB copied while 1 MB of 2 MB arrived at 1 MB/s",
       2 * kMiB,
       {{0, 0, 0}, {1000, kMiB, 200 * kMiB}},
       5000,
       L"1.0 MB of 2.0 MB   -   1.0 MB/s   -   about 1 s left   -   200.0 MB reused"},
      {"copies alone: the bar and the estimate stand still",
       4 * kMiB,
       {{0, kMiB, 0}, {1000, kMiB, 500 * kMiB}, {2000, kMiB, 900 * kMiB}},
       2500,
       L"1.0 MB of 4.0 MB   -   900.0 MB reused"},
      {"nothing reused yet: no reused part",
       4 * kMiB,
       {{0, 0, 0}, {1000, kMiB, 0}},
       2500,
       L"1.0 MB of 4.0 MB   -   1.0 MB/s   -   about 3 s left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressDisplay display;
    ProgressView view;
    for (const SeededRefresh& r : c.refreshes) {
      view = display.update(kDownloading, c.total, r.done, r.tick, L"ignored", 0, r.seeded);
    }
    EXPECT_EQ(view.position, c.position);
    EXPECT_EQ(narrow(view.detail), narrow(c.detail));
  }
  // Outside the download phase the reused count shows nowhere.
  ProgressDisplay display;
  EXPECT_EQ(narrow(display.update(kChecking, kMiB, 0, 0, L"", 0, kMiB).detail),
            "Checked 0 bytes of 1.0 MB");
}

TEST(ProgressDisplay, SampleQueueStaysBoundedOverALongDownload) {
  ProgressDisplay display;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    display.update(kDownloading, 100 * kGiB, i * kMiB, i * 200, L"");
    ASSERT_LE(display.samples().size(), 31u);
  }
  EXPECT_EQ(display.samples().size(), 31u);
  EXPECT_EQ(display.samples().front().tick, 4969u * 200);
}

TEST(ProgressDisplay, PhaseChangeEmptiesTheSamples) {
  struct Case {
    const char* name;
    std::uint32_t between;  // the phase shown for one refresh between two downloads
  };
  const Case cases[] = {{"none", kNone}, {"checking", kChecking}, {"installing", kInstalling}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressDisplay display;
    ProgressView view;
    for (const Refresh& r : steady(0, 3000, 0, 30 * kMiB)) {
      view = display.update(kDownloading, kGiB, r.done, r.tick, L"");
    }
    ASSERT_NE(view.detail.find(L"/s"), std::wstring::npos);

    view = display.update(c.between, 10, 5, 3200, L"between");
    EXPECT_TRUE(display.samples().empty());
    EXPECT_EQ(view.marquee, c.between == kNone);

    // The next download starts from scratch: three refreshes show no speed.
    const std::vector<Refresh> again = steady(3400, 600, 30 * kMiB, 6 * kMiB);
    for (std::size_t i = 0; i < again.size(); ++i) {
      view = display.update(kDownloading, kGiB, again[i].done, again[i].tick, L"");
      EXPECT_EQ(display.samples().size(), i + 1);
      EXPECT_EQ(view.detail.find(L"/s") != std::wstring::npos, i == 3) << "refresh " << i;
    }
  }
}

TEST(ProgressDisplay, NoneAfterACountedPhaseReturnsToTheWorkersText) {
  ProgressDisplay display;
  ProgressView view = display.update(kInstalling, 4, 2, 0, L"old detail");
  EXPECT_FALSE(view.marquee);
  EXPECT_EQ(narrow(view.detail), "File 2 of 4");
  view = display.update(kNone, 4, 2, 200, L"Starting the game...");
  EXPECT_TRUE(view.marquee);
  EXPECT_EQ(narrow(view.detail), "Starting the game...");
  view = display.update(kNone, 0, 0, 400, L"");
  EXPECT_TRUE(view.marquee);
  EXPECT_TRUE(view.detail.empty());
}

}  // namespace
}  // namespace zrk
