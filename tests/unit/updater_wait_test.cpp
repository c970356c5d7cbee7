#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_ui.h"
#include "update/update_engine.h"

namespace zrk {
namespace {

using Clock = std::chrono::steady_clock;

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

TEST(WaitCancellable, FullWaitWithoutStopReturnsTrue) {
  test::FakeUi ui;
  UpdateEngine updater(ui);
  const auto start = Clock::now();
  EXPECT_TRUE(updater.wait_cancellable(300));
  EXPECT_GE(elapsed_ms(start), 290);  // the tick counter may be coarse by a few ms
}

TEST(WaitCancellable, ZeroReturnsAtOnce) {
  test::FakeUi ui;
  UpdateEngine updater(ui);
  const auto start = Clock::now();
  EXPECT_TRUE(updater.wait_cancellable(0));
  EXPECT_LT(elapsed_ms(start), 50);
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
    test::FakeUi ui;
    UpdateEngine updater(ui);
    ui.cancel = c.cancel;
    updater.download_abort = c.abort;
    EXPECT_TRUE(updater.stop_requested());
    const auto start = Clock::now();
    EXPECT_FALSE(updater.wait_cancellable(10000));
    EXPECT_LT(elapsed_ms(start), 1000);
    EXPECT_FALSE(updater.wait_cancellable(0));  // even a zero wait reports the stop
  }
}

TEST(WaitCancellable, StopFromAnotherThreadEndsTheWait) {
  struct Case {
    const char* name;
    bool use_abort;
  };
  const Case cases[] = {{"cancel", false}, {"download abort", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeUi ui;
    UpdateEngine updater(ui);
    EXPECT_FALSE(updater.stop_requested());
    const auto start = Clock::now();
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (c.use_abort) {
        updater.download_abort = true;
      } else {
        ui.cancel = true;
      }
    });
    const bool full = updater.wait_cancellable(20000);
    const long long waited = elapsed_ms(start);
    stopper.join();
    EXPECT_FALSE(full);
    EXPECT_GE(waited, 240);
    // One 100 ms poll after the stop, plus generous slack for a loaded machine;
    // still far below the 20 s the wait would take without the stop.
    EXPECT_LT(waited, 250 + 100 + 1500);
  }
}

}  // namespace
}  // namespace zrk
