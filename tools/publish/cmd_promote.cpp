// zrk-publish promote: the release one channel has (or one of its history)
// becomes the next serial of another channel, signed anew, blobs shared.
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
    "usage: zrk-publish promote --site SITE --from CHANNEL --to CHANNEL [--serial N]\n"
    "         [--notes TEXT] [--keys TRUSTED_KEYS] [--key DIR/<name>.key] [--id HEX]\n"
    "         [--removal-window N] [--no-remove] [--expires-in DAYS] [--dry-run] [--json]\n"
    "\n"
    "Publishes the release that channel --from has now (or, with --serial N,\n"
    "entry N of its history) as the next serial of channel --to: the same files,\n"
    "program, arguments, notes and launcher, signed anew with the key; the blobs\n"
    "are shared, and files that --to had and this release lacks become remove\n"
    "entries. Every blob must be on the site with its SHA-256. The published\n"
    "manifests must verify with --keys (default: the signing key alone).\n"
    "--notes replaces the release's notes (default: the notes it has). The\n"
    "manifest records where it came from, which history shows.\n";

}  // namespace

int cmd_promote(const std::vector<std::string>& args) {
  const OptionGrammar grammar{{"site", "from", "to", "serial", "key", "id", "keys",
                               "removal-window", "notes", "expires-in"},
                              {},
                              {"dry-run", "no-remove", "json"}};
  const Report report("promote", json_requested(args));
  ParsedArgs o;
  int exit_code = 0;
  if (!begin_command(args, grammar, kHelp, {"site", "from", "to"}, report, o, exit_code)) {
    return exit_code;
  }
  std::string error;
  const std::string from = o.get("from");
  const std::string to = o.get("to");
  for (const std::string& name : {from, to}) {
    if (!is_valid_channel_name(name)) return report.usage("invalid channel name \"" + name + "\"");
  }
  if (from == to) return report.usage("--from and --to name the same channel; use rollback");
  std::uint64_t serial = 0;
  if (o.has("serial") && !parse_u64(o.get("serial"), serial)) {
    return report.usage("--serial must be a serial number");
  }
  Republish job;
  if (!removal_window_option(o, job.removal_window, error)) return report.usage(error);
  if (!expires_in_option(o, job.expires, error)) return report.usage(error);
  Signing signing;
  if (!load_signing(o, signing, error)) return report.fail(error, signing_failure_code(o));

  const std::string site = o.get("site");
  PublishedRelease source;
  const auto keys = signing.keys();
  const CurrentManifest got = o.has("serial")
                                  ? load_history_entry(site, from, serial, &keys, source, error)
                                  : load_current_manifest(site, from, keys, source, error);
  if (got == CurrentManifest::failed) return report.fail(with_keys_hint(signing, error));
  if (got == CurrentManifest::absent) {
    return report.fail(o.has("serial") ? "channel \"" + from + "\" has no history entry " +
                                             std::to_string(serial)
                                       : "channel \"" + from + "\" has no published manifest");
  }
  job.command = "promote";
  job.site = site;
  job.channel = to;
  job.source = &source;
  job.no_remove = o.flag("no-remove");
  job.dry_run = o.flag("dry-run");
  job.extra.add("from", from).add("from_serial", source.manifest.serial);
  job.origin.kind = ReleaseOrigin::Kind::promote;
  job.origin.channel = from;
  job.origin.serial = source.manifest.serial;
  job.replace_notes = o.has("notes");
  job.notes = o.get("notes");
  report.line("promoting channel %s serial %llu (version %s) to channel %s\n", from.c_str(),
              static_cast<unsigned long long>(source.manifest.serial),
              source.manifest.version.c_str(), to.c_str());
  return republish(report, job, signing);
}

}  // namespace zrk::publish
