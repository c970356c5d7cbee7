#include "update/update_engine.h"

#include "support/clock.h"

namespace zrk {

bool UpdateEngine::stop_requested() const { return ui.cancel.load() || download_abort.load(); }

bool UpdateEngine::wait_cancellable(std::uint32_t ms) const {
  const std::uint32_t start = tick_ms();
  // Unsigned difference: harmless across the tick counter's wrap-around.
  while (static_cast<std::uint32_t>(tick_ms() - start) < ms) {
    if (stop_requested()) return false;
    sleep_ms(100);
  }
  return !stop_requested();
}

}  // namespace zrk
