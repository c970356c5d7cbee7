// zrk-publish release: a build folder becomes a signed release of a channel on
// a site folder. The options, the paths, the published manifest, the
// launcher's rules and the signing key are checked before the build is
// hashed; blobs are copied under temporary names while it is hashed, and go in
// place, before the history entry and the manifest, only under the site lock.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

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

// What a step says about the run: nothing when it goes on, else the exit code.
using Stop = std::optional<int>;

// One run of the command: each step does one job and hands on through the
// members what the later ones need.
class Release {
 public:
  explicit Release(const std::vector<std::string>& args)
      : args_(args), report_("release", json_requested(args)) {}
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;

  int run() {
    if (const Stop stop = parse_command_line()) return *stop;
    if (const Stop stop = check_release_names()) return *stop;
    if (const Stop stop = read_limits()) return *stop;
    if (const Stop stop = check_launcher_options()) return *stop;
    if (const Stop stop = read_key_and_build()) return *stop;
    if (const Stop stop = read_published_release()) return *stop;
    if (const Stop stop = open_launcher()) return *stop;
    draft_manifest();
    if (const Stop stop = judge_draft()) return *stop;
    if (const Stop stop = hash_and_stage()) return *stop;
    fill_in_digests();
    if (const Stop stop = add_chunk_indexes()) return *stop;
    return publish_manifest(report_, out_, signing_);
  }

 private:
  // The command line, checked in full before any file is read: its words,
  // then the names, limits and launcher options it gives.
  Stop parse_command_line() {
    const OptionGrammar grammar{{"site", "channel", "version", "exe", "product", "platform",
                                 "notes", "min-free-disk", "launcher", "launcher-version", "key",
                                 "id", "keys", "removal-window", "chunk-min", "expires-in"},
                                {"arg"},
                                {"dry-run", "no-remove", "json"}};
    if (!parse_args(args_, grammar, o_, error_)) return report_.usage(error_);
    if (o_.help) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (o_.positional.size() != 1) return report_.usage("expected exactly one BUILD_DIR");
    for (const char* required : {"site", "channel", "version", "exe"}) {
      if (o_.get(required).empty()) {
        return report_.usage(std::string("--") + required + " is required");
      }
    }
    return std::nullopt;
  }

  Stop check_release_names() {
    site_ = o_.get("site");
    channel_ = o_.get("channel");
    if (!is_valid_channel_name(channel_)) {
      return report_.usage("invalid channel name \"" + channel_ + "\"");
    }
    if (!is_valid_version(o_.get("version"))) {
      return report_.usage(invalid_version_text("version", o_.get("version")));
    }
    product_ = o_.has("product") ? o_.get("product") : std::string("ZRK");
    if (product_.empty()) return report_.usage("--product must not be empty");
    if (o_.has("platform") && !is_known_platform(o_.get("platform"))) {
      return report_.usage("--platform must be windows or linux, not \"" + o_.get("platform") +
                           "\"");
    }
    return std::nullopt;
  }

  Stop read_limits() {
    if (o_.has("min-free-disk") && !parse_u64(o_.get("min-free-disk"), min_free_disk_)) {
      return report_.usage("--min-free-disk must be a number of bytes");
    }
    if (!removal_window_option(o_, removal_window_, error_)) return report_.usage(error_);
    if (o_.has("chunk-min") && !parse_u64(o_.get("chunk-min"), chunk_min_)) {
      return report_.usage("--chunk-min must be a number of bytes");
    }
    if (!expires_in_option(o_, expires_, error_)) return report_.usage(error_);
    return std::nullopt;
  }

  Stop check_launcher_options() {
    if (o_.has("launcher-version") && !o_.has("launcher")) {
      return report_.usage("--launcher-version goes with --launcher");
    }
    if (o_.has("launcher-version") && !is_valid_version(o_.get("launcher-version"))) {
      return report_.usage(invalid_version_text("launcher version", o_.get("launcher-version")));
    }
    return std::nullopt;
  }

  // The signing key, then the build's file list, which must not hold the key.
  Stop read_key_and_build() {
    if (!load_signing(o_, signing_, error_)) {
      return report_.fail(error_, signing_failure_code(o_));
    }
    if (!list_build_files(o_.positional[0], build_, error_)) return report_.fail(error_);
    if (const BuildFile* key = find_build_file(build_, signing_.key_device, signing_.key_inode)) {
      return report_.fail("\"" + key->path + "\" is the signing key \"" + signing_.key_path +
                          "\" (the same file); keep the key out of the build folder");
    }
    return std::nullopt;
  }

  // The channel's published release, verified, and what it binds this one to.
  Stop read_published_release() {
    out_.command = "release";
    out_.site = site_;
    out_.channel = channel_;
    out_.dry_run = o_.flag("dry-run");
    // Read before the manifest is judged, so that a release that lands in
    // between shows as a change below rather than going unseen.
    out_.started_from = published_manifest_text(site_, channel_);
    const CurrentManifest current =
        load_current_manifest(site_, channel_, signing_.keys(), previous_, error_);
    if (current == CurrentManifest::failed) return report_.fail(with_keys_hint(signing_, error_));
    has_previous_ = current == CurrentManifest::loaded;
    if (!has_previous_) return std::nullopt;
    out_.previous = &previous_;
    const Manifest& published = previous_.manifest;
    // A release for another product would be refused by every launcher that
    // took the channel's releases so far.
    if (published.product != product_) {
      return report_.fail("the published release of channel \"" + channel_ +
                          "\" is for product \"" + published.product + "\", not \"" + product_ +
                          "\": give --product \"" + published.product + "\"");
    }
    if (o_.has("platform") && !published.platform.empty() &&
        published.platform != o_.get("platform")) {
      return report_.fail("the published release of channel \"" + channel_ + "\" is for platform " +
                          published.platform + ", not " + o_.get("platform") +
                          ": publish each platform's build as its own channel");
    }
    return std::nullopt;
  }

