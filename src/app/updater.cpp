#include "app/updater.h"

namespace zrk {

Updater::Updater(const LaunchOptions& launch_options, Ui& run_ui)
    : options(launch_options), ui(run_ui), engine(run_ui) {
  engine.repair = launch_options.repair;
}

}  // namespace zrk
