// ECDSA P-256 verification over OpenSSL libcrypto for the Linux build.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

#include "manifest/signature.h"
#include "support/openssl_owner.h"

namespace zrk {
namespace {

using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, OpensslFree<&OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, OpensslFree<&OSSL_PARAM_free>>;
using Bignum = std::unique_ptr<BIGNUM, OpensslFree<&BN_free>>;
// OPENSSL_free is a macro, not a function to point at.
struct OpensslBytesFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

// The key from its uncompressed point; fromdata checks that the point lies on the curve.
UniquePkey import_public_key(const std::uint8_t (&point)[64]) {
  unsigned char encoded[65];
  encoded[0] = 0x04;  // uncompressed point marker
  for (int i = 0; i < 64; ++i) encoded[i + 1] = point[i];

  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld ||
      !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded,
                                        sizeof encoded)) {
    return nullptr;
  }
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
  return UniquePkey(raw);
}

}  // namespace

bool ecdsa_p256_verify(const std::uint8_t (&point)[64], const std::uint8_t (&digest)[32],
                       const std::uint8_t (&rs)[64]) {
  UniquePkey key = import_public_key(point);
  if (!key) return false;

  // OpenSSL verifies DER; the file carries fixed-width r and s.
  Bignum r(BN_bin2bn(rs, 32, nullptr));
  Bignum s(BN_bin2bn(rs + 32, 32, nullptr));
  UniqueEcdsaSig sig(ECDSA_SIG_new());
  if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return false;
  static_cast<void>(r.release());  // owned by sig from here on
  static_cast<void>(s.release());
  unsigned char* der_raw = nullptr;
  const int der_len = i2d_ECDSA_SIG(sig.get(), &der_raw);
  std::unique_ptr<unsigned char, OpensslBytesFree> der(der_raw);
  if (der_len <= 0) return false;

  UniquePkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  return EVP_PKEY_verify(ctx.get(), der.get(), static_cast<size_t>(der_len), digest, 32) == 1;
}

}  // namespace zrk
