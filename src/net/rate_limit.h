// The bandwidth limit (--max-rate=): one token bucket shared by every transfer
// of a run, asked before each read. Time and waiting come in from outside, so
// that the launcher waits in slices a stop request can cut short and the tests
// drive a clock of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace zrk {

struct RateClock {
  // Milliseconds on a counter that may wrap around (differences are taken in
  // unsigned 32-bit arithmetic, as with tick_ms).
  std::function<std::uint32_t()> now_ms;
  // Waits about ms milliseconds; false when a stop request cut the wait short.
  std::function<bool(std::uint32_t ms)> wait;
};

// tick_ms and sleep_ms in slices of at most 10 ms, ending a wait early (false)
// once stopped() holds. stopped may be empty: nothing stops a wait.
RateClock system_rate_clock(std::function<bool()> stopped);

class TokenBucket {
 public:
  // No single wait is longer than this, so that transfers sharing the bucket
  // look again often and a stop is seen even by a wait that cannot be cut short.
  static constexpr std::uint32_t kMaxWaitMs = 100;

  // bytes_per_second > 0. burst: the bytes that may pass at once after a
  // pause (the bucket's size; it starts full); 0 chooses a tenth of a
  // second's worth, at least 16 KiB.
  TokenBucket(std::uint64_t bytes_per_second, RateClock clock, std::uint64_t burst = 0);
  TokenBucket(const TokenBucket&) = delete;
  TokenBucket& operator=(const TokenBucket&) = delete;

  // Before one read of up to `want` bytes (want > 0): how many bytes the read
  // may take now, from 1 to want, after waiting while the bucket is empty; 0
  // when a wait was cut short (the transfer stops as cancelled). Any thread.
  std::uint64_t take(std::uint64_t want);

  // A read that got fewer bytes than it took returns the rest. Any thread.
  void give_back(std::uint64_t bytes);

  std::uint64_t rate() const { return rate_; }
  std::uint64_t burst() const { return burst_; }

 private:
  void refill_locked();  // with mutex_ held

  const std::uint64_t rate_;
  const std::uint64_t burst_;
  const RateClock clock_;

  std::mutex mutex_;
  // Thousandths of a byte: a refill after a few milliseconds at a low rate
  // keeps its fraction instead of losing it to rounding.
  unsigned __int128 credit_;
  std::uint32_t last_ms_;
};

}  // namespace zrk
