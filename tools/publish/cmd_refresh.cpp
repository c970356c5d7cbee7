// zrk-publish refresh: the channel's current release published again as its
// next serial with a new expiry, so that launchers keep taking it. Only the
// manifest and its signature are written; the blobs stay as they are.
#include <cstdio>

#include "cli.h"
#include "commands.h"
#include "expiry_option.h"
#include "manifest_writer.h"
#include "publish_step.h"
#include "report.h"
#include "site.h"

namespace zrk::publish {
namespace {

const char kHelp[] =
    "usage: zrk-publish refresh --site SITE --channel NAME --expires-in DAYS\n"
    "         [--keys TRUSTED_KEYS] [--key DIR/<name>.key] [--id HEX] [--dry-run] [--json]\n"
    "\n"
    "Publishes the channel's current release again as its next serial, with\n"
    "\"expires\" DAYS days from now: the same files, removals, program,\n"
    "arguments, notes and launcher, signed anew. Launchers take it as an update\n"
    "with nothing to download. Every blob it refers to must be on the site with\n"
    "its SHA-256, as for release, and the same site lock is taken. Meant for a\n"
    "scheduled job (see docs/PUBLISHING.md); exit codes as for release.\n";

}  // namespace

int cmd_refresh(const std::vector<std::string>& args) {
  const OptionGrammar grammar{
      {"site", "channel", "expires-in", "key", "id", "keys"}, {}, {"dry-run", "json"}};
  const Report report("refresh", json_requested(args));
  ParsedArgs o;
  int exit_code = 0;
  if (!begin_command(args, grammar, kHelp, {"site", "channel", "expires-in"}, report, o,
                     exit_code)) {
    return exit_code;
  }
  std::string error;
  const std::string site = o.get("site");
  const std::string channel = o.get("channel");
  if (!is_valid_channel_name(channel))
    return report.usage("invalid channel name \"" + channel + "\"");
  std::optional<std::int64_t> expires;
  if (!expires_in_option(o, expires, error)) return report.usage(error);
  Signing signing;
  if (!load_signing(o, signing, error)) return report.fail(error, signing_failure_code(o));
  if (!check_signing_key(signing, error)) return report.fail(error);

  // Read before the current manifest, so that a release that lands in between
  // is caught under the lock rather than overwritten.
  Outgoing out;
  out.command = "refresh";
  out.site = site;
  out.channel = channel;
  out.dry_run = o.flag("dry-run");
  out.same_content = true;
  out.started_from = published_manifest_text(site, channel);
  PublishedRelease current;
  switch (load_current_manifest(site, channel, signing.keys(), current, error)) {
    case CurrentManifest::failed:
      return report.fail(with_keys_hint(signing, error));
    case CurrentManifest::absent:
      return report.fail("channel \"" + channel + "\" has no published manifest to refresh");
    case CurrentManifest::loaded:
      break;
  }
  out.previous = &current;
  out.manifest = current.manifest;
  out.manifest.serial = current.manifest.serial + 1;
  out.manifest.published = iso8601_utc_now();
  out.manifest.expires = expires;
  out.origin.kind = ReleaseOrigin::Kind::refresh;
  out.origin.serial = current.manifest.serial;
  out.relied_on = referenced_blobs(current);
  out.extra.add("from_serial", current.manifest.serial);
  report.line("refreshing channel %s serial %llu (version %s, expiring %s)\n", channel.c_str(),
              static_cast<unsigned long long>(current.manifest.serial),
              current.manifest.version.c_str(), expiry_text(current.manifest).c_str());
  return publish_manifest(report, out, signing);
}

}  // namespace zrk::publish
