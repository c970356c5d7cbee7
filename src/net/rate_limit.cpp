#include "net/rate_limit.h"

#include <algorithm>
#include <utility>

#include "support/clock.h"

namespace zrk {

namespace {

constexpr std::uint64_t kMinBurst = 16 * 1024;
constexpr std::uint32_t kSliceMs = 10;

}  // namespace

RateClock system_rate_clock(std::function<bool()> stopped) {
  RateClock clock;
  clock.now_ms = [] { return tick_ms(); };
  clock.wait = [stopped = std::move(stopped)](std::uint32_t ms) {
    const std::uint32_t start = tick_ms();
    for (;;) {
      if (stopped && stopped()) return false;
      const std::uint32_t elapsed = tick_ms() - start;
      if (elapsed >= ms) return true;
      sleep_ms(std::min(ms - elapsed, kSliceMs));
    }
  };
  return clock;
}

TokenBucket::TokenBucket(std::uint64_t bytes_per_second, RateClock clock, std::uint64_t burst)
    : rate_(bytes_per_second > 0 ? bytes_per_second : 1),
      burst_(burst > 0 ? burst : std::max(rate_ / 10, kMinBurst)),
      clock_(std::move(clock)),
      credit_(static_cast<unsigned __int128>(burst_) * 1000),
      last_ms_(clock_.now_ms()) {}

void TokenBucket::refill_locked() {
  const std::uint32_t now = clock_.now_ms();
  const std::uint32_t elapsed = now - last_ms_;
  last_ms_ = now;
  const unsigned __int128 full = static_cast<unsigned __int128>(burst_) * 1000;
  credit_ = std::min(full, credit_ + static_cast<unsigned __int128>(rate_) * elapsed);
}

std::uint64_t TokenBucket::take(std::uint64_t want) {
  if (want == 0) return 0;
  for (;;) {
    std::uint32_t wait_ms = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      refill_locked();
      const std::uint64_t whole = static_cast<std::uint64_t>(credit_ / 1000);
      if (whole > 0) {
        const std::uint64_t granted = std::min(want, whole);
        credit_ -= static_cast<unsigned __int128>(granted) * 1000;
        return granted;
      }
      // Long enough for the whole read (or a full bucket), rounded up.
      const unsigned __int128 target =
          static_cast<unsigned __int128>(std::min(want, burst_)) * 1000;
      const unsigned __int128 ms = (target - credit_ + rate_ - 1) / rate_;
      wait_ms = static_cast<std::uint32_t>(
          std::min<unsigned __int128>(std::max<unsigned __int128>(ms, 1), kMaxWaitMs));
    }
    if (!clock_.wait(wait_ms)) return 0;
  }
}

void TokenBucket::give_back(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  refill_locked();
  const unsigned __int128 full = static_cast<unsigned __int128>(burst_) * 1000;
  credit_ = std::min(full, credit_ + static_cast<unsigned __int128>(bytes) * 1000);
}

}  // namespace zrk
