// zrk-publish check-signature: the launcher's own signature check, with the
// key table read from a trusted-keys file.
#include <cstdio>

#include "cli.h"
#include "commands.h"
#include "files.h"
#include "keys.h"
#include "manifest/signature.h"

namespace zrk::publish {
namespace {

const char kHelp[] =
    "usage: zrk-publish check-signature --keys TRUSTED_KEYS MANIFEST\n"
    "\n"
    "Checks MANIFEST against the manifest.sig beside it exactly as the launcher\n"
    "does, with the two keys of TRUSTED_KEYS (the file a launcher is built with).\n"
    "Prints the name of the key that verified and exits 0, or prints the\n"
    "launcher's message and exits 1.\n";

}  // namespace

int cmd_check_signature(const std::vector<std::string>& args) {
  const char* cmd = "check-signature";
  ParsedArgs opts;
  std::string error;
  if (!parse_args(args, {{"keys"}, {}, {}}, opts, error)) return fail(cmd, error, 2);
  if (opts.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (opts.positional.size() != 1) return fail(cmd, "expected exactly one MANIFEST", 2);
  if (!opts.has("keys")) return fail(cmd, "--keys TRUSTED_KEYS is required", 2);
  std::array<build::TrustedKey, 2> keys;
  if (!load_trusted_keys(opts.get("keys"), keys, error)) return fail(cmd, error);

  const std::string& manifest_path = opts.positional[0];
  const std::string sig_path = join_path(parent_dir(manifest_path), "manifest.sig");
  std::string manifest;
  std::string signature;
  if (!read_whole_file(manifest_path, manifest, error, 64ull << 20) ||
      !read_whole_file(sig_path, signature, error, 4096)) {
    return fail(cmd, error);
  }
  std::string key_name;
  if (!verify_manifest_signature_with_keys(keys, manifest, signature, key_name, error)) {
    return fail(cmd, error);
  }
  std::printf("%s\n", key_name.c_str());
  return 0;
}

}  // namespace zrk::publish
