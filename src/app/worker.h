// The worker thread's whole body: one Updater, its run and its result record.
#pragma once

#include "app/exit_code.h"
#include "app/launch_options.h"
#include "ui/ui.h"

namespace zrk {

// Builds the Updater over the worker's own copy of the options, runs it,
// writes the result record and returns the exit code. Worker thread; the Ui
// must outlive the call. Posting the code to the UI thread is the caller's job.
[[nodiscard]] ExitCode run_worker(const LaunchOptions& options, Ui& ui);

}  // namespace zrk
