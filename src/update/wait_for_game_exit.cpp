#include "support/log.h"
#include "support/text.h"
#include "update/running_program.h"
#include "update/update_engine.h"
#include "zrk/build_config.h"

namespace zrk {

namespace {

// True once no program of the folder runs; false when the player gave up.
bool ask_until_closed(Ui& ui, const std::wstring& folder) {
  std::wstring image;
  if (!find_running_program(folder, image)) return true;
  for (;;) {
    log_write("a program from the install folder is running: %s", to_utf8(image).c_str());
    std::wstring text = std::wstring(build::kProductW) + L" is still running:\n" + image +
                        L"\n\nPlease close the game, then press Retry to install the update.";
    if (ui.ask(text, Buttons::retry_cancel, Icon::warning) != Answer::retry) return false;
    image.clear();
    if (!find_running_program(folder, image)) return true;
  }
}

}  // namespace

bool UpdateEngine::wait_for_game_exit() {
  if (!ask_until_closed(ui, layout.install_dir)) return false;
  if (settings.test_after_game_exit) settings.test_after_game_exit();
  return true;
}

}  // namespace zrk
