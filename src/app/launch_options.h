// The launcher's command line: parsed once on the UI thread, then copied to the
// worker and never changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/ui_options.h"
#include "update/engine_settings.h"

namespace zrk {

struct LaunchOptions {
  std::string channel;    // UTF-8; empty: none given (remembered channel or "live")
  std::wstring base_url;  // empty: the default update server
  bool unattended = false;
  bool hidden = false;
  bool no_launch = false;
  bool repair = false;
  bool self_updated = false;
  std::uint32_t wait_pid = 0;  // 0: wait for no process
  // --max-rate=: the bandwidth limit of all transfers together, in bytes per
  // second; 0: no limit.
  std::uint64_t max_rate = 0;
  // --help, --version: print and exit 0 before the run touches the folder.
  bool help = false;
  bool version = false;
  // Each recognised option except --self-updated and --wait-pid=, as typed, in
  // order: what a self-update hands to the new launcher.
  std::vector<std::wstring> forwarded_options;
  // Every argument that is not an option, and everything after "--", in order.
  std::vector<std::wstring> pass_through_args;
  // Each "--" argument before the separator that is no option of ours (or a
  // --max-rate= whose value cannot be read), as typed: ignored, but logged
  // once the log is open so that a typing error can be found.
  std::vector<std::wstring> unknown_options;
};

// Parses the arguments after the program path. Pure: no I/O, no logging,
// never fails; unknown "--" options are ignored (and listed).
LaunchOptions parse_launch_options(const std::vector<std::wstring>& args);

// A --max-rate= value: decimal digits, optionally followed by K, M or G (either
// case; powers of 1024, like the sizes the progress line shows). False for
// anything else, for 0 and for a value beyond 64 bits. Pure.
[[nodiscard]] bool parse_byte_rate(const std::wstring& text, std::uint64_t& rate);

// What the user interface takes from the options.
UiOptions ui_options(const LaunchOptions& options);

// What the update engine takes from the options (--repair, --max-rate=), put
// into `settings`, which brings the rest (clocks, test hooks).
EngineSettings engine_settings(const LaunchOptions& options, EngineSettings settings = {});

// The --help text: the options one line each, the exit codes and where the
// scripting guide is. Lines end in "\n".
std::string help_text();

// The process's arguments without the program path, from GetCommandLineW.
// Empty when the command line cannot be split. Windows only.
std::vector<std::wstring> command_line_arguments();

// Windows only: writes text (UTF-8, "\n" line ends) to handle (a HANDLE) with
// "\r\n" line ends: as UTF-16 to a console, as UTF-8 to a file or a pipe.
// False when the handle takes none of it.
[[nodiscard]] bool write_text(void* handle, const std::string& text);

// Windows only: shows the --help or --version text where the user who typed
// the command can read it: the console the launcher was started from
// (stdout when that is redirected), else a message box.
void show_text(const std::string& text);

// main's argv without argv[0], each converted from UTF-8 (invalid bytes are
// replaced). Used by the Linux entry point; portable.
std::vector<std::wstring> arguments_from_argv(int argc, const char* const* argv);

}  // namespace zrk