  // Its version comes from the file itself, before the rules judge it.
  Stop open_launcher() {
    if (o_.has("launcher") &&
        !open_launcher_file(o_.get("launcher"), o_.get("launcher-version"), launcher_, error_)) {
      return report_.fail(error_);
    }
    return std::nullopt;
  }

  // The manifest with placeholder digests: the launcher's rules judge paths,
  // the start program, the arguments and the remove list before a large
  // build is read.
  void draft_manifest() {
    Manifest& m = out_.manifest;
    m.format = 1;
    m.product = product_;
    // Without --platform the channel keeps the one it has: a release that
    // dropped it would reach the other platform's launchers.
    m.platform =
        o_.has("platform") || !has_previous_ ? o_.get("platform") : previous_.manifest.platform;
    m.channel = channel_;
    m.version = o_.get("version");
    m.serial = has_previous_ ? previous_.manifest.serial + 1 : 1;
    m.published = iso8601_utc_now();
    m.expires = expires_;
    m.exe = o_.get("exe");
    if (auto it = o_.lists.find("arg"); it != o_.lists.end()) m.args = it->second;
    m.notes = o_.get("notes");
    m.min_free_disk = min_free_disk_;
    for (const BuildFile& f : build_) {
      ManifestFile mf;
      mf.path = f.path;
      mf.sha256 = std::string(64, '0');
      m.files.push_back(std::move(mf));
    }
    if (o_.has("launcher")) {
      m.launcher.present = true;
      m.launcher.version = launcher_.version;
      m.launcher.sha256 = std::string(64, '0');
      m.launcher.size = 1;
    }
  }

  // The remove list (it depends on the paths alone), then the draft as the
  // launcher would read it, then the key against the keys it must verify with.
  Stop judge_draft() {
    Manifest& m = out_.manifest;
    if (has_previous_ && !o_.flag("no-remove")) {
      if (!load_removal_window(site_, channel_, previous_, removal_window_, signing_.keys(),
                               window_, error_)) {
        return report_.fail(with_keys_hint(signing_, error_));
      }
      m.remove = removed_paths(m, window_.releases);
    }
    Manifest check;
    if (!parse_manifest_text(write_manifest_json(m), check, error_)) {
      return report_.fail("the launcher would refuse this release: " + error_);
    }
    if (!check_signing_key(signing_, error_)) return report_.fail(error_);
    return std::nullopt;
  }

  // Every file hashed once; while it is read its blob is copied in under a
  // temporary name and its descriptor kept for its chunk index.
  Stop hash_and_stage() {
    stage_.emplace(site_, !out_.dry_run);
    index_sources_.emplace(chunk_min_);
    PlatformSeen platforms;
    auto after = [&](const BuildFile& f, int fd, std::string& why) {
      platforms.look(f, fd);
      return index_sources_->keep(f, fd, why) &&
             stage_->add(fd, "\"" + f.path + "\"", f.sha256, f.size, why);
    };
    if (!hash_build_files(build_, after, error_)) return report_.fail(error_);
    if (launcher_.fd) {
      Manifest& m = out_.manifest;
      const int fd = launcher_.fd->get();
      if (!hash_fd_hex(fd, launcher_.name, nullptr, m.launcher.sha256, m.launcher.size, error_) ||
          !stage_->add(fd, launcher_.name, m.launcher.sha256, m.launcher.size, error_)) {
        return report_.fail(error_);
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
    return std::nullopt;
  }

  void fill_in_digests() {
    Manifest& m = out_.manifest;
    m.total_size = 0;
    for (std::size_t i = 0; i < build_.size(); ++i) {
      m.files[i].size = build_[i].size;
      m.files[i].sha256 = build_[i].sha256;
      m.total_size += build_[i].size;
    }
  }

  Stop add_chunk_indexes() {
    if (!make_chunk_indexes(build_, *index_sources_, indexes_, error_)) {
      return report_.fail(error_);
    }
    for (std::size_t i = 0; i < build_.size(); ++i)
      out_.manifest.files[i].chunks = indexes_.refs[i];
    out_.stage = &*stage_;
    out_.relied_on = stage_->relied_on();
    out_.indexes = &indexes_;
    out_.origin.kind = ReleaseOrigin::Kind::build;
    return std::nullopt;
  }

  const std::vector<std::string>& args_;
  const Report report_;
  std::string error_;
  ParsedArgs o_;
  std::string site_;
  std::string channel_;
  std::string product_;
  std::uint64_t min_free_disk_ = 0;
  std::uint64_t removal_window_ = 0;
  std::uint64_t chunk_min_ = kDefaultChunkMin;
  std::optional<std::int64_t> expires_;
  Signing signing_;
  std::vector<BuildFile> build_;
  Outgoing out_;
  PublishedRelease previous_;
  bool has_previous_ = false;
  LauncherFile launcher_;
  RemovalWindow window_;
  // Made once the options are known; the stage removes its temporaries if
  // the run stops before they are committed.
  std::optional<BlobStage> stage_;
  std::optional<IndexSources> index_sources_;
  ReleaseChunkIndexes indexes_;
};

}  // namespace

int cmd_release(const std::vector<std::string>& args) { return Release(args).run(); }

}  // namespace zrk::publish
