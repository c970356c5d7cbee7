// The millisecond tick counter and sleeping, for timeouts and retry waits,
// and the wall-clock UTC time, for the expiry of update information.
#pragma once

#include <cstdint>

namespace zrk {

// Milliseconds since an arbitrary start; wraps around after about 49.7 days,
// so take differences in unsigned 32-bit arithmetic. Any thread, no I/O.
std::uint32_t tick_ms();

// Blocks the calling thread for about ms milliseconds.
void sleep_ms(std::uint32_t ms);

// Seconds since 1970-01-01T00:00:00Z by the computer's clock (which the player
// may have set wrong). Any thread, no I/O.
std::int64_t utc_now_seconds();

}  // namespace zrk
