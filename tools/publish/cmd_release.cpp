// zrk-publish release: a build folder becomes a signed release of a channel on
// a site folder. The options, the paths, the published manifest, the
// launcher's rules and the signing key are checked before the build is
// hashed; blobs are copied under temporary names while it is hashed, and go in
// place, before the history entry and the manifest, only under the site lock.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "blob_stage.h"
#include "build_scan.h"
#include "chunk_indexes.h"
#include "cli.h"
#include "commands.h"
#include "expiry_option.h"
#include "files.h"
#include "hashing.h"
#include "keys.h"
#include "launcher_file.h"
#include "manifest_writer.h"
#include "publish_step.h"
#include "release_plan.h"
#include "report.h"
#include "site.h"
#include "support/text.h"

namespace zrk::publish {
namespace {

const char kHelp[] =
    "usage: zrk-publish release --site SITE --channel NAME --version V --exe PATH\n"
    "         [--product NAME] [--platform windows|linux] [--arg A]... [--notes TEXT]\n"
    "         [--min-free-disk BYTES]\n"
    "         [--launcher FILE [--launcher-version V]] [--keys TRUSTED_KEYS]\n"
    "         [--key DIR/<name>.key] [--id HEX] [--removal-window N]\n"
    "         [--chunk-min BYTES] [--expires-in DAYS] [--dry-run] [--no-remove]\n"
    "         [--json] BUILD_DIR\n"
    "\n"
    "Publishes every file below BUILD_DIR as the channel's next release on the\n"
    "site folder SITE: blobs that SITE/files/ lacks are added there, the\n"
    "release is kept as SITE/history/NAME/<serial>.json and .sig, then\n"
    "manifest.json and manifest.sig are written (in SITE for \"live\", in\n"
    "SITE/NAME/ otherwise). The serial is one above the published manifest's;\n"
    "files that the build no longer has become remove entries, listed in this\n"
    "release and the next N (--removal-window, default 5), unless --no-remove\n"
    "is given. Blobs the site holds already are checked by their SHA-256. An\n"
    "unchanged build publishes nothing.\n"
    "\n"
    "  --version V        1 to 4 numbers separated by dots, e.g. 1.4.2\n"
    "  --exe PATH         the program to start, a path inside the build\n"
    "  --product NAME     the product the launcher build checks (its ZRK_PRODUCT,\n"
    "                     default \"ZRK\"); must match the published release's\n"
    "  --platform P       windows or linux: launchers of the other platform refuse\n"
    "                     the release before downloading anything (default: the\n"
    "                     published release's; none: any launcher takes it)\n"
    "  --arg A            an argument for it (repeat for more)\n"
    "  --launcher FILE    a newer launcher for players; its version is the one the\n"
    "                     file carries (its build's ZRK_LAUNCHER_VERSION), which\n"
    "                     --launcher-version, when given, must match\n"
    "  --keys FILE        trusted-keys file for checking the published manifest\n"
    "                     (default: the signing key alone)\n"
    "  --key FILE         private key (default: $ZRK_SIGNING_KEY_FILE)\n"
    "  --id HEX           its identifier (default: from <name>.pub beside the key,\n"
    "                     or the --keys line of the same key)\n"
    "  --chunk-min BYTES  files of at least this size get a chunk index for delta\n"
    "                     downloads (default 4194304; 0: none)\n"
    "  --expires-in DAYS  launchers stop taking this manifest from a server DAYS\n"
    "                     days from now (keep it fresh with zrk-publish refresh);\n"
    "                     default: it never expires\n"
    "  --dry-run          print what would change; write nothing\n"
    "  --json             print one JSON object on stdout instead of the lines\n";

// A Windows start program and a Linux one in one build: one manifest starts
// one program, so such a studio wants one channel per platform.
struct PlatformSeen {
  std::string windows;
  std::string linux_elf;

