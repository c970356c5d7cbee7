#include "app/updater.h"

namespace zrk {

Updater::Updater(const LaunchOptions& options, Ui& ui) : options(options), ui(ui), engine(ui) {
  engine.repair = options.repair;
}

}  // namespace zrk
