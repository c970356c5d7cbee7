// The launcher's command line: parsed once on the UI thread, then copied to the
// worker and never changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zrk {

struct LaunchOptions {
  std::wstring channel;   // empty: none given (remembered channel or "live")
  std::wstring base_url;  // empty: the default update server
  bool unattended = false;
  bool hidden = false;
  bool no_launch = false;
  bool repair = false;
  bool self_updated = false;
  std::uint32_t wait_pid = 0;  // 0: wait for no process
  // Each recognised option except --self-updated and --wait-pid=, as typed, in
  // order: what a self-update hands to the new launcher.
  std::vector<std::wstring> forwarded_options;
  // Every argument that is not an option, and everything after "--", in order.
  std::vector<std::wstring> pass_through_args;
};

// Parses the arguments after the program path. Pure: no I/O, no logging,
// never fails; unknown "--" options are dropped silently.
LaunchOptions parse_launch_options(const std::vector<std::wstring>& args);

// The process's arguments without the program path, from GetCommandLineW.
// Empty when the command line cannot be split. Windows only.
std::vector<std::wstring> command_line_arguments();

// main's argv without argv[0], each converted from UTF-8 (invalid bytes are
// replaced). Used by the Linux entry point; portable.
std::vector<std::wstring> arguments_from_argv(int argc, const char* const* argv);

}  // namespace zrk
