#include "update/type_change.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace zrk {
namespace {

using test::manifest_file;

class InTheWayTest : public test::EngineTest {
 protected:
  // The installed release: what was written by it, as it wrote it.
  void install_file(const std::string& path, const std::string& content) {
    installed.files.push_back(manifest_file(path, content));
    test::write_bytes(game(path), content);
  }
  void make_folder(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(game(path)));
  }
  // find_in_the_way for every file of `next`.
  bool find(const Manifest* with_installed, InTheWay& out, std::string& error) {
    std::vector<std::size_t> needed;
    for (std::size_t i = 0; i < next.files.size(); ++i) needed.push_back(i);
    return find_in_the_way(layout(), next, needed, with_installed, hash_cache(), out, error);
  }
  static std::vector<std::string> described(const InTheWay& way) {
    std::vector<std::string> out;
    for (const InTheWay::Entry& e : way.entries) out.push_back(e.path + (e.folder ? "/" : ""));
    return out;
  }

  Manifest installed;
  Manifest next;
};

TEST_F(InTheWayTest, AFileWhereAFolderMustGo) {
  struct Case {
    const char* name;
    bool of_installed;  // the file belongs to the installed release
    bool listed_for_removal;
    bool allowed;
  };
  const Case cases[] = {
      {"file of the installed release", true, false, true},
      // A removal deletes only what the installed release put there.
      {"file listed for removal", false, true, false},
      {"file nobody lists", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installed = Manifest();
    next = Manifest();
    std::filesystem::remove_all(std::filesystem::path(layout().install_dir) / "data");
    if (c.of_installed) {
      install_file("data/maps", "old maps");
    } else {
      test::write_bytes(game("data/maps"), "somebody's maps");
    }
    if (c.listed_for_removal) next.remove.push_back(test::removal("data/maps"));
    next.files.push_back(manifest_file("data/maps/one.map", "1"));
    next.files.push_back(manifest_file("data/maps/deep/two.map", "2"));

    InTheWay way;
    std::string error;
    ASSERT_EQ(find(&installed, way, error), c.allowed) << error;
    if (c.allowed) {
      // Found once although two new files lie below it.
      EXPECT_EQ(described(way), std::vector<std::string>{"data/maps"});
    } else {
      EXPECT_EQ(error,
                "could not install data/maps/one.map: data/maps is a file that is not part of "
                "the installed release");
    }
  }
}

TEST_F(InTheWayTest, AFolderWhereAFileMustGoGoesWithWhatTheReleaseLeftInIt) {
  install_file("extra/x.txt", "x");
  install_file("extra/sub/y.txt", "y");
  make_folder("extra/sub/empty");
  test::write_bytes(game("extra/sub/y.txt.copy"), "partial");  // an interrupted install's
  next.files.push_back(manifest_file("extra", "now a file"));
  next.files.push_back(manifest_file("other.txt", "not in the way"));

  InTheWay way;
  std::string error;
  ASSERT_TRUE(find(&installed, way, error)) << error;
  std::vector<std::string> entries = described(way);
  // Whatever the listing order, each folder comes after everything in it.
  auto at = [&](const std::string& e) {
    return std::find(entries.begin(), entries.end(), e) - entries.begin();
  };
  ASSERT_EQ(entries.size(), 6u) << testing::PrintToString(entries);
  EXPECT_EQ(entries.back(), "extra/");
  for (const char* inside : {"extra/sub/y.txt", "extra/sub/y.txt.copy", "extra/sub/empty/"}) {
    EXPECT_LT(at(inside), at("extra/sub/")) << inside;
  }
  EXPECT_LT(at("extra/x.txt"), at("extra/"));
}

TEST_F(InTheWayTest, AFolderWhereAFileMustGoStaysWhenItHoldsAnythingElse) {
  struct Case {
    const char* name;
    std::string path;     // what is in the folder besides one installed file
    std::string content;  // written there
    bool without_installed_release;
  };
  const Case cases[] = {
      {"a file the player made", "extra/sub/save.dat", "mine", false},
      {"an installed file that was edited", "extra/x.txt", "X", false},
      {"an installed file of another size", "extra/x.txt", "xx", false},
      {"a copy of a path nobody lists", "extra/notes.txt.copy", "partial", false},
      {"no usable installed release", "extra/x.txt", "x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installed = Manifest();
    next = Manifest();
    std::filesystem::remove_all(std::filesystem::path(layout().install_dir) / "extra");
    install_file("extra/x.txt", "x");
    test::write_bytes(game(c.path), c.content);
    next.files.push_back(manifest_file("extra", "now a file"));

    InTheWay way;
    std::string error;
    EXPECT_FALSE(find(c.without_installed_release ? nullptr : &installed, way, error));
    EXPECT_EQ(error, "could not install extra: the folder there holds " + c.path +
                         ", which is not an unchanged file of the installed release");
  }
}

TEST_F(InTheWayTest, AnUnchangedFileIsKnownFromTheHashCacheWithoutReading) {
  install_file("extra/x.txt", "x");
  next.files.push_back(manifest_file("extra", "now a file"));
  std::uint64_t size = 0, time = 0;
  ASSERT_TRUE(file_info(game("extra/x.txt"), size, time));
  // The cache says the file on disk holds other content: it is believed.
  hash_cache().put("extra/x.txt", std::string(64, 'a'), size, time);

  InTheWay way;
  std::string error;
  EXPECT_FALSE(find(&installed, way, error));
  EXPECT_NE(error.find("extra/x.txt"), std::string::npos) << error;
}

}  // namespace
}  // namespace zrk
