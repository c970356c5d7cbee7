// zrk-publish sign: manifest.sig for a manifest.json, written beside it.
#include <cstdio>

#include "cli.h"
#include "commands.h"
#include "files.h"
#include "keys.h"

namespace zrk::publish {
namespace {

const char kHelp[] =
    "usage: zrk-publish sign [--key DIR/<name>.key] --id HEX MANIFEST\n"
    "\n"
    "Signs the exact bytes of MANIFEST (ECDSA P-256, SHA-256) and writes\n"
    "manifest.sig in the same folder. HEX is the key's 16-digit identifier\n"
    "from its .pub line. Without --key the key file named by\n"
    "ZRK_SIGNING_KEY_FILE is used.\n";

}  // namespace

int cmd_sign(const std::vector<std::string>& args) {
  const char* cmd = "sign";
  ParsedArgs opts;
  std::string error;
  if (!parse_args(args, {{"key", "id"}, {}, {}}, opts, error)) return fail(cmd, error);
  if (opts.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (opts.positional.size() != 1) return fail(cmd, "expected exactly one MANIFEST");
  std::uint8_t id[8];
  std::string key_path;
  if (!parse_key_id(opts.get("id"), id, error) || !signing_key_path(opts.get("key"), key_path, error)) {
    return fail(cmd, error);
  }
  SigningKey key;
  if (!key.load_pem_file(key_path, error) || !check_id_against_companion(key_path, key, id, error)) {
    return fail(cmd, error);
  }

  const std::string& manifest_path = opts.positional[0];
  std::string manifest;
  std::string signature;
  if (!read_whole_file(manifest_path, manifest, error, 64ull << 20) ||
      !sign_manifest(key, id, manifest, signature, error)) {
    return fail(cmd, error);
  }
  const std::string sig_path = join_path(parent_dir(manifest_path), "manifest.sig");
  if (!write_file_atomic(sig_path, signature, error)) return fail(cmd, error);
  std::printf("wrote %s\n", sig_path.c_str());
  return 0;
}

}  // namespace zrk::publish
