// zrk-publish verify: checks a published channel the way a launcher would see
// it: the signature, the manifest rules, and every blob it refers to (files,
// launcher, chunk indexes) by size and digest.
#include <cstdio>
#include <ctime>

#include "chunk_indexes.h"
#include "cli.h"
#include "commands.h"
#include "expiry_option.h"
#include "keys.h"
#include "report.h"
#include "site.h"

namespace zrk::publish {
namespace {

const char kHelp[] =
    "usage: zrk-publish verify --site SITE --channel NAME --keys TRUSTED_KEYS [--json]\n"
    "\n"
    "Checks the channel's manifest.json against its manifest.sig with the keys\n"
    "of TRUSTED_KEYS, applies the launcher's manifest rules, and checks that\n"
    "SITE/files/ holds every blob it refers to with the right size and SHA-256;\n"
    "a chunk index must also parse and match its file's blob chunk by chunk.\n"
    "A manifest past its \"expires\" time is a problem too. Exits 0 when all is\n"
    "well, else prints one line per problem and exits 1.\n"
    "  --json   print one JSON object on stdout (with \"problems\")\n";

}  // namespace

int cmd_verify(const std::vector<std::string>& args) {
  const Report report("verify", json_requested(args));
  ParsedArgs o;
  int exit_code = 0;
  if (!begin_command(args, {{"site", "channel", "keys"}, {}, {"json"}}, kHelp,
                     {"site", "channel", "keys"}, report, o, exit_code)) {
    return exit_code;
  }
  std::string error;
  const std::string site = o.get("site");
  const std::string channel = o.get("channel");
  std::array<build::TrustedKey, 2> keys;
  if (!load_trusted_keys(o.get("keys"), keys, error)) return report.fail(error);

  PublishedRelease release;
  switch (load_current_manifest(site, channel, keys, release, error)) {
    case CurrentManifest::absent:
      return report.fail("channel \"" + channel + "\" has no manifest.json in \"" +
                         channel_dir(site, channel) + "\"");
    case CurrentManifest::failed:
      return report.fail(error);
    case CurrentManifest::loaded:
      break;
  }
  const Manifest& m = release.manifest;
  const std::vector<BlobRef> blobs = referenced_blobs(release);
  // Chunk indexes get their own, fuller check below, once per entry naming one.
  std::vector<BlobRef> content;
  for (const BlobRef& b : blobs)
    if (!b.chunk_index) content.push_back(b);
  std::vector<std::string> problems = check_site_blobs(site, content, "verifying");
  for (std::string& p : verify_chunk_indexes(site, m)) problems.push_back(std::move(p));
  // Launchers allow a day of clock difference; a channel past its expiry is
  // a problem already, so that a monitoring job sees it before they do.
  if (m.expires.has_value() && std::time(nullptr) > *m.expires) {
    problems.push_back("the manifest expired at " + expiry_text(m) +
                       ": launchers refuse it once their clock is a day past that; run "
                       "zrk-publish refresh");
  }
  JsonObject json;
  json.add("channel", channel).add("version", m.version).add("serial", m.serial);
  json.add("key", release.key_name).add("files", m.files.size()).add("blobs", blobs.size());
  add_expiry(json, m);
  json.add_strings("problems", problems);
  if (!problems.empty()) {
    for (const std::string& p : problems)
      std::fprintf(stderr, "zrk-publish verify: %s\n", p.c_str());
    const std::string summary = "channel " + channel + ": " + std::to_string(problems.size()) +
                                " problem" + (problems.size() == 1 ? "" : "s");
    return report.fail(summary, kExitRefused, &json);
  }
  report.line(
      "channel %s: version %s serial %llu, signed with %s, expires %s, %zu files, all blobs "
      "present\n",
      channel.c_str(), m.version.c_str(), static_cast<unsigned long long>(m.serial),
      release.key_name.c_str(), expiry_text(m).c_str(), m.files.size());
  return report.done(json);
}

}  // namespace zrk::publish
