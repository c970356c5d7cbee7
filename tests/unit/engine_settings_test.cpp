// The bandwidth limit's effect on the low-speed rule, and that an engine puts
// the settings' limits on the session it is given.
#include <gtest/gtest.h>

#include <cstdint>

#include "fake_ui.h"
#include "update/update_engine.h"

namespace zrk {
namespace {

TEST(EngineSettings, TheLowSpeedRuleAsksForAtMostHalfTheLimit) {
  const struct {
    const char* name;
    std::uint64_t max_rate;
    std::uint32_t low_speed_bytes;  // the rule as given
    std::uint32_t expected;
  } cases[] = {
      {"no limit", 0, 1024, 1024},
      {"a limit far above the rule", 1u << 20, 1024, 1024},
      {"exactly twice the rule", 2048, 1024, 1024},
      {"one below twice the rule", 2047, 1024, 1023},
      {"a low limit", 1000, 1024, 500},
      {"one byte a second: the rule is off", 1, 1024, 0},
      {"a limit beyond 32 bits", std::uint64_t(1) << 40, 4000000000u, 4000000000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSettings settings;
    settings.max_rate = c.max_rate;
    settings.limits.low_speed_bytes = c.low_speed_bytes;
    settings.limits.low_speed_window_s = 7;
    settings.limits.small_fetch_deadline_ms = 1234;
    const TransferLimits limits = settings.transfer_limits();
    EXPECT_EQ(limits.low_speed_bytes, c.expected);
    EXPECT_EQ(limits.low_speed_window_s, 7u);
    EXPECT_EQ(limits.small_fetch_deadline_ms, 1234u);
  }
}

TEST(EngineSettings, TheEngineSetsItsLimitsOnTheSession) {
  test::FakeUi ui;
  StateStore state;
  HashCache hash_cache;
  HttpSession http;
  EngineSettings settings;
  settings.max_rate = 1000;
  settings.limits.low_speed_window_s = 5;
  const UpdateEngine engine(ui, InstallLayout(), L"http://127.0.0.1:9/", http, state, hash_cache,
                            settings);
  EXPECT_EQ(http.limits().low_speed_bytes, 500u);
  EXPECT_EQ(http.limits().low_speed_window_s, 5u);
}

}  // namespace
}  // namespace zrk
