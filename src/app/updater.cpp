#include "app/updater.h"

#include <utility>

#include "zrk/build_config.h"

namespace zrk {

std::wstring server_base_url(const LaunchOptions& options) {
  std::wstring url =
      options.base_url.empty() ? std::wstring(build::kDefaultServer) : options.base_url;
  if (url.empty() || url.back() != L'/') url += L'/';
  return url;
}

Updater::Updater(const LaunchOptions& launch_options, Ui& run_ui)
    : Updater(launch_options, run_ui, resolve_run_paths(), EngineSettings{}) {}

Updater::Updater(const LaunchOptions& launch_options, Ui& run_ui, RunPaths paths,
                 EngineSettings settings)
    : options_(launch_options),
      ui_(run_ui),
      paths_(std::move(paths)),
      base_url_(server_base_url(launch_options)),
      engine_(run_ui, paths_.layout, base_url_, http_, state_, hash_cache_,
              engine_settings(launch_options, std::move(settings))) {}

}  // namespace zrk
