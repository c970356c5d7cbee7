#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fake_clock.h"
#include "fake_ui.h"
#include "update/update_engine.h"

namespace zrk {
namespace {

// The engine's waits over a FakeClock: what they sleep is recorded, not slept.
struct Waiter {
  test::FakeUi ui;
  test::FakeClock clock;
  StateStore state;
  HashCache hash_cache;
  HttpSession http;
  UpdateEngine engine{ui, InstallLayout(), L"", http, state, hash_cache, clock.settings()};
};

TEST(WaitCancellable, FullWaitWithoutStopSleepsItInPolls) {
  struct Case {
    std::uint32_t ms;
    std::vector<std::uint32_t> sleeps;
  };
  const Case cases[] = {{300, {100, 100, 100}}, {250, {100, 100, 50}}, {0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    Waiter w;
    EXPECT_TRUE(w.engine.wait_cancellable(c.ms));
    EXPECT_EQ(w.clock.sleeps(), c.sleeps);
  }
}

TEST(WaitCancellable, StopConditionAlreadySet) {
  struct Case {
    const char* name;
    bool cancel;
    bool abort;
  };
  const Case cases[] = {{"cancel", true, false}, {"download abort", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Waiter w;
    w.ui.cancel = c.cancel;
    if (c.abort) w.engine.abort_downloads();
    EXPECT_TRUE(w.engine.stop_requested());
    EXPECT_FALSE(w.engine.wait_cancellable(10000));
    EXPECT_FALSE(w.engine.wait_cancellable(0));  // even a zero wait reports the stop
    EXPECT_TRUE(w.clock.sleeps().empty());
  }
}

TEST(WaitCancellable, StopDuringTheWaitEndsItAfterThePollUnderWay) {
  struct Case {
    const char* name;
    bool use_abort;
  };
  const Case cases[] = {{"cancel", false}, {"download abort", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Waiter w;
    EXPECT_FALSE(w.engine.stop_requested());
    // The stop arrives a quarter of a second into a 20-second wait, while
    // the third poll sleeps.
    w.clock.on_sleep = [&](std::uint32_t) {
      if (w.clock.slept() < 200) return;
      if (c.use_abort) {
        w.engine.abort_downloads();
      } else {
        w.ui.cancel = true;
      }
    };
    EXPECT_FALSE(w.engine.wait_cancellable(20000));
    EXPECT_EQ(w.clock.slept(), 300u);
  }
}

}  // namespace
}  // namespace zrk
