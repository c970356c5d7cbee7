// The files a new release drops from the recorded one: which they are, and
// which the install deletes (only those still as that release put them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "signature_fixture.h"
#include "update/stale_files.h"

namespace zrk {
namespace {

using test::make_content;
using test::manifest_file;

std::vector<std::string> paths_of(const std::vector<ManifestFile>& files) {
  std::vector<std::string> out;
  for (const ManifestFile& f : files) out.push_back(f.path);
  return out;
}

TEST(FilesDroppedTest, ByPathIdentityLeavingWhatTheNewReleaseLists) {
  Manifest previous;
  for (const char* path :
       {"bin/game", "data/only_beta.pak", "Data/Shared.pak", "old/gone.txt", "mods/x.dll"}) {
    previous.files.push_back(manifest_file(path, path));
  }
  Manifest next;
  next.files.push_back(manifest_file("bin/game", "new content"));
  next.files.push_back(manifest_file("data/SHARED.PAK", "other content"));  // same file
  // A removal goes by the same rule: it is dropped like a file left out.
  next.remove.push_back(test::removal("OLD/gone.txt"));
  EXPECT_EQ(paths_of(files_dropped(previous, next)),
            (std::vector<std::string>{"data/only_beta.pak", "old/gone.txt", "mods/x.dll"}));
  EXPECT_TRUE(files_dropped(previous, previous).empty());
  EXPECT_TRUE(files_dropped(Manifest(), next).empty());
}

TEST(FilesDroppedTest, RemovalsNotInTheInstalledReleaseEachOnce) {
  Manifest installed;
  installed.files.push_back(manifest_file("old/ours.pak", "x"));
  Manifest next;
  for (const char* path : {"old/OURS.pak", "game/wrote.ini", "Game/Wrote.ini", "never.txt"}) {
    next.remove.push_back(test::removal(path));
  }
  EXPECT_EQ(removals_not_installed(&installed, next),
            (std::vector<std::string>{"game/wrote.ini", "never.txt"}));
  EXPECT_EQ(removals_not_installed(nullptr, next),
            (std::vector<std::string>{"old/OURS.pak", "game/wrote.ini", "never.txt"}));
}

class DroppedFilesTest : public test::EngineTest {};

TEST_F(DroppedFilesTest, DeletesUnchangedFilesAndKeepsChangedOnes) {
  const std::string original = make_content(3000, 1);
  struct Case {
    const char* path;
    const char* on_disk;  // "same", "edited" (same size), "grown", "missing"
    bool deleted;
  };
  const Case cases[] = {
      {"data/same.pak", "same", true},
      {"data/edited.pak", "edited", false},
      {"data/grown.pak", "grown", false},
      {"data/missing.pak", "missing", false},
  };
  std::vector<ManifestFile> dropped;
  for (const Case& c : cases) {
    dropped.push_back(manifest_file(c.path, original));
    const std::string kind = c.on_disk;
    std::string content = original;
    if (kind == "edited") content[1500] ^= 0x55;
    if (kind == "grown") content += "more";
    if (kind != "missing") test::write_bytes(game(c.path), content);
  }
  ui.total = 5;
  ui.done = 5;

  std::string error;
  ASSERT_TRUE(engine().remove_dropped_files(dropped, Manifest(), L"ZRKLauncher", error)) << error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(test::exists(game(c.path)), !c.deleted && std::string(c.on_disk) != "missing");
    EXPECT_EQ(logged(std::string("removed ") + c.path), c.deleted);
    const bool changed = std::string(c.on_disk) == "edited" || std::string(c.on_disk) == "grown";
    EXPECT_EQ(logged(std::string("kept ") + c.path +
                     ": changed since the installed release put it there"),
              changed);
  }
  EXPECT_EQ(test::read_bytes(game("data/grown.pak")), original + "more");
  EXPECT_EQ(ui.total.load(), 9u);
  EXPECT_EQ(ui.done.load(), 9u);
  EXPECT_TRUE(ui.asks().empty());
}

TEST_F(DroppedFilesTest, TheHashCacheDecidesForAnUnchangedFileAndForgetsADeletedOne) {
  const std::string content = make_content(2000, 2);
  const ManifestFile file = manifest_file("data/cached.pak", content);
  test::write_bytes(game(file.path), content);
  std::uint64_t size = 0, write_time = 0;
  ASSERT_TRUE(file_info(game(file.path), size, write_time));
  // The cache says the content is another one: the file counts as changed
  // without being read, as the installed-file check would see it.
  hash_cache().put(file.path, std::string(64, 'e'), size, write_time);
  std::string error;
  ASSERT_TRUE(engine().remove_dropped_files({file}, Manifest(), L"ZRKLauncher", error)) << error;
  EXPECT_TRUE(test::exists(game(file.path)));

  hash_cache().put(file.path, file.sha256.str(), size, write_time);
  ASSERT_TRUE(engine().remove_dropped_files({file}, Manifest(), L"ZRKLauncher", error)) << error;
  EXPECT_FALSE(test::exists(game(file.path)));
  std::string digest;
  EXPECT_FALSE(hash_cache().lookup(file.path, size, write_time, digest));
}

// The committed signed fixture (tests/unit/data/signature): release 1.0 with
// one file, game.exe = "hello".
class RecordedReleaseTest : public test::EngineTest {
 protected:
  void record_fixture(const std::string& signature_name = "openssl_primary.sig") {
    std::string json, sig;
    ASSERT_TRUE(test::read_signature_fixture("manifest.json", json));
    ASSERT_TRUE(test::read_signature_fixture(signature_name, sig));
    recorded_ = json;
    test::write_bytes(layout().state_file(L"installed_manifest.json"), json);
    test::write_bytes(layout().state_file(L"installed_manifest.sig"), sig);
    test::write_bytes(game("game.exe"), "hello");
  }
  std::string recorded_;
};

TEST_F(RecordedReleaseTest, FindsTheFilesTheNewReleaseDropsOnlyFromAUsableOtherRecord) {
  Manifest next;
  next.version = "2.0";
  next.files.push_back(manifest_file("bin/new_game", "x"));
  EXPECT_TRUE(find_dropped_files(layout(), L"ZRKLauncher", next, "{}").empty());  // none recorded

  record_fixture();
  EXPECT_EQ(paths_of(find_dropped_files(layout(), L"ZRKLauncher", next, "{}")),
            std::vector<std::string>{"game.exe"});
  EXPECT_TRUE(logged("1 files of the installed release 1.0 are not in release 2.0"));
  // The published release is the recorded one.
  EXPECT_TRUE(find_dropped_files(layout(), L"ZRKLauncher", next, recorded_).empty());
  // Already gone from the folder.
  std::uint32_t code = 0;
  ASSERT_TRUE(delete_file(game("game.exe"), code));
  EXPECT_TRUE(find_dropped_files(layout(), L"ZRKLauncher", next, "{}").empty());
}

TEST_F(RecordedReleaseTest, ARemovalDeletesOnlyAFileTheRecordedReleasePutThere) {
  record_fixture();
  test::write_bytes(game("Saved/x.ini"), "the player's");
  test::write_bytes(game("data/game_wrote.ini"), "written by the game");
  Manifest next;
  next.version = "2.0";
  next.files.push_back(manifest_file("bin/new_game", "x"));
  next.remove.push_back(test::removal("GAME.exe"));  // the recorded release's, unchanged
  next.remove.push_back(test::removal("data/game_wrote.ini"));
  next.remove.push_back(test::removal("data/never_there.ini"));

  const std::vector<ManifestFile> dropped = engine().deletable_files(
      find_dropped_files(layout(), L"ZRKLauncher", next, "{}"), next, L"ZRKLauncher");
  ASSERT_EQ(paths_of(dropped), std::vector<std::string>{"game.exe"});
  EXPECT_TRUE(
      logged("kept data/game_wrote.ini: listed for removal, but not put there by the "
             "installed release"));
  EXPECT_FALSE(logged("data/never_there.ini"));
  std::string error;
  ASSERT_TRUE(engine().remove_dropped_files(dropped, Manifest(), L"ZRKLauncher", error)) << error;
  EXPECT_FALSE(test::exists(game("game.exe")));
  EXPECT_EQ(test::read_bytes(game("data/game_wrote.ini")), "written by the game");
}

TEST_F(RecordedReleaseTest, AnUnverifiableRecordCleansNothing) {
  record_fixture();
  test::write_bytes(layout().state_file(L"installed_manifest.sig"), std::string(72, 'x'));
  Manifest next;
  next.files.push_back(manifest_file("bin/new_game", "x"));
  EXPECT_TRUE(find_dropped_files(layout(), L"ZRKLauncher", next, "{}").empty());
  EXPECT_TRUE(logged("installed manifest unusable, its files are not cleaned up: "));
}

}  // namespace
}  // namespace zrk
