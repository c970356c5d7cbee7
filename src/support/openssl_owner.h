// Owners of OpenSSL objects for the files built over libcrypto (the Linux
// back-ends and the publisher): each object is freed by its own free function
// when its owner goes out of scope. Include only where OpenSSL is included.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>

namespace zrk {

// Frees through Free (EVP_PKEY_free, BIO_free, ...), whatever it returns.
template <auto Free>
struct OpensslFree {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

using UniquePkey = std::unique_ptr<EVP_PKEY, OpensslFree<&EVP_PKEY_free>>;
using UniquePkeyCtx = std::unique_ptr<EVP_PKEY_CTX, OpensslFree<&EVP_PKEY_CTX_free>>;
using UniqueEcdsaSig = std::unique_ptr<ECDSA_SIG, OpensslFree<&ECDSA_SIG_free>>;

}  // namespace zrk
