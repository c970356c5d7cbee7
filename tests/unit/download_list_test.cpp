#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "update/download_list.h"

namespace zrk {
namespace {

ManifestFile file(const std::string& path, char digit, std::uint64_t size) {
  ManifestFile f;
  f.path = path;
  f.sha256 = std::string(64, digit);
  f.size = size;
  return f;
}

TEST(DownloadList, OneJobPerDigestInDigestOrderLastSizeWins) {
  Manifest manifest;
  manifest.files = {file("a", 'c', 3), file("b", 'a', 1), file("c", 'c', 7), file("d", 'b', 2),
                    file("e", 'f', 9)};
  std::uint64_t bytes = 99;
  // "e" is not needed; "a" and "c" share a digest, "c" comes last.
  const std::vector<BlobJob> jobs = build_download_list(manifest, {0, 1, 2, 3}, bytes);
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].sha256, std::string(64, 'a'));
  EXPECT_EQ(jobs[1].sha256, std::string(64, 'b'));
  EXPECT_EQ(jobs[2].sha256, std::string(64, 'c'));
  EXPECT_EQ(jobs[2].size, 7u);
  EXPECT_EQ(bytes, 1u + 2u + 7u);

  EXPECT_TRUE(build_download_list(manifest, {}, bytes).empty());
  EXPECT_EQ(bytes, 0u);
}

TEST(InstallCopyBytes, EveryUserOfASharedBlobButTheLastGetsACopy) {
  Manifest manifest;
  manifest.files = {file("a", 'c', 30), file("b", 'a', 1), file("c", 'c', 30),
                    file("d", 'c', 30), file("e", 'b', 5), file("f", 'c', 30)};
  struct Case {
    const char* name;
    std::vector<std::size_t> needed;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"nothing needed", {}, 0},
      {"no digest shared", {1, 4}, 0},
      {"two of one digest", {0, 2}, 30},
      {"three of one digest and others", {0, 1, 2, 3, 4}, 60},
      {"an unneeded sharer is not copied", {0, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(install_copy_bytes(manifest, c.needed), c.expected);
  }
}

TEST(DownloadList, ChunkIndexAndSeedPathFromTheFileNamingOne) {
  Manifest manifest;
  manifest.files = {file("x/indexed", 'a', 5), file("y/plain", 'a', 5), file("z/plain", 'b', 4)};
  manifest.files[0].chunks.sha256 = std::string(64, 'e');
  manifest.files[0].chunks.size = 40;
  std::uint64_t bytes = 0;
  const std::vector<BlobJob> jobs = build_download_list(manifest, {0, 1, 2}, bytes);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_TRUE(jobs[0].chunks == manifest.files[0].chunks);
  EXPECT_EQ(jobs[0].path, "x/indexed");
  EXPECT_FALSE(jobs[1].chunks.present());
  EXPECT_EQ(jobs[1].path, "");
}

}  // namespace
}  // namespace zrk
