#include "support/log.h"
#include "support/text.h"
#include "update/running_program.h"
#include "update/update_engine.h"
#include "zrk/build_config.h"

namespace zrk {

bool UpdateEngine::wait_for_game_exit() {
  std::wstring image;
  if (!find_running_program(layout.install_dir, image)) return true;
  for (;;) {
    log_write("a program from the install folder is running: %s", to_utf8(image).c_str());
    std::wstring text = std::wstring(build::kProductW) + L" is still running:\n" + image +
                        L"\n\nPlease close the game, then press Retry to install the update.";
    if (ui.ask(text, Buttons::retry_cancel, Icon::warning) != Answer::retry) return false;
    image.clear();
    if (!find_running_program(layout.install_dir, image)) return true;
  }
}

}  // namespace zrk
