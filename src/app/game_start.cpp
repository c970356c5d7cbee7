#include <string>
#include <vector>

#include "app/run_stages.h"
#include "support/fs.h"
#include "support/log.h"
#include "support/process.h"
#include "support/text.h"
#include "zrk/build_config.h"

namespace zrk {

ExitCode Updater::start_game(const std::string& exe, const std::vector<std::string>& args,
                             bool set_mode) {
  if (options_.no_launch) {
    log_write("--no-launch: not starting %s", exe.c_str());
    return kExitOk;
  }
  const std::wstring path = layout().game_file(exe);
  if (!is_file(path)) {
    ui_.ask(L"The game program was not found:\n" + path, Buttons::ok, Icon::error);
    return kExitGameStartFailed;
  }

  // The manifest's arguments first, then the player's.
  std::vector<std::wstring> arguments;
  arguments.reserve(args.size() + options_.pass_through_args.size());
  for (const std::string& arg : args) arguments.push_back(from_utf8(arg));
  for (const std::wstring& arg : options_.pass_through_args) arguments.push_back(arg);

  ui_.set_status(L"Starting " + std::wstring(build::kProductW) + L"...", L"");
  if (set_mode) make_executable(path);
  std::uint32_t pid = 0;
  std::uint32_t error = 0;
  if (!start_process(path, arguments, layout().install_dir, pid, error)) {
    const std::string reason = error_text(error);
    log_write("%s failed: %s", kStartProcessCall, reason.c_str());
    ui_.ask(std::wstring(build::kProductW) + L" could not be started:\n" + from_utf8(reason),
            Buttons::ok, Icon::error);
    return kExitGameStartFailed;
  }
  log_write("started %s (pid %lu)", to_utf8(command_line(path, arguments)).c_str(),
            static_cast<unsigned long>(pid));
  launched_ = true;
  return kExitOk;
}

}  // namespace zrk
