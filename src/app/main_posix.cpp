#include <unistd.h>

#include <string>
#include <system_error>
#include <thread>

#include "app/launch_options.h"
#include "app/version.h"
#include "app/worker.h"
#include "support/process.h"
#include "ui/console_ui_posix.h"

namespace {

// --help and --version: the text on stdout, nothing else touched.
int print_and_exit(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = write(STDOUT_FILENO, text.data() + at, text.size() - at);
    if (n <= 0) return 0;  // nobody reads it; the answer is the same
    at += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Reading the marker keeps its bytes linked into the executable.
  volatile char marker = zrk::kVersionMarker[0];
  (void)marker;

  const zrk::LaunchOptions options =
      zrk::parse_launch_options(zrk::arguments_from_argv(argc, argv));
  if (options.help) return print_and_exit(zrk::help_text());
  if (options.version) return print_and_exit(zrk::version_text());

  zrk::ExitCode code = zrk::kExitFatal;
  {
    zrk::ConsoleUi ui(zrk::ui_options(options));
    try {
      // The worker gets its own copy of the options; this thread keeps its own.
      std::thread worker(
          [worker_options = options, &ui, &code] { code = zrk::run_worker(worker_options, ui); });
      worker.join();
    } catch (const std::system_error&) {
      // No worker thread: the run cannot happen; end as when the UI cannot start.
      return zrk::kExitFatal;
    }
  }
  // The launcher that replaced itself with this one in this very process
  // ended with 50, and so does the process, as after a hand-over to a process
  // of its own: the final outcome is in the result record, written by now.
  if (options.self_updated && zrk::handed_over_in_place(options.wait_pid))
    return zrk::kExitSelfUpdated;
  return code;
}
