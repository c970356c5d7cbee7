#include <system_error>
#include <thread>

#include "app/launch_options.h"
#include "app/version.h"
#include "app/worker.h"
#include "ui/console_ui_posix.h"

int main(int argc, char** argv) {
  // Reading the marker keeps its bytes linked into the executable.
  volatile char marker = zrk::kVersionMarker[0];
  (void)marker;

  const zrk::LaunchOptions options =
      zrk::parse_launch_options(zrk::arguments_from_argv(argc, argv));
  zrk::ConsoleUi ui(options);
  zrk::ExitCode code = zrk::kExitFatal;
  try {
    // The worker gets its own copy of the options; this thread keeps its own.
    std::thread worker(
        [worker_options = options, &ui, &code] { code = zrk::run_worker(worker_options, ui); });
    worker.join();
  } catch (const std::system_error&) {
    // No worker thread: the run cannot happen; end as when the UI cannot start.
    return zrk::kExitFatal;
  }
  return code;
}
