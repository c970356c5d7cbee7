#include <time.h>

#include "support/clock.h"

namespace zrk {

std::uint32_t tick_ms() {
  // The monotonic clock, truncated to 32 bits so that it wraps like the Windows
  // tick counter and callers keep the same unsigned arithmetic.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

void sleep_ms(std::uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
  // A signal (the terminal UI's Ctrl+C) must not cut a sleep short.
  while (nanosleep(&left, &left) != 0) {
  }
}

std::int64_t utc_now_seconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec);
}

}  // namespace zrk
