#include <windows.h>

#include <system_error>
#include <thread>

#include "app/launch_options.h"
#include "app/version.h"
#include "app/worker.h"
#include "ui/message_box_ui_win32.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Reading the marker keeps its bytes linked into the executable.
  volatile char marker = zrk::kVersionMarker[0];
  (void)marker;

  const zrk::LaunchOptions options = zrk::parse_launch_options(zrk::command_line_arguments());
  zrk::MessageBoxUi ui(options);
  zrk::ExitCode code = zrk::kExitFatal;
  try {
    // The worker gets its own copy of the options; the UI thread keeps its own.
    std::thread worker([worker_options = options, &ui, &code] {
      code = zrk::run_worker(worker_options, ui);
    });
    worker.join();
  } catch (const std::system_error&) {
    // No worker thread: the run cannot happen; end like a window that failed.
    return zrk::kExitFatal;
  }
  return code;
}