  void look(const BuildFile& f, int fd) {
    unsigned char head[18] = {};
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    const std::size_t len = f.path.size();
    if (windows.empty() && n >= 2 && head[0] == 'M' && head[1] == 'Z' && len > 4 &&
        equal_ascii_ci(std::string_view(f.path).substr(len - 4), ".exe")) {
      windows = f.path;
    }
    struct stat st;
    // ELF, executable by someone, of type executable or position-independent executable.
    if (linux_elf.empty() && n >= 18 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' &&
        head[3] == 'F' && ::fstat(fd, &st) == 0 && (st.st_mode & 0111) != 0 &&
        (head[16] == 2 || head[16] == 3) && head[17] == 0) {
      linux_elf = f.path;
    }
  }
};

}  // namespace

int cmd_release(const std::vector<std::string>& args) {
  ParsedArgs o;
  std::string error;
  const OptionGrammar grammar{{"site", "channel", "version", "exe", "product", "platform", "notes",
                               "min-free-disk", "launcher", "launcher-version", "key", "id", "keys",
                               "removal-window", "chunk-min", "expires-in"},
                              {"arg"},
                              {"dry-run", "no-remove", "json"}};
  const bool parsed = parse_args(args, grammar, o, error);
  const Report report("release", json_requested(args));
  if (!parsed) return report.usage(error);
  if (o.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (o.positional.size() != 1) return report.usage("expected exactly one BUILD_DIR");
  for (const char* required : {"site", "channel", "version", "exe"}) {
    if (o.get(required).empty()) return report.usage(std::string("--") + required + " is required");
  }
  const std::string site = o.get("site");
  const std::string channel = o.get("channel");
  const bool dry_run = o.flag("dry-run");
  if (!is_valid_channel_name(channel))
    return report.usage("invalid channel name \"" + channel + "\"");
  if (!is_valid_version(o.get("version"))) {
    return report.usage(invalid_version_text("version", o.get("version")));
  }
  const std::string product = o.has("product") ? o.get("product") : std::string("ZRK");
  if (product.empty()) return report.usage("--product must not be empty");
  if (o.has("platform") && !is_known_platform(o.get("platform"))) {
    return report.usage("--platform must be windows or linux, not \"" + o.get("platform") + "\"");
  }
  std::uint64_t min_free_disk = 0;
  if (o.has("min-free-disk") && !parse_u64(o.get("min-free-disk"), min_free_disk)) {
    return report.usage("--min-free-disk must be a number of bytes");
  }
  std::uint64_t removal_window = 0;
  if (!removal_window_option(o, removal_window, error)) return report.usage(error);
  std::uint64_t chunk_min = kDefaultChunkMin;
  if (o.has("chunk-min") && !parse_u64(o.get("chunk-min"), chunk_min)) {
    return report.usage("--chunk-min must be a number of bytes");
  }
  std::optional<std::int64_t> expires;
  if (!expires_in_option(o, expires, error)) return report.usage(error);
  if (o.has("launcher-version") && !o.has("launcher")) {
    return report.usage("--launcher-version goes with --launcher");
  }
  if (o.has("launcher-version") && !is_valid_version(o.get("launcher-version"))) {
    return report.usage(invalid_version_text("launcher version", o.get("launcher-version")));
  }

  Signing signing;
  if (!load_signing(o, signing, error)) return report.fail(error, signing_failure_code(o));

  std::vector<BuildFile> build;
  if (!list_build_files(o.positional[0], build, error)) return report.fail(error);
  if (const BuildFile* key = find_build_file(build, signing.key_device, signing.key_inode)) {
    return report.fail("\"" + key->path + "\" is the signing key \"" + signing.key_path +
                       "\" (the same file); keep the key out of the build folder");
  }

  // Read before the manifest is judged, so that a release that lands in
  // between shows as a change below rather than going unseen.
  Outgoing out;
  out.command = "release";
  out.site = site;
  out.channel = channel;
  out.dry_run = dry_run;
  out.started_from = published_manifest_text(site, channel);
  PublishedRelease previous;
  const CurrentManifest current =
      load_current_manifest(site, channel, signing.keys(), previous, error);
  if (current == CurrentManifest::failed) {
    return report.fail(with_keys_hint(signing, error));
  }
  const bool has_previous = current == CurrentManifest::loaded;
  if (has_previous) out.previous = &previous;
  // A release for another product would be refused by every launcher that
  // took the channel's releases so far.
  if (has_previous && previous.manifest.product != product) {
    return report.fail("the published release of channel \"" + channel + "\" is for product \"" +
                       previous.manifest.product + "\", not \"" + product +
                       "\": give --product \"" + previous.manifest.product + "\"");
  }

  if (has_previous && o.has("platform") && !previous.manifest.platform.empty() &&
      previous.manifest.platform != o.get("platform")) {
    return report.fail("the published release of channel \"" + channel + "\" is for platform " +
                       previous.manifest.platform + ", not " + o.get("platform") +
                       ": publish each platform's build as its own channel");
  }
  // Its version comes from the file itself, before the rules judge it.
  LauncherFile launcher;
  if (o.has("launcher") &&
      !open_launcher_file(o.get("launcher"), o.get("launcher-version"), launcher, error)) {
    return report.fail(error);
  }

  Manifest& m = out.manifest;
  m.format = 1;
  m.product = product;
  // Without --platform the channel keeps the one it has: a release that
  // dropped it would reach the other platform's launchers.
  m.platform = o.has("platform") || !has_previous ? o.get("platform") : previous.manifest.platform;
  m.channel = channel;
  m.version = o.get("version");
  m.serial = has_previous ? previous.manifest.serial + 1 : 1;
  m.published = iso8601_utc_now();
  m.expires = expires;
  m.exe = o.get("exe");
  if (auto it = o.lists.find("arg"); it != o.lists.end()) m.args = it->second;
  m.notes = o.get("notes");
  m.min_free_disk = min_free_disk;
  // Placeholder digests first: the launcher's rules judge paths, the start
  // program, the arguments and the remove list before a large build is read.
  for (const BuildFile& f : build) {
    ManifestFile mf;
    mf.path = f.path;
    mf.sha256 = std::string(64, '0');
    m.files.push_back(std::move(mf));
  }
  if (o.has("launcher")) {
    m.launcher.present = true;
    m.launcher.version = launcher.version;
    m.launcher.sha256 = std::string(64, '0');
    m.launcher.size = 1;
  }
  // The remove list depends on the paths alone.
  RemovalWindow window;
  if (has_previous && !o.flag("no-remove")) {
    if (!load_removal_window(site, channel, previous, removal_window, signing.keys(), window,
                             error)) {
      return report.fail(with_keys_hint(signing, error));
    }
    m.remove = removed_paths(m, window.releases);
  }
  {
    Manifest check;
    if (!parse_manifest_text(write_manifest_json(m), check, error)) {
      return report.fail("the launcher would refuse this release: " + error);
    }
  }
  if (!check_signing_key(signing, error)) return report.fail(error);

  BlobStage stage(site, !dry_run);
  IndexSources index_sources(chunk_min);
  PlatformSeen platforms;
  auto after = [&](const BuildFile& f, int fd, std::string& why) {
    platforms.look(f, fd);
    return index_sources.keep(f, fd, why) &&
           stage.add(fd, "\"" + f.path + "\"", f.sha256, f.size, why);
  };
  if (!hash_build_files(build, after, error)) return report.fail(error);
  if (launcher.fd) {
    const int fd = launcher.fd->get();
    if (!hash_fd_hex(fd, launcher.name, nullptr, m.launcher.sha256, m.launcher.size, error) ||
        !stage.add(fd, launcher.name, m.launcher.sha256, m.launcher.size, error)) {
      return report.fail(error);
    }
  }
  if (!platforms.windows.empty() && !platforms.linux_elf.empty()) {
    std::fprintf(stderr,
                 "zrk-publish release: hint: the build holds a Windows program (\"%s\") and a "
                 "Linux one (\"%s\"); a release starts one program, so publish each platform's "
                 "build as its own channel, e.g. \"live\" and \"linux\" (see "
                 "docs/PUBLISHING.md)\n",
                 platforms.windows.c_str(), platforms.linux_elf.c_str());
  }

  m.total_size = 0;
  for (std::size_t i = 0; i < build.size(); ++i) {
    m.files[i].size = build[i].size;
    m.files[i].sha256 = build[i].sha256;
    m.total_size += build[i].size;
  }
  ReleaseChunkIndexes indexes;
  if (!make_chunk_indexes(build, index_sources, indexes, error)) return report.fail(error);
  for (std::size_t i = 0; i < build.size(); ++i) m.files[i].chunks = indexes.refs[i];
  out.stage = &stage;
  out.relied_on = stage.relied_on();
  out.indexes = &indexes;
  out.origin.kind = ReleaseOrigin::Kind::build;
  return publish_manifest(report, out, signing);
}

}  // namespace zrk::publish
