// zrk-publish rollback: an earlier release of a channel, from its history,
// published again as the channel's next serial (launchers accept only a
// higher serial, so a rollback is a new serial with old content).
#include <cstdio>

#include "cli.h"
#include "commands.h"
#include "expiry_option.h"
#include "history.h"
#include "publish_step.h"
#include "report.h"
#include "site.h"

namespace zrk::publish {
namespace {

const char kHelp[] =
    "usage: zrk-publish rollback --site SITE --channel NAME --to-serial N [--notes TEXT]\n"
    "         [--keys TRUSTED_KEYS] [--key DIR/<name>.key] [--id HEX]\n"
    "         [--removal-window N] [--no-remove] [--expires-in DAYS] [--dry-run] [--json]\n"
    "\n"
    "Publishes entry N of the channel's history (SITE/history/NAME/N.json) again\n"
    "as the channel's next serial, signed anew: launchers only accept a higher\n"
    "serial, so they install the old content as a new release. Files that the\n"
    "current release has and entry N lacks become remove entries. Every blob\n"
    "must still be on the site (see prune --keep). --notes replaces the notes\n"
    "(default: entry N's). The manifest records the rollback, which history shows.\n";

}  // namespace

int cmd_rollback(const std::vector<std::string>& args) {
  const OptionGrammar grammar{{"site", "channel", "to-serial", "key", "id", "keys",
                               "removal-window", "notes", "expires-in"},
                              {},
                              {"dry-run", "no-remove", "json"}};
  const Report report("rollback", json_requested(args));
  ParsedArgs o;
  int exit_code = 0;
  if (!begin_command(args, grammar, kHelp, {"site", "channel", "to-serial"}, report, o,
                     exit_code)) {
    return exit_code;
  }
  std::string error;
  const std::string channel = o.get("channel");
  if (!is_valid_channel_name(channel))
    return report.usage("invalid channel name \"" + channel + "\"");
  std::uint64_t serial = 0;
  if (!parse_u64(o.get("to-serial"), serial))
    return report.usage("--to-serial must be a serial number");
  Republish job;
  if (!removal_window_option(o, job.removal_window, error)) return report.usage(error);
  if (!expires_in_option(o, job.expires, error)) return report.usage(error);
  Signing signing;
  if (!load_signing(o, signing, error)) return report.fail(error, signing_failure_code(o));

  const std::string site = o.get("site");
  PublishedRelease source;
  const auto keys = signing.keys();
  switch (load_history_entry(site, channel, serial, &keys, source, error)) {
    case CurrentManifest::failed:
      return report.fail(with_keys_hint(signing, error));
    case CurrentManifest::absent:
      return report.fail("channel \"" + channel + "\" has no history entry " +
                         std::to_string(serial) + " (see zrk-publish history)");
    case CurrentManifest::loaded:
      break;
  }
  job.command = "rollback";
  job.site = site;
  job.channel = channel;
  job.source = &source;
  job.no_remove = o.flag("no-remove");
  job.dry_run = o.flag("dry-run");
  job.extra.add("to_serial", serial);
  job.origin.kind = ReleaseOrigin::Kind::rollback;
  job.origin.serial = serial;
  job.replace_notes = o.has("notes");
  job.notes = o.get("notes");
  report.line("rolling channel %s back to the content of serial %llu (version %s)\n",
              channel.c_str(), static_cast<unsigned long long>(serial),
              source.manifest.version.c_str());
  return republish(report, job, signing);
}

}  // namespace zrk::publish
