// zrk-publish sign: manifest.sig for a manifest.json, written beside it.
#include <cstdio>

#include "cli.h"
#include "commands.h"
#include "files.h"
#include "keys.h"
#include "publish_step.h"

namespace zrk::publish {
namespace {

const char kHelp[] =
    "usage: zrk-publish sign [--key DIR/<name>.key] [--id HEX] MANIFEST\n"
    "\n"
    "Signs the exact bytes of MANIFEST (ECDSA P-256, SHA-256) and writes\n"
    "manifest.sig in the same folder. HEX is the key's 16-digit identifier\n"
    "from its .pub line (read from <name>.pub beside the key when not given).\n"
    "Without --key the key file named by ZRK_SIGNING_KEY_FILE is used.\n";

}  // namespace

int cmd_sign(const std::vector<std::string>& args) {
  const char* cmd = "sign";
  ParsedArgs opts;
  std::string error;
  if (!parse_args(args, {{"key", "id"}, {}, {}}, opts, error)) return fail(cmd, error, 2);
  if (opts.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (opts.positional.size() != 1) return fail(cmd, "expected exactly one MANIFEST", 2);
  if (opts.has("id")) {
    std::uint8_t id[8];
    if (!parse_key_id(opts.get("id"), id, error)) return fail(cmd, error, 2);
  }
  Signing signing;
  if (!load_signing(opts, signing, error)) return fail(cmd, error, signing_failure_code(opts));

  const std::string& manifest_path = opts.positional[0];
  std::string manifest;
  std::string signature;
  if (!read_whole_file(manifest_path, manifest, error, 64ull << 20) ||
      !sign_manifest(signing.key, signing.id, manifest, signature, error)) {
    return fail(cmd, error);
  }
  const std::string sig_path = join_path(parent_dir(manifest_path), "manifest.sig");
  if (!write_file_atomic(sig_path, signature, error)) return fail(cmd, error);
  std::printf("wrote %s\n", sig_path.c_str());
  return 0;
}

}  // namespace zrk::publish
