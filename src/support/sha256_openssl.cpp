// Sha256 over OpenSSL's EVP interface, which picks the CPU's SHA extensions
// when present.
#include <openssl/evp.h>

#include "support/sha256.h"

namespace zrk {
namespace {

constexpr std::uint64_t kMaxPiece = 1ull << 30;

EVP_MD_CTX* context(void* state) { return static_cast<EVP_MD_CTX*>(state); }

EVP_MD_CTX* new_digest() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return nullptr;
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

Sha256::Sha256() : state_(new_digest()) {}

Sha256::~Sha256() { EVP_MD_CTX_free(context(state_)); }

bool Sha256::reset() {
  EVP_MD_CTX_free(context(state_));
  state_ = new_digest();
  return valid();
}

bool Sha256::update(const void* data, std::uint64_t size) {
  if (!valid()) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const std::uint64_t piece = size < kMaxPiece ? size : kMaxPiece;
    if (EVP_DigestUpdate(context(state_), bytes, static_cast<std::size_t>(piece)) != 1) {
      return false;
    }
    bytes += piece;
    size -= piece;
  }
  return true;
}

bool Sha256::finish(unsigned char* out) {
  if (!valid()) return false;
  unsigned int length = 0;
  const bool ok = EVP_DigestFinal_ex(context(state_), out, &length) == 1 && length == kSha256Size;
  EVP_MD_CTX_free(context(state_));
  state_ = nullptr;
  return ok;
}

}  // namespace zrk
