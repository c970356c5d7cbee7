// The millisecond tick counter and sleeping, for timeouts and retry waits.
#pragma once

#include <cstdint>

namespace zrk {

// Milliseconds since an arbitrary start; wraps around after about 49.7 days,
// so take differences in unsigned 32-bit arithmetic. Any thread, no I/O.
std::uint32_t tick_ms();

// Blocks the calling thread for about ms milliseconds.
void sleep_ms(std::uint32_t ms);

}  // namespace zrk
