// Sha256 over CNG. The algorithm provider is opened once per process and
// shared; each hasher owns only its hash object.
// <windows.h> first, in a block of its own: the headers below need its types.
#include <windows.h>

#include <bcrypt.h>

#include <mutex>

#include "support/sha256.h"

namespace zrk {
namespace {

constexpr std::uint64_t kMaxPiece = 1ull << 30;

// Opened on first use and never closed; stays empty if opening failed.
BCRYPT_ALG_HANDLE provider() {
  static BCRYPT_ALG_HANDLE handle = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      handle = opened;
    }
  });
  return handle;
}

void* create_hash() {
  BCRYPT_ALG_HANDLE alg = provider();
  if (alg == nullptr) return nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0))) return nullptr;
  return hash;
}

}  // namespace

Sha256::Sha256() : state_(create_hash()) {}

Sha256::~Sha256() {
  if (state_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
}

bool Sha256::reset() {
  if (state_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
  state_ = create_hash();
  return valid();
}

bool Sha256::update(const void* data, std::uint64_t size) {
  if (!valid()) return false;
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (size > 0) {
    const std::uint64_t piece = size < kMaxPiece ? size : kMaxPiece;
    if (!BCRYPT_SUCCESS(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_), bytes,
                                       static_cast<ULONG>(piece), 0))) {
      return false;
    }
    bytes += piece;
    size -= piece;
  }
  return true;
}

bool Sha256::finish(unsigned char* out) {
  if (!valid()) return false;
  const bool ok = BCRYPT_SUCCESS(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), out,
                                                  static_cast<ULONG>(kSha256Size), 0));
  BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
  state_ = nullptr;
  return ok;
}

}  // namespace zrk
