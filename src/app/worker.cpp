#include "app/worker.h"

#include "app/updater.h"

namespace zrk {

ExitCode run_worker(const LaunchOptions& options, Ui& ui) {
  ExitCode code = kExitFatal;
  {
    Updater updater(options, ui);
    code = updater.run();
    updater.finish(code);
    // Leaving the scope destroys the Updater, which closes the lock file if
    // finish did not, before the code is handed back.
  }
  return code;
}

}  // namespace zrk
