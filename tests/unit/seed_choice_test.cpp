#include "update/seed_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"

namespace zrk {
namespace {

ManifestFile file_with_index(const std::string& path, std::uint64_t size, char digest,
                             bool index = true) {
  ManifestFile file;
  file.path = path;
  file.size = size;
  file.sha256 = DigestText(std::string(64, digest));
  if (index) {
    file.chunks.sha256 = DigestText(std::string(63, 'e') + digest);
    file.chunks.size = 100;
  }
  return file;
}

// Leaving: the new release drops the path or lists other content there,
// matched by path identity; files without an index are no seeds.
TEST(SeedChoice, InstalledSeedsKnowWhatLeaves) {
  Manifest recorded;
  recorded.files = {file_with_index("data/Kept.pak", 1000, 'a'),
                    file_with_index("data/changed.pak", 1000, 'b'),
                    file_with_index("data/dropped.pak", 1000, 'c'),
                    file_with_index("data/plain.txt", 1000, 'd', false)};
  Manifest next;
  next.files = {file_with_index("DATA/kept.pak", 1000, 'a'),
                file_with_index("data/changed.pak", 1000, 'f'),
                file_with_index("data/plain.txt", 1000, 'f')};
  const std::vector<InstalledSeed> seeds = installed_seeds(recorded, next);
  ASSERT_EQ(seeds.size(), 3u);
  EXPECT_EQ(seeds[0].path, "data/Kept.pak");
  EXPECT_FALSE(seeds[0].leaving);
  EXPECT_EQ(seeds[1].path, "data/changed.pak");
  EXPECT_TRUE(seeds[1].leaving);
  EXPECT_EQ(seeds[2].path, "data/dropped.pak");
  EXPECT_TRUE(seeds[2].leaving);
  EXPECT_EQ(seeds[2].sha256, std::string(64, 'c'));
  EXPECT_EQ(seeds[2].chunks.size, 100u);
}

TEST(SeedChoice, OrderBoundsAndVouching) {
  // A target of 1000 bytes at maps/level.pak.
  const std::vector<InstalledSeed> seeds = {
      {"maps/LEVEL.pak", 1000, "", {}, true},      // 0: the target's own path
      {"old/level.pak", 3000, "", {}, false},      // 1: staying, same name
      {"old/other.pak", 1100, "", {}, true},       // 2: leaving, near in size
      {"old/far.pak", 5000, "", {}, true},         // 3: leaving, far in size
      {"old/level.pak.bak", 1000, "", {}, false},  // 4: staying, another name, same size
      {"moved/level.pak", 1500, "", {}, true},     // 5: leaving, same name
      {"old/half.pak", 500, "", {}, true},         // 6: leaving, 500 off
      {"unvouched/level.pak", 900, "", {}, true},  // 7: leaving, same name, not vouched
  };
  const auto usable = [](const InstalledSeed& seed) {
    return seed.path.rfind("unvouched", 0) != 0;
  };
  struct Case {
    const char* what;
    std::uint64_t budget;
    std::size_t max_count;
    std::vector<std::size_t> chosen;
  };
  const Case cases[] = {
      {"all that fit, best first", 100000, 8, {5, 2, 6, 3, 1}},
      {"at most two", 100000, 2, {5, 2}},
      {"what does not fit is passed over", 2100, 8, {5, 6}},
      {"none fits", 400, 8, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_seeds("maps/level.pak", 1000, seeds, c.budget, c.max_count, usable), c.chosen)
        << c.what;
  }
}

}  // namespace
}  // namespace zrk
