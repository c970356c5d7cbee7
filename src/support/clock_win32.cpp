#include <windows.h>

#include "support/clock.h"

namespace zrk {

std::uint32_t tick_ms() { return GetTickCount(); }

void sleep_ms(std::uint32_t ms) { Sleep(ms); }

}  // namespace zrk
