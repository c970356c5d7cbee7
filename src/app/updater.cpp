#include "app/updater.h"

#include <algorithm>

namespace zrk {

Updater::Updater(const LaunchOptions& launch_options, Ui& run_ui)
    : options(launch_options), ui(run_ui), engine(run_ui) {
  engine.repair = launch_options.repair;
  if (options.max_rate > 0) {
    rate_limit = std::make_unique<TokenBucket>(
        options.max_rate, system_rate_clock([this] { return engine.stop_requested(); }));
    engine.rate_limit = rate_limit.get();
    // A limit below the low-speed rule must not make every transfer a stall.
    TransferLimits limits = engine.http.limits();
    limits.low_speed_bytes = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(limits.low_speed_bytes, options.max_rate / 2));
    engine.http.set_limits(limits);
  }
}

}  // namespace zrk
