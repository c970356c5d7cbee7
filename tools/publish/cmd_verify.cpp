// zrk-publish verify: checks a published channel the way a launcher would see
// it: the signature, the manifest rules, and every blob's size and digest.
#include <sys/stat.h>

#include <cstdio>
#include <unordered_set>

#include "chunk_indexes.h"
#include "cli.h"
#include "commands.h"
#include "files.h"
#include "hashing.h"
#include "keys.h"
#include "site.h"

namespace zrk::publish {
namespace {

const char kHelp[] =
    "usage: zrk-publish verify --site SITE --channel NAME --keys TRUSTED_KEYS\n"
    "\n"
    "Checks the channel's manifest.json against its manifest.sig with the keys\n"
    "of TRUSTED_KEYS, applies the launcher's manifest rules, and checks that\n"
    "SITE/files/ holds every blob it names with the right size and SHA-256;\n"
    "a chunk index must also parse and match its file's blob chunk by chunk.\n"
    "Exits 0 when all is well, else prints one line per problem and exits 1.\n";

struct BlobRef {
  std::string sha256;
  std::uint64_t size;
  std::string name;  // for messages
};

}  // namespace

int cmd_verify(const std::vector<std::string>& args) {
  const char* cmd = "verify";
  ParsedArgs o;
  std::string error;
  if (!parse_args(args, {{"site", "channel", "keys"}, {}, {}}, o, error)) return fail(cmd, error);
  if (o.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (!o.positional.empty()) return fail(cmd, "unexpected argument \"" + o.positional[0] + "\"");
  for (const char* required : {"site", "channel", "keys"}) {
    if (o.get(required).empty()) return fail(cmd, std::string("--") + required + " is required");
  }
  const std::string site = o.get("site");
  const std::string channel = o.get("channel");
  std::array<build::TrustedKey, 2> keys;
  if (!load_trusted_keys(o.get("keys"), keys, error)) return fail(cmd, error);

  Manifest m;
  std::string key_name;
  switch (load_current_manifest(site, channel, keys, m, key_name, error)) {
    case CurrentManifest::absent:
      return fail(cmd, "channel \"" + channel + "\" has no manifest.json in \"" +
                           channel_dir(site, channel) + "\"");
    case CurrentManifest::failed:
      return fail(cmd, error);
    case CurrentManifest::loaded:
      break;
  }

  std::vector<BlobRef> blobs;
  for (const ManifestFile& f : m.files)
    blobs.push_back({f.sha256.str(), f.size, "\"" + f.path + "\""});
  if (m.launcher.present) blobs.push_back({m.launcher.sha256, m.launcher.size, "the launcher"});
  std::unordered_set<std::string> checked;
  std::size_t problems = 0;
  for (const BlobRef& b : blobs) {
    if (!checked.insert(b.sha256).second) continue;
    const std::string path = blob_path(site, b.sha256);
    auto problem = [&](const std::string& what) {
      std::fprintf(stderr, "zrk-publish verify: blob %s of %s %s\n", b.sha256.c_str(), b.name.c_str(),
                   what.c_str());
      ++problems;
    };
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      problem("is missing");
      continue;
    }
    std::string digest;
    std::uint64_t size = 0;
    if (!hash_file_hex(path, nullptr, digest, size, error)) {
      problem("cannot be read: " + error);
    } else if (size != b.size) {
      problem("has " + std::to_string(size) + " bytes instead of " + std::to_string(b.size));
    } else if (digest != b.sha256) {
      problem("has the wrong content (SHA-256 " + digest + ")");
    }
  }
  problems += verify_chunk_indexes(site, m);
  if (problems) {
    std::fprintf(stderr, "zrk-publish verify: channel %s: %zu problem%s\n", channel.c_str(), problems,
                 problems == 1 ? "" : "s");
    return 1;
  }
  std::printf("channel %s: version %s serial %llu, signed with %s, %zu files, all blobs present\n",
              channel.c_str(), m.version.c_str(), static_cast<unsigned long long>(m.serial),
              key_name.c_str(), m.files.size());
  return 0;
}

}  // namespace zrk::publish
