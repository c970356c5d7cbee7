// zrk-publish verify: checks a published channel the way a launcher would see
// it: the signature, the manifest rules, and every blob it refers to (files,
// launcher, chunk indexes) by size and digest; every channel of the site
// unless one is named.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "chunk_indexes.h"
#include "cli.h"
#include "commands.h"
#include "expiry_option.h"
#include "files.h"
#include "keys.h"
#include "publish_step.h"
#include "report.h"
#include "site.h"

namespace zrk::publish {
namespace {

const char kHelp[] =
    "usage: zrk-publish verify --site SITE [--channel NAME] --keys TRUSTED_KEYS [--json]\n"
    "\n"
    "Checks the channel's manifest.json against its manifest.sig with the keys\n"
    "of TRUSTED_KEYS, applies the launcher's manifest rules, and checks that\n"
    "SITE/files/ holds every blob it refers to with the right size and SHA-256;\n"
    "a chunk index must also parse and match its file's blob chunk by chunk.\n"
    "Without --channel every channel with a manifest on the site is checked. A\n"
    "manifest past its \"expires\" time is a problem too, and so is a release for\n"
    "one platform (\"platform\") whose start program is not of it: a Windows\n"
    "program (MZ) for windows, an ELF file or a #! script for linux. Exits 0 when\n"
    "all is well, else prints one line per problem and exits 1.\n"
    "  --json   print one JSON object on stdout (with \"problems\")\n";

// One channel's check: its problems, and what was checked for --json.
struct ChannelCheck {
  std::vector<std::string> problems;
  JsonObject json;
  std::string summary;  // the line for a channel without problems
};

// Empty when the start program's blob begins as a program of the manifest's
// platform (or the manifest names none); else the problem. A missing blob is
// reported by the blob check.
std::string check_start_program(const std::string& site, const Manifest& m) {
  if (m.platform.empty()) return "";
  const ManifestFile* start = nullptr;
  for (const ManifestFile& f : m.files)
    if (f.path == m.exe) start = &f;
  if (start == nullptr) return "";
  UniqueFd fd(::open(blob_path(site, start->sha256.str()).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return "";
  unsigned char head[4] = {};
  const ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
  const bool windows = n >= 2 && head[0] == 'M' && head[1] == 'Z';
  const bool linux_program =
      (n >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') ||
      (n >= 2 && head[0] == '#' && head[1] == '!');
  if (m.platform == "windows" ? windows : linux_program) return "";
  return "the start program \"" + m.exe + "\" is no " + platform_display_name(m.platform) +
         " program, but the release is for platform " + m.platform;
}

// False when the channel's manifest cannot be read at all (`error` says why).
bool check_channel(const std::string& site, const std::string& channel,
                   const std::array<build::TrustedKey, 2>& keys, ChannelCheck& out,
                   std::string& error) {
  PublishedRelease release;
  switch (load_current_manifest(site, channel, keys, release, error)) {
    case CurrentManifest::absent:
      error = "channel \"" + channel + "\" has no manifest.json in \"" +
              channel_dir(site, channel) + "\"";
      return false;
    case CurrentManifest::failed:
      return false;
    case CurrentManifest::loaded:
      break;
  }
  const Manifest& m = release.manifest;
  const std::vector<BlobRef> blobs = referenced_blobs(release);
  // Chunk indexes get their own, fuller check below, once per entry naming one.
  std::vector<BlobRef> content;
  for (const BlobRef& b : blobs)
    if (!b.chunk_index) content.push_back(b);
  out.problems = check_site_blobs(site, content, "verifying");
  for (std::string& p : verify_chunk_indexes(site, m)) out.problems.push_back(std::move(p));
  if (std::string p = check_start_program(site, m); !p.empty())
    out.problems.push_back(std::move(p));
  // Launchers allow a day of clock difference; a channel past its expiry is
  // a problem already, so that a monitoring job sees it before they do.
  if (m.expires.has_value() && std::time(nullptr) > *m.expires) {
    out.problems.push_back("the manifest expired at " + expiry_text(m) +
                           ": launchers refuse it once their clock is a day past that; run "
                           "zrk-publish refresh");
  }
  out.json.add("channel", channel).add("version", m.version).add("serial", m.serial);
  if (!m.platform.empty()) out.json.add("platform", m.platform);
  out.json.add("key", release.key_name).add("files", m.files.size()).add("blobs", blobs.size());
  add_expiry(out.json, m);
  out.json.add_strings("problems", out.problems);
  const std::string platform = m.platform.empty() ? "" : " for " + m.platform;
  out.summary = "channel " + channel + ": version " + m.version + " serial " +
                std::to_string(m.serial) + platform + ", signed with " + release.key_name +
                ", expires " + expiry_text(m) + ", " + count_text(m.files.size(), "file", "files") +
                ", all blobs present";
  return true;
}

std::string problems_summary(const std::string& what, std::size_t count) {
  return what + ": " + count_text(count, "problem", "problems");
}

}  // namespace

int cmd_verify(const std::vector<std::string>& args) {
  const Report report("verify", json_requested(args));
  ParsedArgs o;
  int exit_code = 0;
  if (!begin_command(args, {{"site", "channel", "keys"}, {}, {"json"}}, kHelp, {"site", "keys"},
                     report, o, exit_code)) {
    return exit_code;
  }
  std::string error;
  const std::string site = o.get("site");
  std::array<build::TrustedKey, 2> keys;
  if (!load_trusted_keys(o.get("keys"), keys, error)) return report.fail(error);

  if (o.has("channel")) {
    const std::string channel = o.get("channel");
    if (!is_valid_channel_name(channel)) {
      return report.usage("invalid channel name \"" + channel + "\"");
    }
    ChannelCheck check;
    if (!check_channel(site, channel, keys, check, error)) return report.fail(error);
    if (!check.problems.empty()) {
      for (const std::string& p : check.problems)
        std::fprintf(stderr, "zrk-publish verify: %s\n", p.c_str());
      return report.fail(problems_summary("channel " + channel, check.problems.size()),
                         kExitRefused, &check.json);
    }
    report.line("%s\n", check.summary.c_str());
    return report.done(check.json);
  }

  // Every channel: a channel that cannot be read is one problem among the rest.
  const std::vector<std::string> channels = published_channels(site);
  if (channels.empty()) return report.fail("\"" + site + "\" has no published channel");
  std::vector<std::string> problems;
  std::string channels_json = "[";
  for (const std::string& channel : channels) {
    ChannelCheck check;
    if (!check_channel(site, channel, keys, check, error)) {
      check.problems.push_back(error);
      check.json.add("channel", channel).add_strings("problems", check.problems);
    }
    for (const std::string& p : check.problems) {
      std::fprintf(stderr, "zrk-publish verify: channel %s: %s\n", channel.c_str(), p.c_str());
      problems.push_back("channel " + channel + ": " + p);
    }
    if (check.problems.empty()) report.line("%s\n", check.summary.c_str());
    if (channels_json.size() > 1) channels_json += ", ";
    channels_json += check.json.text();
  }
  JsonObject json;
  json.add_raw("channels", channels_json + "]").add_strings("problems", problems);
  if (!problems.empty()) {
    return report.fail(
        problems_summary(count_text(channels.size(), "channel", "channels"), problems.size()),
        kExitRefused, &json);
  }
  return report.done(json);
}

}  // namespace zrk::publish
