// CNG-made signatures: signs the committed manifest with the test keys through
// BCryptSignHash and checks them with the launcher's verification. With
// ZRK_WRITE_CNG_SIGNATURES set to a folder the signature files are written
// there; the committed cng_*.sig fixtures were made that way, and the Linux
// build verifies them with OpenSSL.
// <windows.h> first, in a block of its own: the headers below need its types.
#include <windows.h>

#include <bcrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "manifest/signature.h"
#include "signature_fixture.h"
#include "support/sha256.h"

namespace zrk {
namespace {

// Test private keys only (their PEM halves are in tests/keys/).
constexpr char kPrimaryD[] = "e82ddf40d923e107d172c72b589ab2298b17c2d92f6042082cc3218eb8727e6d";
constexpr char kBackupD[] = "0973a13d873acdeaf2a9f1bcaf04321b0962a5c69ac9468f3fef0bc09ab3128a";

void hex_to_bytes(const char* hex, unsigned char* out, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = static_cast<unsigned char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  }
}

class Provider {
 public:
  Provider() { BCryptOpenAlgorithmProvider(&h_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0); }
  ~Provider() {
    if (h_) BCryptCloseAlgorithmProvider(h_, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return h_; }

 private:
  BCRYPT_ALG_HANDLE h_ = nullptr;
};

class Key {
 public:
  Key() = default;
  ~Key() {
    if (h_) BCryptDestroyKey(h_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  BCRYPT_KEY_HANDLE* out() { return &h_; }
  BCRYPT_KEY_HANDLE get() const { return h_; }

 private:
  BCRYPT_KEY_HANDLE h_ = nullptr;
};

// ECCPRIVATEBLOB: "ECS2", key length 32, X, Y, d.
bool sign_with_cng(const build::TrustedKey& pub, const char* d_hex,
                   const unsigned char (&digest)[32], std::uint8_t (&rs)[64]) {
  Provider alg;
  if (!alg.get()) return false;
  unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 96];
  BCRYPT_ECCKEY_BLOB header;
  header.dwMagic = BCRYPT_ECDSA_PRIVATE_P256_MAGIC;
  header.cbKey = 32;
  std::memcpy(blob, &header, sizeof header);
  std::memcpy(blob + sizeof header, pub.point, 64);
  hex_to_bytes(d_hex, blob + sizeof header + 64, 32);
  Key key;
  if (!BCRYPT_SUCCESS(BCryptImportKeyPair(alg.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, key.out(),
                                          blob, sizeof blob, 0))) {
    return false;
  }
  unsigned char hash[32];
  std::memcpy(hash, digest, 32);
  ULONG written = 0;
  return BCRYPT_SUCCESS(BCryptSignHash(key.get(), nullptr, hash, 32, rs, 64, &written, 0)) &&
         written == 64;
}

TEST(SignatureCng, CngSignaturesVerify) {
  std::string manifest;
  ASSERT_TRUE(test::read_signature_fixture("manifest.json", manifest));
  unsigned char digest[32];
  Sha256 hasher;
  ASSERT_TRUE(hasher.update(manifest.data(), manifest.size()));
  ASSERT_TRUE(hasher.finish(digest));

  struct Case {
    const build::TrustedKey& key;
    const char* d;
    const char* file;
  } cases[] = {
      {build::kTrustedKeys[0], kPrimaryD, "cng_primary.sig"},
      {build::kTrustedKeys[1], kBackupD, "cng_backup.sig"},
  };
  const char* out_dir = std::getenv("ZRK_WRITE_CNG_SIGNATURES");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::uint8_t rs[64];
    ASSERT_TRUE(sign_with_cng(c.key, c.d, digest, rs));
    std::uint8_t id[8];
    std::memcpy(id, c.key.id, 8);
    const std::string sig = make_signature_file(id, rs);
    std::string key_name;
    std::string error;
    EXPECT_TRUE(verify_manifest_signature(manifest, sig, key_name, error)) << error;
    EXPECT_EQ(key_name, c.key.name);
    if (out_dir && *out_dir) {
      std::ofstream(std::string(out_dir) + "\\" + c.file, std::ios::binary) << sig;
    }
  }
}

}  // namespace
}  // namespace zrk
