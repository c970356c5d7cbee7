#include <windows.h>

#include "app/exit_code.h"
#include "app/launch_options.h"
#include "app/version.h"
#include "app/worker.h"
#include "ui/window.h"

static_assert(zrk::kExitFatal == zrk::kUiStartFailed,
              "a UI that cannot start ends the run with 99");

// The UI thread: parse the command line, create the progress window and let
// it run the worker and the message loop. A window that cannot be created ends
// the process with 99 before any worker, log or result record exists.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // Reading the marker keeps its bytes linked into the executable.
  volatile char marker = zrk::kVersionMarker[0];
  (void)marker;

  const zrk::LaunchOptions options = zrk::parse_launch_options(zrk::command_line_arguments());
  // Printed and done before anything touches the folder.
  if (options.help || options.version) {
    zrk::show_text(options.help ? zrk::help_text() : zrk::version_text());
    return zrk::kExitOk;
  }
  // The worker body holds the worker's own copy of the options.
  return zrk::run_progress_window(instance, zrk::ui_options(options),
                                  [options](zrk::Ui& ui) { return zrk::run_worker(options, ui); });
}
