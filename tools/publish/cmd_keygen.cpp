// zrk-publish keygen: a new P-256 key pair as DIR/<name>.key (0600) and the
// matching trusted-keys line as DIR/<name>.pub.
#include <openssl/rand.h>

#include <cstdio>

#include "cli.h"
#include "commands.h"
#include "files.h"
#include "keys.h"
#include "support/text.h"

namespace zrk::publish {
namespace {

const char kHelp[] =
    "usage: zrk-publish keygen --name primary|backup --out DIR\n"
    "\n"
    "Creates a new ECDSA P-256 signing key pair:\n"
    "  DIR/<name>.key  the private key (PKCS#8 PEM, mode 0600); keep it offline\n"
    "  DIR/<name>.pub  its line for the ZRK_TRUSTED_KEYS file, with a random\n"
    "                  8-byte key identifier\n"
    "Existing files are never overwritten. The private key is never printed.\n";

}  // namespace

int cmd_keygen(const std::vector<std::string>& args) {
  const char* cmd = "keygen";
  ParsedArgs opts;
  std::string error;
  if (!parse_args(args, {{"name", "out"}, {}, {}}, opts, error)) return fail(cmd, error, 2);
  if (opts.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (!opts.positional.empty())
    return fail(cmd, "unexpected argument \"" + opts.positional[0] + "\"", 2);
  const std::string name = opts.get("name");
  if (name != "primary" && name != "backup")
    return fail(cmd, "--name must be primary or backup", 2);
  const std::string dir = opts.get("out");
  if (dir.empty()) return fail(cmd, "--out DIR is required", 2);

  const std::string key_path = join_path(dir, name + ".key");
  const std::string pub_path = join_path(dir, name + ".pub");
  // Refuse before creating anything, so a half-made pair never appears.
  if (file_exists(key_path)) return fail(cmd, "\"" + key_path + "\" already exists");
  if (file_exists(pub_path)) return fail(cmd, "\"" + pub_path + "\" already exists");
  if (!make_dirs(dir, error, FolderAccess::owner_only)) return fail(cmd, error);

  SigningKey key;
  std::uint8_t point[64];
  std::uint8_t id[8];
  std::string pem;
  if (!key.generate(error) || !key.public_point(point, error) || !key.to_pem(pem, error)) {
    return fail(cmd, error);
  }
  if (RAND_bytes(id, sizeof id) != 1) return fail(cmd, "no random bytes for the key identifier");

  const bool key_written = write_new_file(key_path, pem, 0600, error);
  OPENSSL_cleanse(pem.data(), pem.size());
  if (!key_written) return fail(cmd, error);
  if (!write_new_file(pub_path, trusted_key_line(name, id, point), 0644, error)) {
    return fail(cmd, error);
  }
  std::printf("wrote %s (private, keep it offline)\nwrote %s\nkey identifier %s\n",
              key_path.c_str(), pub_path.c_str(), to_hex(id, 8).c_str());
  return 0;
}

}  // namespace zrk::publish
