// zrk-publish verify: checks a published channel the way a launcher would see
// it: the signature, the manifest rules, and every blob it refers to (files,
// launcher, chunk indexes) by size and digest.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "chunk_indexes.h"
#include "cli.h"
#include "commands.h"
#include "files.h"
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
    "A release for one platform (\"platform\") must start a program of it: a\n"
    "Windows program (MZ) for windows, an ELF file or a #! script for linux.\n"
    "Exits 0 when all is well, else prints one line per problem and exits 1.\n"
    "  --json   print one JSON object on stdout (with \"problems\")\n";

// Empty when the start program's blob begins as a program of the manifest's
// platform (or the manifest names none); else the problem. A missing blob is
// reported by the blob check.
std::string check_start_program(const std::string& site, const Manifest& m) {
  if (m.platform.empty()) return "";
  const ManifestFile* start = nullptr;
  for (const ManifestFile& f : m.files)
    if (f.path == m.exe) start = &f;
  if (start == nullptr) return "";
  Fd fd(::open(blob_path(site, start->sha256.str()).c_str(), O_RDONLY | O_CLOEXEC));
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
  if (std::string p = check_start_program(site, m); !p.empty()) problems.push_back(std::move(p));
  JsonObject json;
  json.add("channel", channel).add("version", m.version).add("serial", m.serial);
  if (!m.platform.empty()) json.add("platform", m.platform);
  json.add("key", release.key_name).add("files", m.files.size()).add("blobs", blobs.size());
  json.add_strings("problems", problems);
  if (!problems.empty()) {
    for (const std::string& p : problems)
      std::fprintf(stderr, "zrk-publish verify: %s\n", p.c_str());
    const std::string summary = "channel " + channel + ": " + std::to_string(problems.size()) +
                                " problem" + (problems.size() == 1 ? "" : "s");
    return report.fail(summary, kExitRefused, &json);
  }
  const std::string platform = m.platform.empty() ? "" : " for " + m.platform;
  report.line(
      "channel %s: version %s serial %llu%s, signed with %s, %zu files, all blobs present\n",
      channel.c_str(), m.version.c_str(), static_cast<unsigned long long>(m.serial),
      platform.c_str(), release.key_name.c_str(), m.files.size());
  return report.done(json);
}

}  // namespace zrk::publish
