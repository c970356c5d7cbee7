#include "update/update_engine.h"

#include <algorithm>
#include <utility>

namespace zrk {

UpdateEngine::UpdateEngine(Ui& progress_ui, InstallLayout install_layout, std::wstring server_url,
                           HttpSession& session, StateStore& state_store, HashCache& cache,
                           EngineSettings engine_settings)
    : ui(progress_ui),
      layout(std::move(install_layout)),
      base_url(std::move(server_url)),
      http(session),
      state(state_store),
      hash_cache(cache),
      settings(std::move(engine_settings)),
      rate_limit(settings.max_rate == 0
                     ? nullptr
                     : std::make_unique<TokenBucket>(settings.max_rate, system_rate_clock([this] {
                                                       return stop_requested();
                                                     }))) {
  http.set_limits(settings.transfer_limits());
}

bool UpdateEngine::stop_requested() const { return ui.cancel.load() || download_abort.load(); }

bool UpdateEngine::wait_cancellable(std::uint32_t ms) const {
  constexpr std::uint32_t kPollMs = 100;
  const std::uint32_t start = settings.now_ms();
  for (;;) {
    if (stop_requested()) return false;
    // Unsigned difference: harmless across the tick counter's wrap-around.
    const std::uint32_t elapsed = settings.now_ms() - start;
    if (elapsed >= ms) return true;
    settings.sleep(std::min(ms - elapsed, kPollMs));
  }
}

}  // namespace zrk
