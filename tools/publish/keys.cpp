#include "keys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <cstring>

#include "files.h"
#include "manifest/signature.h"
#include "support/openssl_owner.h"
#include "support/text.h"

namespace zrk::publish {
namespace {

using Bio = std::unique_ptr<BIO, OpensslFree<&BIO_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, OpensslFree<&EVP_MD_CTX_free>>;

std::string openssl_error(const std::string& what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return what + ": " + buf;
}

bool is_p256(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {0};
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) !=
      1) {
    return false;
  }
  return std::strcmp(group, "prime256v1") == 0;
}

}  // namespace

struct SigningKey::Impl {
  UniquePkey key;
};

SigningKey::SigningKey() : impl_(std::make_unique<Impl>()) {}
SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

bool SigningKey::generate(std::string& error) {
  EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!raw) {
    error = openssl_error("cannot generate a P-256 key");
    return false;
  }
  impl_->key.reset(raw);
  return true;
}

bool SigningKey::load_pem_file(const std::string& path, std::string& error) {
  std::string pem;
  if (!read_whole_file(path, pem, error, 1 << 20)) return false;
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* raw = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  OPENSSL_cleanse(pem.data(), pem.size());
  // The OpenSSL error text may quote the file's contents; report only the fact.
  ERR_clear_error();
  if (!raw) {
    error = "\"" + path + "\" holds no readable private key";
    return false;
  }
  UniquePkey key(raw);
  if (!is_p256(key.get())) {
    error = "\"" + path + "\" is not a P-256 key";
    return false;
  }
  impl_->key = std::move(key);
  return true;
}

bool SigningKey::to_pem(std::string& out, std::string& error) const {
  out.clear();
  Bio bio(BIO_new(BIO_s_secmem()));
  if (!bio || !impl_->key ||
      PEM_write_bio_PrivateKey(bio.get(), impl_->key.get(), nullptr, nullptr, 0, nullptr,
                               nullptr) != 1) {
    error = openssl_error("cannot encode the private key");
    return false;
  }
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  out.assign(data, static_cast<std::size_t>(len));
  return true;
}

bool SigningKey::public_point(std::uint8_t (&point)[64], std::string& error) const {
  unsigned char encoded[65];
  size_t len = 0;
  if (!impl_->key ||
      EVP_PKEY_get_octet_string_param(impl_->key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, encoded,
                                      sizeof encoded, &len) != 1 ||
      len != 65 || encoded[0] != 0x04) {
    error = openssl_error("cannot read the public point");
    return false;
  }
  std::memcpy(point, encoded + 1, 64);
  return true;
}

bool SigningKey::sign(const std::string& data, std::uint8_t (&rs)[64], std::string& error) const {
  MdCtx ctx(EVP_MD_CTX_new());
  unsigned char der[128];
  size_t der_len = sizeof der;
  if (!impl_->key || !ctx ||
      EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, impl_->key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), der, &der_len, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    error = openssl_error("cannot sign");
    return false;
  }
  // OpenSSL signs in DER; the signature file wants fixed-width r and s.
  const unsigned char* p = der;
  UniqueEcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len)));
  if (!sig) {
    error = openssl_error("cannot decode the signature");
    return false;
  }
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig.get(), &r, &s);
  if (BN_bn2binpad(r, rs, 32) != 32 || BN_bn2binpad(s, rs + 32, 32) != 32) {
    error = "cannot encode the signature";
    return false;
  }
  return true;
}

bool signing_key_path(const std::string& from_option, std::string& path, std::string& error) {
  if (!from_option.empty()) {
    path = from_option;
    return true;
  }
  const char* env = std::getenv("ZRK_SIGNING_KEY_FILE");
  if (env && *env) {
    path = env;
    return true;
  }
  error = "no signing key: give --key FILE or set ZRK_SIGNING_KEY_FILE";
  return false;
}

bool companion_id(const std::string& key_path, const SigningKey& key, std::string& pub_path,
                  std::string& id_hex, std::string& error) {
  id_hex.clear();
  const std::string suffix = ".key";
  if (key_path.size() <= suffix.size() ||
      key_path.compare(key_path.size() - suffix.size(), suffix.size(), suffix) != 0) {
    pub_path.clear();
    return true;
  }
  pub_path = key_path.substr(0, key_path.size() - suffix.size()) + ".pub";
  std::string line;
  std::string ignored;
  if (!read_whole_file(pub_path, line, ignored, 4096)) return true;
  std::uint8_t point[64];
  if (!key.public_point(point, error)) return false;
  const std::size_t at = line.find(to_hex(point, 64));
  if (at == std::string::npos || at < 18) return true;  // some other key's line
  id_hex = line.substr(at - 17, 16);
  return true;
}

bool check_id_against_companion(const std::string& key_path, const SigningKey& key,
                                const std::uint8_t (&id)[8], std::string& error) {
  std::string pub_path;
  std::string pub_id;
  if (!companion_id(key_path, key, pub_path, pub_id, error)) return false;
  if (!pub_id.empty() && pub_id != to_hex(id, 8)) {
    error = "--id " + to_hex(id, 8) + " does not match \"" + pub_path + "\", which names " + pub_id;
    return false;
  }
  return true;
}

bool parse_key_id(const std::string& hex, std::uint8_t (&id)[8], std::string& error) {
  if (!hex_decode(hex, id, 8)) {
    error = "the key identifier must be 16 hex digits";
    return false;
  }
  return true;
}

std::string trusted_key_line(const std::string& name, const std::uint8_t (&id)[8],
                             const std::uint8_t (&point)[64]) {
  return name + " " + to_hex(id, 8) + " " + to_hex(point, 64) + "\n";
}

bool load_trusted_keys(const std::string& path, std::array<build::TrustedKey, 2>& keys,
                       std::string& error) {
  std::string text;
  if (!read_whole_file(path, text, error, 1 << 20)) return false;
  static const char* const kNames[2] = {"primary", "backup"};
  std::size_t found = 0;
  std::size_t line_no = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    if (line[0] == '#') continue;
    const std::string where = path + ":" + std::to_string(line_no) + ": ";
    if (found == 2) {
      error = where + "more than two key lines";
      return false;
    }
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) {
      error = where + "expected \"" + kNames[found] + " <16 hex digits> <128 hex digits>\"";
      return false;
    }
    const std::string name = line.substr(0, sp1);
    const std::string id = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string point = line.substr(sp2 + 1);
    if (name != kNames[found]) {
      error = where + "expected the " + kNames[found] + " key here, found \"" + name + "\"";
      return false;
    }
    build::TrustedKey& key = keys[found];
    key.name = kNames[found];
    if (!hex_decode(id, key.id, 8)) {
      error = where + "the key identifier must be 16 hex digits";
      return false;
    }
    if (!hex_decode(point, key.point, 64)) {
      error = where + "the public point must be 128 hex digits (X then Y)";
      return false;
    }
    ++found;
  }
  if (found != 2) {
    error =
        path + ": expected exactly two key lines (primary, backup), found " + std::to_string(found);
    return false;
  }
  return true;
}

bool sign_manifest(const SigningKey& key, const std::uint8_t (&id)[8],
                   const std::string& manifest_bytes, std::string& signature, std::string& error) {
  std::uint8_t rs[64];
  if (!key.sign(manifest_bytes, rs, error)) return false;
  signature = make_signature_file(id, rs);
  return true;
}

}  // namespace zrk::publish
