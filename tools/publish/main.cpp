// zrk-publish: the studio's tool for keys, releases, signing, verifying and
// keeping a site: history, promote, rollback, prune.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"

namespace {

const char kUsage[] =
    "usage: zrk-publish COMMAND [OPTIONS]\n"
    "\n"
    "commands:\n"
    "  keygen           create a signing key pair (primary or backup)\n"
    "  sign             sign a manifest.json, writing manifest.sig beside it\n"
    "  check-signature  check a manifest against the manifest.sig beside it\n"
    "  release          publish a build folder as a signed release on a site\n"
    "  verify           check a published channel: signature, rules and blobs\n"
    "  history          list the releases each channel published\n"
    "  promote          publish one channel's release as the next serial of another\n"
    "  rollback         publish an earlier release of a channel again, as its next serial\n"
    "  refresh          publish a channel's release again with a new expiry\n"
    "  prune            delete the blobs no current or recent release refers to\n"
    "\n"
    "zrk-publish COMMAND --help describes each command. Exit codes: 0 done,\n"
    "1 refused (input, site content, or problems found), 2 usage, 3 the channel\n"
    "changed on the site meanwhile (run again), 4 writing the site failed.\n";

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>&);
};

const Command kCommands[] = {
    {"keygen", zrk::publish::cmd_keygen},
    {"sign", zrk::publish::cmd_sign},
    {"check-signature", zrk::publish::cmd_check_signature},
    {"release", zrk::publish::cmd_release},
    {"verify", zrk::publish::cmd_verify},
    {"history", zrk::publish::cmd_history},
    {"promote", zrk::publish::cmd_promote},
    {"rollback", zrk::publish::cmd_rollback},
    {"refresh", zrk::publish::cmd_refresh},
    {"prune", zrk::publish::cmd_prune},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const Command& command : kCommands) {
    if (name == command.name) return command.run(args);
  }
  std::fprintf(stderr, "zrk-publish: unknown command \"%s\" (see zrk-publish --help)\n",
               name.c_str());
  return 2;
}
