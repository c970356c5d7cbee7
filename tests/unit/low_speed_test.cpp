#include "net/low_speed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zrk {
namespace {

// Reads as (ms, bytes) on an injected clock; the index of the first read
// that ends a window with too few bytes, or -1.
TEST(LowSpeedCheck, AWindowWithTooFewBytesIsAStall) {
  struct Read {
    std::uint32_t at_ms;
    std::uint64_t bytes;
  };
  struct Case {
    const char* name;
    std::uint32_t start_ms;
    std::vector<Read> reads;
    int stalled_at;
  };
  // 1024 bytes per second over 2 s: a window needs 2048 bytes.
  const Case cases[] = {
      {"a trickle: one byte every 0.9 s", 0, {{900, 1}, {1800, 1}, {2700, 1}}, 2},
      {"exactly enough per window", 0, {{1000, 1024}, {2000, 1024}, {4000, 2048}}, -1},
      {"one byte short", 0, {{1000, 1024}, {2000, 1023}}, 1},
      {"a fast window then a slow one", 0, {{500, 100000}, {2000, 1}, {3000, 1}, {4000, 1}}, 3},
      {"a silence then a big read in time", 0, {{1999, 4096}, {2000, 0}}, -1},
      {"the counter wraps inside a window",
       0xFFFFFC00u,
       {{0xFFFFFFFFu, 1}, {600, 1}, {1100, 1}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LowSpeedCheck check;
    check.start(1024, 2, c.start_ms);
    int stalled = -1;
    for (std::size_t i = 0; i < c.reads.size() && stalled < 0; ++i) {
      if (!check.add(c.reads[i].bytes, c.reads[i].at_ms)) stalled = static_cast<int>(i);
    }
    EXPECT_EQ(stalled, c.stalled_at);
  }
}

TEST(LowSpeedCheck, NoRuleWithoutARate) {
  LowSpeedCheck check;
  check.start(0, 60, 0);
  for (std::uint32_t t = 0; t < 600000; t += 60000) EXPECT_TRUE(check.add(0, t));
}

}  // namespace
}  // namespace zrk
