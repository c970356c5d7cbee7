#include <windows.h>

#include "app/launch_options.h"
#include "app/version.h"
#include "app/worker.h"
#include "ui/window.h"

// The UI thread: parse the command line, create the progress window and let
// it run the worker and the message loop. A window that cannot be created ends
// the process with 99 before any worker, log or result record exists.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // Reading the marker keeps its bytes linked into the executable.
  volatile char marker = zrk::kVersionMarker[0];
  (void)marker;

  const zrk::LaunchOptions options = zrk::parse_launch_options(zrk::command_line_arguments());
  return zrk::run_progress_window(instance, options, zrk::run_worker);
}
