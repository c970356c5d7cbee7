#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_dir.h"
#include "support/fs.h"
#include "support/sha256.h"

namespace zrk {
namespace {

constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return data;
}

TEST(Sha256, StandardVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", kEmptyDigest},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(sha256_hex(c.input), c.digest);
  }
}

TEST(Sha256, PiecesGiveTheSameDigestAsOneUpdate) {
  const std::string data = pattern(100003);
  const std::string whole = sha256_hex(data);
  for (std::size_t piece : {1u, 63u, 64u, 65u, 4096u, 99999u}) {
    SCOPED_TRACE(piece);
    Sha256 hasher;
    for (std::size_t at = 0; at < data.size(); at += piece) {
      const std::size_t n = data.size() - at < piece ? data.size() - at : piece;
      ASSERT_TRUE(hasher.update(data.data() + at, n));
    }
    EXPECT_EQ(hasher.finish_hex(), whole);
  }
}

TEST(Sha256, LifecycleOfOneHasher) {
  Sha256 hasher;
  ASSERT_TRUE(hasher.valid());
  EXPECT_TRUE(hasher.update(nullptr, 0));
  EXPECT_TRUE(hasher.update("ab", 2));
  EXPECT_TRUE(hasher.update("c", 1));
  unsigned char digest[kSha256Size];
  ASSERT_TRUE(hasher.finish(digest));
  EXPECT_EQ(digest[0], 0xba);
  EXPECT_EQ(digest[31], 0xad);
  EXPECT_FALSE(hasher.valid());
  EXPECT_FALSE(hasher.finish(digest));
  EXPECT_FALSE(hasher.update("x", 1));
  EXPECT_EQ(hasher.finish_hex(), "");
  // reset starts again from no data.
  EXPECT_TRUE(hasher.reset());
  EXPECT_EQ(hasher.finish_hex(), kEmptyDigest);
  // reset in the middle drops what was fed.
  ASSERT_TRUE(hasher.reset());
  ASSERT_TRUE(hasher.update("garbage", 7));
  ASSERT_TRUE(hasher.reset());
  ASSERT_TRUE(hasher.update("abc", 3));
  EXPECT_EQ(hasher.finish_hex(), sha256_hex("abc"));
}

class HashFileTest : public ::testing::Test {
 protected:
  test::ScratchDir dir;
};

TEST_F(HashFileTest, BlocksAndCallbacksAtTheBoundaries) {
  struct Case {
    std::size_t size;
    std::vector<std::uint64_t> blocks;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {4194304, {4194304}},
      {4194305, {4194304, 1}},
      {2 * 4194304 + 10, {4194304, 4194304, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string data = pattern(c.size);
    const std::wstring path = dir.file(L"f" + std::to_wstring(c.size));
    ASSERT_TRUE(write_file_atomic(path, data));
    std::vector<std::uint64_t> seen;
    std::string error = "untouched";
    const std::string digest = hash_file(
        path,
        [&](std::uint64_t n) {
          seen.push_back(n);
          return true;
        },
        &error);
    EXPECT_EQ(digest, sha256_hex(data));
    EXPECT_EQ(seen, c.blocks);
    EXPECT_EQ(error, "untouched");
  }
  EXPECT_EQ(hash_file(dir.file(L"f0"), nullptr), kEmptyDigest);
}

TEST_F(HashFileTest, CancelOnFirstBlock) {
  const std::wstring path = dir.file(L"big");
  ASSERT_TRUE(write_file_atomic(path, pattern(4194305)));
  int calls = 0;
  std::string error;
  EXPECT_EQ(hash_file(
                path,
                [&](std::uint64_t) {
                  ++calls;
                  return false;
                },
                &error),
            "");
  EXPECT_EQ(error, "cancelled");
  EXPECT_EQ(calls, 1);
}

TEST_F(HashFileTest, MissingFileAndFolder) {
  std::string error;
  EXPECT_EQ(hash_file(dir.file(L"missing"), nullptr, &error), "");
  ASSERT_GT(error.size(), 10u);
  EXPECT_EQ(error.substr(error.size() - 10), " (error 2)");
  EXPECT_EQ(hash_file(dir.path(), nullptr, &error), "");
  EXPECT_EQ(error.substr(error.size() - 10), " (error 5)");
  EXPECT_EQ(hash_file(dir.file(L"missing"), nullptr), "");  // no error text wanted
}

}  // namespace
}  // namespace zrk
