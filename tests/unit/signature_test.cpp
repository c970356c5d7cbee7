#include "manifest/signature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "signature_fixture.h"

namespace zrk {
namespace {

using test::read_signature_fixture;

std::string fixture(const std::string& name) {
  std::string data;
  EXPECT_TRUE(read_signature_fixture(name, data)) << "missing fixture " << name;
  return data;
}

struct Verdict {
  bool ok;
  std::string key_name;
  std::string error;
};

Verdict verify(const std::string& manifest, const std::string& sig) {
  Verdict v;
  v.key_name = "stale";
  v.error = "stale";
  v.ok = verify_manifest_signature(manifest, sig, v.key_name, v.error);
  return v;
}

// Fixtures made by the OpenSSL signer (zrk-publish sign) and by CNG
// (BCryptSignHash, see signature_cng_test.cpp): each verifies on both builds,
// so either back-end accepts what the other signs.
TEST(Signature, CommittedSignaturesVerifyWithTheirKey) {
  struct Case {
    const char* manifest;
    const char* sig;
    const char* key;
  } cases[] = {
      {"manifest.json", "openssl_primary.sig", "primary"},
      {"manifest.json", "openssl_backup.sig", "backup"},
      {"manifest.json", "cng_primary.sig", "primary"},
      {"manifest.json", "cng_backup.sig", "backup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    Verdict v = verify(fixture(c.manifest), fixture(c.sig));
    EXPECT_TRUE(v.ok) << v.error;
    EXPECT_EQ(v.key_name, c.key);
  }
}

TEST(Signature, EmptyManifestIsHashedAsEmptyInput) {
  Verdict v = verify(std::string(), fixture("openssl_empty_primary.sig"));
  EXPECT_TRUE(v.ok) << v.error;
  EXPECT_EQ(v.key_name, "primary");
  // The same signature is not valid for any one-byte manifest.
  EXPECT_FALSE(verify(std::string(1, '\0'), fixture("openssl_empty_primary.sig")).ok);
}

std::string with_byte(std::string s, std::size_t at, char value) {
  s[at] = value;
  return s;
}

std::string with_id(std::string sig, const std::uint8_t (&id)[8]) {
  std::memcpy(&sig[kSignatureKeyIdOffset], id, 8);
  return sig;
}

// r and s as one DER SEQUENCE of two INTEGERs, the form OpenSSL produces natively.
std::string der_form(const std::string& sig) {
  std::string body;
  for (std::size_t half = 0; half < 2; ++half) {
    std::string n = sig.substr(kSignatureRsOffset + 32 * half, 32);
    while (n.size() > 1 && n[0] == '\0') n.erase(0, 1);
    if (static_cast<unsigned char>(n[0]) & 0x80) n.insert(0, 1, '\0');
    body += '\x02';
    body += static_cast<char>(n.size());
    body += n;
  }
  return std::string("\x30", 1) + static_cast<char>(body.size()) + body;
}

TEST(Signature, RefusalsGiveTheirMessage) {
  const std::string manifest = fixture("manifest.json");
  const std::string primary = fixture("openssl_primary.sig");
  const std::string backup = fixture("openssl_backup.sig");
  ASSERT_EQ(primary.size(), 80u);
  ASSERT_GT(manifest.size(), 100u);
  const std::uint8_t unknown_id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::string zero_rs = primary;
  std::memset(&zero_rs[kSignatureRsOffset], 0, 64);
  // r set to the group order n of P-256, which no valid signature holds.
  std::string order_r = primary;
  const std::uint8_t n[32] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
                              0xff, 0xff, 0xff, 0xff, 0xff, 0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17,
                              0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};
  std::memcpy(&order_r[kSignatureRsOffset], n, 32);

  const std::string unknown_format = "signature file has an unknown format";
  const std::string no_match = "signature does not match the manifest";
  const std::string unknown_key = "manifest is signed with an unknown key";
  struct Case {
    const char* name;
    std::string manifest;
    std::string sig;
    std::string error;
  } cases[] = {
      {"79 bytes", manifest, primary.substr(0, 79), unknown_format},
      {"81 bytes", manifest, primary + '\0', unknown_format},
      {"empty file", manifest, "", unknown_format},
      {"magic in lower case", manifest, "zrksig01" + primary.substr(8), unknown_format},
      {"DER signature", manifest, primary.substr(0, 16) + der_form(primary), unknown_format},
      {"unknown identifier, valid signature", manifest, with_id(primary, unknown_id), unknown_key},
      {"changed first byte", with_byte(manifest, 0, '['), primary, no_match},
      {"changed middle byte", with_byte(manifest, manifest.size() / 2, 'X'), primary, no_match},
      {"changed last byte", with_byte(manifest, manifest.size() - 1, ' '), primary, no_match},
      {"byte-order mark added", "\xEF\xBB\xBF" + manifest, primary, no_match},
      {"truncated manifest", manifest.substr(0, manifest.size() - 1), primary, no_match},
      {"line endings changed",
       [&] {
         std::string crlf;
         for (char ch : manifest) {
           if (ch == '\n') crlf += '\r';
           crlf += ch;
         }
         return crlf;
       }(),
       primary, no_match},
      {"changed r", manifest, with_byte(primary, 20, static_cast<char>(primary[20] ^ 1)), no_match},
      {"changed s", manifest, with_byte(primary, 79, static_cast<char>(primary[79] ^ 0x80)),
       no_match},
      {"r and s zero", manifest, zero_rs, no_match},
      {"r equal to the group order", manifest, order_r, no_match},
      {"backup signature under the primary id", manifest, with_id(backup, test::kPrimaryId),
       no_match},
      {"primary signature under the backup id", manifest, with_id(primary, test::kBackupId),
       no_match},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Verdict v = verify(c.manifest, c.sig);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.error, c.error);
    EXPECT_EQ(v.key_name, "");
  }
}

TEST(Signature, EveryMagicByteCounts) {
  const std::string manifest = fixture("manifest.json");
  const std::string primary = fixture("openssl_primary.sig");
  for (std::size_t i = 0; i < kSignatureMagicSize; ++i) {
    SCOPED_TRACE(i);
    Verdict v = verify(manifest, with_byte(primary, i, static_cast<char>(primary[i] ^ 0x01)));
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.error, "signature file has an unknown format");
  }
}

