// What an update engine is told once, when it is built: the run's choices
// (repair, the bandwidth limit), the transfer rules, how it tells time, and
// the hooks a test drives it by. The engine keeps its own copy and never
// changes it.
#pragma once

#include <cstdint>
#include <functional>

#include "net/http_session.h"
#include "support/clock.h"

namespace zrk {

struct EngineSettings {
  bool repair = false;  // hash every file, trusting no cached digest
  // The bandwidth limit of every transfer together, in bytes per second (one
  // token bucket the engine owns); 0: none.
  std::uint64_t max_rate = 0;
  // The rules that end a trickling transfer, as the session applies them
  // before max_rate has its say (transfer_limits).
  TransferLimits limits;

  // How the engine tells time and sleeps (every retry wait goes through
  // wait_cancellable): tick_ms and sleep_ms in the launcher. Tests put in a
  // clock of their own that records the waits instead of sleeping them.
  std::function<std::uint32_t()> now_ms = tick_ms;
  std::function<void(std::uint32_t ms)> sleep = sleep_ms;
  // The UTC time that the expiry of update information is judged by
  // (utc_now_seconds in the launcher; tests set a time of their own).
  std::function<std::int64_t()> utc_now = utc_now_seconds;

  // Test-only: the installed-file check's hashing threads (0: one per usable
  // processor), and a hook run on a hashing thread after each block has been
  // counted, so that a test can cancel at a known point.
  unsigned test_check_threads = 0;
  std::function<void(std::uint64_t block)> test_on_check_block;
  // Test-only: run once no game program runs any more, before the install's
  // first write, so that a test can change the folder in that gap.
  std::function<void()> test_after_game_exit;
  // Test-only: run by a delta once its seed is cut and its plan made, so
  // that a test can change the seed at a known point.
  std::function<void()> test_after_seed_scan;

  // The limits the session applies: a bandwidth limit below the low-speed
  // rule must not make every transfer a stall, so the rule asks for at most
  // half the limit.
  TransferLimits transfer_limits() const {
    TransferLimits out = limits;
    if (max_rate > 0 && max_rate / 2 < out.low_speed_bytes)
      out.low_speed_bytes = static_cast<std::uint32_t>(max_rate / 2);
    return out;
  }
};

}  // namespace zrk
