// ECDSA P-256 verification over CNG (bcrypt) for the Windows build.
// <windows.h> first, in a block of its own: the headers below need its types.
#include <windows.h>

#include <bcrypt.h>

#include <cstring>

#include "manifest/signature.h"

namespace zrk {
namespace {

class AlgorithmProvider {
 public:
  AlgorithmProvider() = default;
  ~AlgorithmProvider() {
    if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  AlgorithmProvider(const AlgorithmProvider&) = delete;
  AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;
  BCRYPT_ALG_HANDLE* out() { return &handle_; }
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() {
    if (handle_) BCryptDestroyKey(handle_);
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  BCRYPT_KEY_HANDLE* out() { return &handle_; }
  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

constexpr ULONG kPublicBlobSize = sizeof(BCRYPT_ECCKEY_BLOB) + 64;
static_assert(kPublicBlobSize == 72, "ECCPUBLICBLOB for P-256 is 72 bytes");

}  // namespace

bool ecdsa_p256_verify(const std::uint8_t (&point)[64], const std::uint8_t (&digest)[32],
                       const std::uint8_t (&rs)[64]) {
  AlgorithmProvider alg;
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(alg.out(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
    return false;
  }
  // "ECS1", key length 32, then X and Y.
  UCHAR blob[kPublicBlobSize];
  BCRYPT_ECCKEY_BLOB header;
  header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  header.cbKey = 32;
  std::memcpy(blob, &header, sizeof header);
  std::memcpy(blob + sizeof header, point, 64);

  KeyHandle key;
  if (!BCRYPT_SUCCESS(BCryptImportKeyPair(alg.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.out(),
                                          blob, kPublicBlobSize, 0))) {
    return false;
  }
  // The API takes non-const buffers but does not write them.
  UCHAR hash[32];
  UCHAR sig[64];
  std::memcpy(hash, digest, sizeof hash);
  std::memcpy(sig, rs, sizeof sig);
  return BCRYPT_SUCCESS(
      BCryptVerifySignature(key.get(), nullptr, hash, sizeof hash, sig, sizeof sig, 0));
}

}  // namespace zrk
