#include "app/launch_options.h"

#include "zrk/build_config.h"

namespace zrk {

std::string help_text() {
  const std::string default_channel = build::kDefaultChannel;
  const std::string test_channel = build::kTestChannel;
  return "Usage: ZRKLauncher [options] [game arguments] [-- game arguments]\n"
         "Brings the game in this folder up to the published release, then starts it.\n"
         "\n"
         "Options:\n"
         "  --channel=<name>     use this update channel (remembered for later runs)\n"
         "  --test               same as --channel=" +
         test_channel +
         "\n"
         "  --base-url=<url>     use this update server instead of the built-in one\n"
         "  --unattended         show no questions; each gets its fixed answer\n"
         "  --hidden             show no progress window (Linux: no progress line)\n"
         "  --no-launch          do everything except starting the game\n"
         "  --repair             hash every installed file, ignoring the cache\n"
         "  --max-rate=<rate>    limit all downloads together to <rate> bytes per second\n"
         "                       (suffixes K, M, G: times 1024, 1024^2, 1024^3)\n"
         "  --wait-pid=<pid>     first wait up to 30 seconds for that process to end\n"
         "  --help               show this text and exit\n"
         "  --version            show the version and build settings and exit\n"
         "  --                   pass every later argument to the game\n"
         "Other words starting with -- are ignored (and named in the log).\n"
         "\n"
         "Exit codes:\n"
         "   0  up to date or updated, game started (or --no-launch)\n"
         "  10  update server not usable; installed game started\n"
         "  11  update server not usable; game not installed\n"
         "  20  update information failed the signature check\n"
         "  21  update information could not be used\n"
         "  22  update information out of date (expired); installed game started\n"
         "  30  downloading the update failed\n"
         "  31  not enough free disk space\n"
         "  40  a program from the game folder kept running\n"
         "  41  another launcher is running in this folder\n"
         "  42  folder not writable, or installing failed\n"
         "  50  the launcher updated itself and handed over\n"
         "  60  cancelled, or a question answered No/Cancel\n"
         "  70  the game could not be started\n"
         "  99  invalid channel or server address, or the launcher could not start\n"
         "\n"
         "Without --channel the launcher uses the channel given last in this folder,\n"
         "else \"" +
         default_channel +
         "\".\n"
         "With --unattended a first install goes ahead, notices are accepted and a\n"
         "question that only offers Retry is answered Cancel.\n"
         "Each run leaves its result in .zrk_patch/last_result.txt, one line each:\n"
         "code=<exit code>, launched=<1 if the game was started, else 0>,\n"
         "launcher=<launcher version>, message=<the reason, to the end of the file>;\n"
         "every step is in .zrk_patch/launcher.log.\n";
}

}  // namespace zrk