build::TrustedKey key_with(const char* name, const std::uint8_t (&id)[8],
                           const build::TrustedKey& point_of) {
  build::TrustedKey k{};
  k.name = name;
  std::memcpy(k.id, id, 8);
  std::memcpy(k.point, point_of.point, 64);
  return k;
}

TEST(Signature, GivenKeyTablesAreTriedInOrderByIdentifier) {
  const std::string manifest = fixture("manifest.json");
  const std::string primary_sig = fixture("openssl_primary.sig");
  const build::TrustedKey& primary = build::kTrustedKeys[0];
  const build::TrustedKey& backup = build::kTrustedKeys[1];
  struct Case {
    const char* name;
    std::vector<build::TrustedKey> keys;
    bool ok;
    std::string result;  // key name or error
  } cases[] = {
      {"order swapped", {backup, primary}, true, "primary"},
      // Both entries carry the primary id; the first holds the wrong point, so
      // the second is tried and verifies.
      {"same id twice, first point wrong",
       {key_with("first", test::kPrimaryId, backup), key_with("second", test::kPrimaryId, primary)},
       true,
       "second"},
      {"only a wrong point under the id",
       {key_with("only", test::kPrimaryId, backup)},
       false,
       "signature does not match the manifest"},
      {"no keys", {}, false, "manifest is signed with an unknown key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string key_name;
    std::string error;
    const bool ok =
        verify_manifest_signature_with_keys(c.keys, manifest, primary_sig, key_name, error);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(ok ? key_name : error, c.result);
  }
}

TEST(Signature, PointOffTheCurveIsAFailedVerification) {
  const std::string manifest = fixture("manifest.json");
  build::TrustedKey bad = build::kTrustedKeys[0];
  bad.point[63] ^= 0x01;  // Y no longer matches X
  std::string key_name;
  std::string error;
  EXPECT_FALSE(verify_manifest_signature_with_keys(
      {&bad, 1}, manifest, fixture("openssl_primary.sig"), key_name, error));
  EXPECT_EQ(error, "signature does not match the manifest");
}

}  // namespace
}  // namespace zrk
