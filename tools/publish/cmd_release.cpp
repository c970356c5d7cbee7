// zrk-publish release: a build folder becomes a signed release of a channel on
// a site folder. Everything that can refuse the release (options, paths, the
// published manifest, the launcher's rules) is checked before the first write;
// blobs go in place before the manifest, each file through a temporary name.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "build_scan.h"
#include "chunk_indexes.h"
#include "cli.h"
#include "commands.h"
#include "files.h"
#include "hashing.h"
#include "keys.h"
#include "manifest/signature.h"
#include "manifest_writer.h"
#include "release_plan.h"
#include "site.h"

namespace zrk::publish {
namespace {

const char kHelp[] =
    "usage: zrk-publish release --site SITE --channel NAME --version V --exe PATH\n"
    "         [--arg A]... [--notes TEXT] [--min-free-disk BYTES]\n"
    "         [--launcher FILE --launcher-version V] [--keys TRUSTED_KEYS]\n"
    "         [--key DIR/<name>.key] --id HEX [--chunk-min BYTES] [--dry-run] [--no-remove]\n"
    "         BUILD_DIR\n"
    "\n"
    "Publishes every file below BUILD_DIR as the channel's next release on the\n"
    "site folder SITE: blobs that SITE/files/ lacks are copied there, then\n"
    "manifest.json and manifest.sig are written (in SITE for \"live\", in\n"
    "SITE/NAME/ otherwise). The serial is one above the published manifest's;\n"
    "files it listed that the build no longer has become remove entries unless\n"
    "--no-remove is given. An unchanged build publishes nothing.\n"
    "\n"
    "  --exe PATH         the program to start, a path inside the build\n"
    "  --arg A            an argument for it (repeat for more)\n"
    "  --launcher FILE    a newer launcher for players, with its --launcher-version\n"
    "  --keys FILE        trusted-keys file for checking the published manifest\n"
    "                     (default: the signing key alone)\n"
    "  --key FILE         private key (default: $ZRK_SIGNING_KEY_FILE); --id is its identifier\n"
    "  --chunk-min BYTES  files of at least this size get a chunk index for delta\n"
    "                     downloads (default 4194304; 0: none)\n"
    "  --dry-run          print what would change; write nothing\n";

bool parse_u64(const std::string& text, std::uint64_t& out) {
  if (text.empty() || text.size() > 19) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

std::string size_text(std::uint64_t bytes) {
  char buf[48];
  if (bytes < 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return buf;
}

struct Upload {
  std::string sha256;
  std::string source;
  std::uint64_t size;
};

// Distinct blobs that SITE/files/ lacks or holds with the wrong size.
std::vector<Upload> missing_blobs(const std::string& site, const std::vector<BuildFile>& files,
                                  const Upload* launcher) {
  std::vector<Upload> out;
  std::unordered_set<std::string> seen;
  auto consider = [&](const Upload& u) {
    if (!seen.insert(u.sha256).second) return;
    struct stat st;
    const std::string target = blob_path(site, u.sha256);
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) == u.size) {
      return;
    }
    out.push_back(u);
  };
  for (const BuildFile& f : files) consider({f.sha256, f.disk_path, f.size});
  if (launcher) consider(*launcher);
  return out;
}

}  // namespace

int cmd_release(const std::vector<std::string>& args) {
  const char* cmd = "release";
  ParsedArgs o;
  std::string error;
  const OptionGrammar grammar{{"site", "channel", "version", "exe", "notes", "min-free-disk",
                               "launcher", "launcher-version", "key", "id", "keys", "chunk-min"},
                              {"arg"},
                              {"dry-run", "no-remove"}};
  if (!parse_args(args, grammar, o, error)) return fail(cmd, error);
  if (o.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (o.positional.size() != 1) return fail(cmd, "expected exactly one BUILD_DIR");
  for (const char* required : {"site", "channel", "version", "exe"}) {
    if (o.get(required).empty()) return fail(cmd, std::string("--") + required + " is required");
  }
  const std::string site = o.get("site");
  const std::string channel = o.get("channel");
  const bool dry_run = o.flag("dry-run");
  if (!is_valid_channel_name(channel)) return fail(cmd, "invalid channel name \"" + channel + "\"");
  if (!is_valid_version(o.get("version"))) return fail(cmd, "invalid version \"" + o.get("version") + "\"");
  std::uint64_t min_free_disk = 0;
  if (o.has("min-free-disk") && !parse_u64(o.get("min-free-disk"), min_free_disk)) {
    return fail(cmd, "--min-free-disk must be a number of bytes");
  }
  std::uint64_t chunk_min = kDefaultChunkMin;
  if (o.has("chunk-min") && !parse_u64(o.get("chunk-min"), chunk_min)) {
    return fail(cmd, "--chunk-min must be a number of bytes");
  }
  if (o.has("launcher") != o.has("launcher-version")) {
    return fail(cmd, "--launcher and --launcher-version go together");
  }
  if (o.has("launcher") && !is_valid_version(o.get("launcher-version"))) {
    return fail(cmd, "invalid launcher version \"" + o.get("launcher-version") + "\"");
  }

  // The signing key, and the keys the published manifest must verify with.
  std::uint8_t id[8];
  std::string key_path;
  SigningKey key;
  build::TrustedKey own{};
  if (!parse_key_id(o.get("id"), id, error) || !signing_key_path(o.get("key"), key_path, error) ||
      !key.load_pem_file(key_path, error) || !check_id_against_companion(key_path, key, id, error) ||
      !key.public_point(own.point, error)) {
    return fail(cmd, error);
  }
  own.name = "signing key";
  std::copy(std::begin(id), std::end(id), own.id);
  std::array<build::TrustedKey, 2> trusted{};
  std::span<const build::TrustedKey> keys(&own, 1);
  if (o.has("keys")) {
    if (!load_trusted_keys(o.get("keys"), trusted, error)) return fail(cmd, error);
    keys = trusted;
  }

  std::vector<BuildFile> build;
  if (!list_build_files(o.positional[0], build, error) || !hash_build_files(build, error)) {
    return fail(cmd, error);
  }
  ReleaseChunkIndexes indexes;
  if (!make_chunk_indexes(build, chunk_min, indexes, error)) return fail(cmd, error);
  Upload launcher_blob;
  if (o.has("launcher")) {
    launcher_blob.source = o.get("launcher");
    if (!hash_file_hex(launcher_blob.source, nullptr, launcher_blob.sha256, launcher_blob.size, error)) {
      return fail(cmd, error);
    }
  }

  // Read before the manifest is judged, so that a release that lands in
  // between shows as a change below rather than going unseen.
  const std::string started_from = published_manifest_text(site, channel);
  Manifest previous;
  std::string previous_key;
  const CurrentManifest current = load_current_manifest(site, channel, keys, previous, previous_key, error);
  if (current == CurrentManifest::failed) {
    if (!o.has("keys")) error += " (give --keys TRUSTED_KEYS when another key signed it)";
    return fail(cmd, error);
  }
  const bool has_previous = current == CurrentManifest::loaded;

  Manifest m;
  m.format = 1;
  m.product = "ZRK";
  m.channel = channel;
  m.version = o.get("version");
  m.serial = has_previous ? previous.serial + 1 : 1;
  m.published = iso8601_utc_now();
  m.exe = o.get("exe");
  if (auto it = o.lists.find("arg"); it != o.lists.end()) m.args = it->second;
  m.notes = o.get("notes");
  m.min_free_disk = min_free_disk;
  for (std::size_t i = 0; i < build.size(); ++i) {
    const BuildFile& f = build[i];
    ManifestFile mf;
    mf.path = f.path;
    mf.size = f.size;
    mf.sha256 = f.sha256;
    mf.chunks = indexes.refs[i];
    m.total_size += f.size;
    m.files.push_back(std::move(mf));
  }
  if (o.has("launcher")) {
    m.launcher.present = true;
    m.launcher.version = o.get("launcher-version");
    m.launcher.sha256 = launcher_blob.sha256;
    m.launcher.size = launcher_blob.size;
  }
  if (has_previous && !o.flag("no-remove")) m.remove = removed_paths(previous, m);

  if (has_previous && same_release(previous, m)) {
    std::printf("nothing to publish: channel %s already holds this build (version %s, serial %llu)\n",
                channel.c_str(), previous.version.c_str(),
                static_cast<unsigned long long>(previous.serial));
    return 0;
  }

  // The launcher's own reader and rules decide, before anything is signed or written.
  const std::string text = write_manifest_json(m);
  Manifest check;
  if (!parse_manifest_text(text, check, error)) {
    return fail(cmd, "the launcher would refuse this release: " + error);
  }

  const std::vector<Upload> uploads =
      missing_blobs(site, build, o.has("launcher") ? &launcher_blob : nullptr);
  std::uint64_t upload_bytes = 0;
  for (const Upload& u : uploads) upload_bytes += u.size;
  std::uint64_t index_bytes = 0;
  const std::size_t index_uploads = missing_index_blobs(site, indexes, index_bytes);
  if (!indexes.blobs.empty()) {
    std::printf("  chunk indexes: %zu, %zu new (%s)\n", indexes.blobs.size(), index_uploads,
                size_text(index_bytes).c_str());
  }
  const ReleaseDiff diff = diff_releases(has_previous ? &previous : nullptr, m);
  for (const std::string& p : diff.added) std::printf("  add     %s\n", p.c_str());
  for (const std::string& p : diff.changed) std::printf("  change  %s\n", p.c_str());
  for (const std::string& p : diff.removed) std::printf("  remove  %s\n", p.c_str());

  if (dry_run) {
    std::printf("dry run: would publish channel %s version %s serial %llu: %zu files, %zu added, "
                "%zu changed, %zu removed; would upload %zu blobs (%s)\n",
                channel.c_str(), m.version.c_str(), static_cast<unsigned long long>(m.serial),
                m.files.size(), diff.added.size(), diff.changed.size(), diff.removed.size(),
                uploads.size(), size_text(upload_bytes).c_str());
    return 0;
  }

  std::string signature;
  if (!sign_manifest(key, id, text, signature, error)) return fail(cmd, error);
  std::string signed_by;
  if (!verify_manifest_signature_with_keys(keys, text, signature, signed_by, error)) {
    return fail(cmd, "the new signature does not verify with the trusted keys: " + error);
  }

  const std::string dir = channel_dir(site, channel);
  if (!make_dirs(join_path(site, "files"), error) || !make_dirs(dir, error)) return fail(cmd, error);
  SiteLock lock;
  if (!lock.acquire(site, error)) return fail(cmd, error);
  if (published_manifest_text(site, channel) != started_from) {
    return fail(cmd, "channel " + channel +
                         " changed on the site while this release was prepared; run it again");
  }
  for (const Upload& u : uploads) {
    if (!copy_verified(u.source, blob_path(site, u.sha256), u.sha256, error)) return fail(cmd, error);
  }
  if (!publish_chunk_indexes(site, indexes, error)) return fail(cmd, error);
  if (!write_file_atomic(join_path(dir, "manifest.json"), text, error) ||
      !write_file_atomic(join_path(dir, "manifest.sig"), signature, error)) {
    return fail(cmd, error);
  }
  std::printf("published channel %s version %s serial %llu: %zu files, %zu added, %zu changed, "
              "%zu removed; uploaded %zu blobs (%s); signed with %s\n",
              channel.c_str(), m.version.c_str(), static_cast<unsigned long long>(m.serial),
              m.files.size(), diff.added.size(), diff.changed.size(), diff.removed.size(),
              uploads.size(), size_text(upload_bytes).c_str(), signed_by.c_str());
  return 0;
}

}  // namespace zrk::publish
