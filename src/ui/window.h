// The progress window (Windows only): the launcher's one window and its
// implementation of zrk::Ui. The window itself is private to window_win32.cpp;
// the entry point reaches it through run_progress_window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "ui/ui.h"
#include "ui/ui_options.h"

namespace zrk {

// The worker thread's whole body: run_worker over the worker's own copy of the
// launch options in the launcher, a scripted stand-in in the window's own
// tests. Called once, on the worker thread; its result is the process exit code.
using WorkerBody = std::function<std::int32_t(Ui& ui)>;

// UI thread. Creates the window (hidden with --hidden), starts the worker
// thread on `worker` and runs the message loop until the worker has posted its
// code and the window has destroyed itself; returns that code.
// When the window class or the window cannot be created, returns
// kUiStartFailed (99) at once and `worker` never runs. Once per process.
std::int32_t run_progress_window(HINSTANCE instance, const UiOptions& options,
                                 const WorkerBody& worker);

}  // namespace zrk
