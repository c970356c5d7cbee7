#include <windows.h>

#include "support/clock.h"

namespace zrk {

std::uint32_t tick_ms() { return GetTickCount(); }

void sleep_ms(std::uint32_t ms) { Sleep(ms); }

std::int64_t utc_now_seconds() {
  // FILETIME counts 100 ns steps since 1601-01-01 UTC.
  constexpr std::uint64_t kUnixEpoch = 116444736000000000ull;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<std::int64_t>((ticks - kUnixEpoch) / 10000000ull);
}

}  // namespace zrk
