#include "net/rate_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zrk {
namespace {

// A clock that moves only when the bucket waits (or the test moves it).
struct FakeTime {
  std::uint32_t now = 0;
  std::vector<std::uint32_t> waits;
  int stop_after = -1;  // the wait with this index reports a stop

  RateClock clock() {
    RateClock c;
    c.now_ms = [this] { return now; };
    c.wait = [this](std::uint32_t ms) {
      if (stop_after >= 0 && static_cast<int>(waits.size()) == stop_after) return false;
      waits.push_back(ms);
      now += ms;
      return true;
    };
    return c;
  }
};

// Reads of a fixed size for `seconds` of fake time: what passes is the full
// bucket plus the rate times the time, never more, and no more than one read
// short of it.
TEST(TokenBucket, PassesTheRateOverTimePlusOneBucket) {
  struct Case {
    std::uint64_t rate;
    std::uint64_t burst;
    std::uint64_t read;
  };
  const Case cases[] = {
      {1000, 100, 64},              // reads smaller than the bucket
      {1000, 100, 4096},            // reads larger: granted in part
      {3, 1, 1},                    // a few bytes per second
      {1u << 20, 0, 64 * 1024},     // default bucket: 16 KiB floor below 10 MiB/s
      {100u << 20, 0, 256 * 1024},  // default bucket: a tenth of a second
      {7777, 333, 1000},            // rates that do not divide a millisecond
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "rate " << c.rate << " burst " << c.burst << " read " << c.read);
    FakeTime time;
    time.now = 4000000000u;  // the tick counter wraps during the run
    TokenBucket bucket(c.rate, time.clock(), c.burst);
    const std::uint64_t burst = bucket.burst();
    if (c.burst == 0) {
      EXPECT_EQ(burst, std::max<std::uint64_t>(c.rate / 10, 16 * 1024));
    }
    const std::uint32_t start = time.now;
    std::uint64_t passed = 0;
    while (static_cast<std::uint32_t>(time.now - start) < 10000) {
      const std::uint64_t got = bucket.take(c.read);
      ASSERT_GE(got, 1u);
      ASSERT_LE(got, c.read);
      passed += got;
    }
    const std::uint64_t elapsed = static_cast<std::uint32_t>(time.now - start);
    const std::uint64_t allowed = burst + c.rate * elapsed / 1000;
    EXPECT_LE(passed, allowed);
    EXPECT_GE(passed + c.read, allowed);
    for (const std::uint32_t ms : time.waits) {
      EXPECT_GE(ms, 1u);
      EXPECT_LE(ms, TokenBucket::kMaxWaitMs);
    }
  }
}

TEST(TokenBucket, StartsFullAndGrantsWhatIsThereWithoutWaiting) {
  FakeTime time;
  TokenBucket bucket(1000, time.clock(), 500);
  EXPECT_EQ(bucket.take(300), 300u);
  EXPECT_EQ(bucket.take(300), 200u);  // the rest, at once
  EXPECT_TRUE(time.waits.empty());
  // Empty: waits long enough for the whole read at 1 byte per millisecond.
  EXPECT_EQ(bucket.take(50), 50u);
  EXPECT_EQ(time.waits, (std::vector<std::uint32_t>{50}));
}

TEST(TokenBucket, IdleTimeFillsOnlyUpToTheBucket) {
  FakeTime time;
  TokenBucket bucket(1000, time.clock(), 500);
  EXPECT_EQ(bucket.take(500), 500u);
  time.now += 60000;  // a minute without reads
  EXPECT_EQ(bucket.take(100000), 500u);
  EXPECT_TRUE(time.waits.empty());
}

TEST(TokenBucket, BytesGivenBackCanBeTakenAgain) {
  FakeTime time;
  TokenBucket bucket(1000, time.clock(), 1000);
  EXPECT_EQ(bucket.take(1000), 1000u);
  bucket.give_back(600);  // the read got only 400
  EXPECT_EQ(bucket.take(1000), 600u);
  bucket.give_back(5000);  // never beyond a full bucket
  EXPECT_EQ(bucket.take(5000), 1000u);
  EXPECT_TRUE(time.waits.empty());
}

// Several transfers share one bucket: together they get the rate, not each.
TEST(TokenBucket, TransfersSharingTheBucketShareTheRate) {
  FakeTime time;
  TokenBucket bucket(2000, time.clock(), 200);
  std::uint64_t per_transfer[3] = {};
  while (time.now < 5000) {
    for (std::uint64_t& got : per_transfer) got += bucket.take(100);
  }
  const std::uint64_t total = per_transfer[0] + per_transfer[1] + per_transfer[2];
  EXPECT_LE(total, 200 + 2000u * time.now / 1000);
  EXPECT_GE(total + 300, 200 + 2000u * time.now / 1000);
  for (const std::uint64_t got : per_transfer) EXPECT_GT(got, 0u);
}

// A stop during a wait ends the read at once with 0; a slow rate never makes
// one wait longer than the cap, so a stop is seen soon either way.
TEST(TokenBucket, AStopCutsTheWaitShort) {
  FakeTime time;
  TokenBucket bucket(1, time.clock(), 1);  // one byte per second
  EXPECT_EQ(bucket.take(1), 1u);
  time.stop_after = 3;
  EXPECT_EQ(bucket.take(1), 0u);
  EXPECT_EQ(time.waits, (std::vector<std::uint32_t>{100, 100, 100}));
}

TEST(TokenBucket, AHugeRateNeverOverflows) {
  FakeTime time;
  TokenBucket bucket(UINT64_MAX, time.clock());
  EXPECT_EQ(bucket.burst(), UINT64_MAX / 10);
  time.now += 0xFFFFFFFFu;
  EXPECT_EQ(bucket.take(1u << 30), 1u << 30);
  EXPECT_TRUE(time.waits.empty());
}

}  // namespace
}  // namespace zrk
