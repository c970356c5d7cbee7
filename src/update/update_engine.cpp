#include "update/update_engine.h"

#include <algorithm>

namespace zrk {

bool UpdateEngine::stop_requested() const { return ui.cancel.load() || download_abort.load(); }

bool UpdateEngine::wait_cancellable(std::uint32_t ms) const {
  constexpr std::uint32_t kPollMs = 100;
  const std::uint32_t start = now_ms();
  for (;;) {
    if (stop_requested()) return false;
    // Unsigned difference: harmless across the tick counter's wrap-around.
    const std::uint32_t elapsed = now_ms() - start;
    if (elapsed >= ms) return true;
    sleep(std::min(ms - elapsed, kPollMs));
  }
}

}  // namespace zrk
