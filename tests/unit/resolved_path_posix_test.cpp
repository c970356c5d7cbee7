// The managed-path rules applied where folder links inside the install folder
// really lead (only Linux follows such links; on Windows every link is
// refused before anything is written).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine_fixture.h"
#include "update/resolved_path.h"

namespace zrk {
namespace {

namespace fs = std::filesystem;

class ResolvedPathTest : public test::EngineTest {
 protected:
  void SetUp() override {
    test::EngineTest::SetUp();
    const fs::path root(layout().install_dir);
    fs::create_directories(root / "Saved");
    fs::create_directories(root / "data_real");
    fs::create_directories(outside_.path());
    fs::create_directory_symlink("Saved", root / "maps");
    fs::create_directory_symlink(".zrk_patch", root / "cfg");
    fs::create_directory_symlink(".", root / "bin");
    fs::create_directory_symlink("data_real", root / "data");
    fs::create_directory_symlink(fs::path(outside_.path()), root / "out");
  }
  test::TempDir outside_;
};

TEST_F(ResolvedPathTest, JudgesWhereAPathLeads) {
  struct Case {
    const char* path;
    bool allowed;
    std::string where;
    const char* reason;
  };
  const Case cases[] = {
      {"maps/x.ini", false, "Saved/x.ini", "user data folder 'Saved' is never managed"},
      {"maps/deeper/new/x.ini", false, "Saved/deeper/new/x.ini",
       "user data folder 'Saved' is never managed"},
      {"cfg/state.txt", false, ".zrk_patch/state.txt", "launcher state folder"},
      {"bin/ZRKLauncher", false, "ZRKLauncher", "the launcher is not managed as a game file"},
      {"bin/game", true, "game", ""},
      {"data/a.pak", true, "data_real/a.pak", ""},
      {"plain/new/x", true, "plain/new/x", ""},
      {"top.txt", true, "top.txt", ""},
      {"out/x", false, "", "outside the install folder"},
  };
  ResolvedPaths resolved(layout(), L"ZRKLauncher");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string where;
    std::string reason;
    EXPECT_EQ(resolved.allowed(c.path, where, reason), c.allowed);
    if (!c.where.empty()) {
      EXPECT_EQ(where, c.where);
    }
    EXPECT_EQ(reason, c.reason);
  }
}

TEST_F(ResolvedPathTest, AnotherFileOfTheReleaseIsNoPlaceToLeadTo) {
  Manifest release;
  release.files.push_back(test::manifest_file("data_real/b.pak", "b"));
  ResolvedPaths resolved(layout(), L"ZRKLauncher", &release);
  std::string where;
  std::string reason;
  EXPECT_FALSE(resolved.allowed("data/B.pak", where, reason));
  EXPECT_EQ(where, "data_real/B.pak");
  EXPECT_EQ(reason, "another file of the release");
  EXPECT_TRUE(resolved.allowed("data/c.pak", where, reason)) << reason;
  EXPECT_TRUE(resolved.allowed("data_real/b.pak", where, reason)) << "the file as written";
}

TEST_F(ResolvedPathTest, AnUnchangedFileOfTheReleaseBehindALinkToSavedIsKept) {
  const std::string content = test::make_content(500, 3);
  test::write_bytes(game("Saved/x.ini"), content);
  test::write_bytes(game("data/a.pak"), content);
  test::write_bytes(game("data/b.pak"), content);
  Manifest next;
  next.files.push_back(test::manifest_file("data_real/b.pak", content));
  const std::vector<ManifestFile> dropped = engine().deletable_files(
      {test::manifest_file("maps/x.ini", content), test::manifest_file("data/a.pak", content),
       test::manifest_file("data/b.pak", content)},
      next, L"ZRKLauncher");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].path, "data/a.pak");
  EXPECT_TRUE(
      logged("kept maps/x.ini: it leads to Saved/x.ini (user data folder 'Saved' is never "
             "managed)"));
  EXPECT_TRUE(logged("kept data/b.pak: it leads to data_real/b.pak (another file of the release)"));
  std::string error;
  ASSERT_TRUE(engine().remove_dropped_files({test::manifest_file("maps/x.ini", content)},
                                            Manifest(), L"ZRKLauncher", error))
      << error;
  EXPECT_EQ(test::read_bytes(game("Saved/x.ini")), content);
}

}  // namespace
}  // namespace zrk
