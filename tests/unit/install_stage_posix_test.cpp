// How the install stage ends when the disk fills while it copies shared
// content, and when state.txt cannot be saved once the files are in place.
// The failures come from the Linux file layer's fault seam.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run_stages.h"
#include "engine_fixture.h"
#include "support/fault_injection.h"
#include "update/stage_outcome.h"

namespace zrk {
namespace {

using test::make_content;
using test::manifest_file;

class InstallStageFaultTest : public test::EngineTest {
 protected:
  void TearDown() override {
    fault::clear();
    EngineTest::TearDown();
  }
  void stage(const std::string& content) { test::write_bytes(blob(sha256_hex(content)), content); }
  StateStore saved_state() {
    StateStore s;
    s.load(layout().state_file(L"state.txt"));
    return s;
  }
};

TEST_F(InstallStageFaultTest, ADiskThatFillsDuringACopyEndsWith31AndLeavesNoPartialCopy) {
  // Three users of one 3 MiB blob: the first two get copies.
  const std::string shared = make_content(3u << 20, 11);
  AcceptedRelease release;
  release.manifest.version = "2.0";
  release.manifest.serial = 9;
  release.manifest.files.push_back(manifest_file("a/one.pak", shared));
  release.manifest.files.push_back(manifest_file("b/two.pak", shared));
  release.manifest.files.push_back(manifest_file("c/three.pak", shared));
  release.manifest.exe = "a/one.pak";
  stage(shared);
  state().set("complete", "1");
  ASSERT_TRUE(state().save());

  // The first write of the first copy lands (1 MiB), then the disk is full.
  fault::inject(fault::Op::write, ENOSPC, -1, ".copy", 1);
  const ExitCode code = install_and_start(updater(), release, {{0, 1, 2}});
  fault::clear();

  EXPECT_EQ(code, kExitDiskSpace);
  EXPECT_EQ(updater().result_message(), "could not replace a/one.pak: the disk is full");
  EXPECT_FALSE(test::exists(game("a/one.pak.copy")));
  EXPECT_FALSE(test::exists(game("a/one.pak")));
  EXPECT_TRUE(test::exists(blob(sha256_hex(shared)))) << "the blob stays staged";
  EXPECT_EQ(saved_state().get("complete", "?"), "0");
  EXPECT_TRUE(logged("replace a/one.pak failed: the disk is full"));
  const std::vector<test::RecordedAsk> asks = ui.asks();
  ASSERT_FALSE(asks.empty());
  EXPECT_EQ(asks.back().text,
            L"The update could not be installed:\ncould not replace a/one.pak: the disk is "
            L"full\n\nStart the launcher again to finish the update.");

  // With room again, the next install finishes from the staged blob.
  std::string error;
  ASSERT_TRUE(engine().install_update(release.manifest, {0, 1, 2}, error)) << error;
  for (const ManifestFile& f : release.manifest.files) {
    EXPECT_EQ(test::read_bytes(game(f.path)), shared) << f.path;
  }
}

// The engine names a full disk; the run ends with 31 on that alone. Another
// failure ends with 42 even where its text holds "disk is full" (a file's name).
TEST_F(InstallStageFaultTest, OnlyAFullDiskEndsTheInstallWith31) {
  struct Case {
    const char* name;
    int errno_value;
    std::string path;
    StageOutcome outcome;
    ExitCode code;
  };
  const Case cases[] = {
      {"disk full", ENOSPC, "data/one.pak", StageOutcome::disk_full, kExitDiskSpace},
      {"quota exhausted", EDQUOT, "data/two.pak", StageOutcome::disk_full, kExitDiskSpace},
      {"other error, a name that says so", EIO, "data/the disk is full.pak", StageOutcome::failed,
       kExitNotWritable},
  };
  unsigned seed = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = make_content(4000, ++seed);
    AcceptedRelease release;
    release.manifest.version = "2.0";
    release.manifest.serial = 9;
    release.manifest.files.push_back(manifest_file(c.path, content));
    release.manifest.exe = c.path;
    stage(content);

    // The one user of the blob takes it with a rename into place.
    fault::clear();
    fault::inject(fault::Op::rename, c.errno_value, -1, c.path);
    std::string error;
    ui.push_answers({Answer::cancel});
    const StageOutcome outcome = engine().install_update(release.manifest, {0}, error);
    EXPECT_EQ(outcome.kind(), c.outcome.kind());
    EXPECT_EQ(error.rfind("could not replace " + c.path + ": ", 0), 0u) << error;
    EXPECT_EQ(error == "could not replace " + c.path + ": the disk is full",
              c.outcome == StageOutcome::disk_full)
        << error;

    // Cancel at the retry question, then the report of the failure.
    ui.push_answers({Answer::cancel, Answer::ok});
    EXPECT_EQ(install_and_start(updater(), release, {{0}}), c.code);
    EXPECT_GE(fault::delivered(fault::Op::rename), 2);
    fault::clear();
    EXPECT_FALSE(test::exists(game(c.path)));
    EXPECT_TRUE(test::exists(blob(sha256_hex(content)))) << "the blob stays staged";
  }
  EXPECT_EQ(ui.unscripted_asks(), 0);
}

TEST_F(InstallStageFaultTest, AFolderLinkMadeWhileTheRunWaitsForTheGameStopsTheFirstWrite) {
  const std::string content = make_content(5000, 12);
  AcceptedRelease release;
  release.manifest.version = "2.0";
  release.manifest.serial = 3;
  release.manifest.files.push_back(manifest_file("data/a.pak", content));
  release.manifest.exe = "data/a.pak";
  stage(content);
  state().set("complete", "1");
  ASSERT_TRUE(state().save());
  test::TempDir outside;
  const std::wstring link = game("data");
  // The link appears after the first check, while the run waits for the game.
  after_game_exit = [&] {
    std::filesystem::create_directory_symlink(std::filesystem::path(outside.path()),
                                              std::filesystem::path(link));
  };

  EXPECT_EQ(install_and_start(updater(), release, {{0}}), kExitNotWritable);
  EXPECT_EQ(updater().result_message(), "folder link outside the install folder: " + to_utf8(link));
  EXPECT_FALSE(test::exists(join_path(outside.path(), L"a.pak")));
  EXPECT_TRUE(test::exists(blob(sha256_hex(content))));
  EXPECT_EQ(saved_state().get("complete", "?"), "1") << "nothing written, not even the mark";
}

TEST_F(InstallStageFaultTest, AStateThatCannotBeSavedAfterTheInstallEndsWith42) {
  const std::string content = make_content(100, 12);
  AcceptedRelease release;
  release.manifest.version = "2.0";
  release.manifest.serial = 9;
  release.manifest.channel = "live";
  release.manifest.files.push_back(manifest_file("game.bin", content));
  release.manifest.exe = "game.bin";
  stage(content);
  state().set("serial.live", "8");
  ASSERT_TRUE(state().save());

  // The mark before the install goes through; the record after it does not.
  fault::inject(fault::Op::open, EACCES, -1, "state.txt.tmp", 1);
  const ExitCode code = install_and_start(updater(), release, {{0}});
  fault::clear();

  EXPECT_EQ(code, kExitNotWritable);
  EXPECT_EQ(updater().result_message(),
            "the folder cannot be written: state.txt could not be saved");
  EXPECT_EQ(test::read_bytes(game("game.bin")), content) << "the installed files stay";
  EXPECT_EQ(saved_state().get("serial.live", "?"), "8");
  EXPECT_EQ(saved_state().get("complete", "?"), "0");
  EXPECT_TRUE(logged("cannot save state.txt: the release 2.0 is installed but not recorded"));
  const std::vector<test::RecordedAsk> asks = ui.asks();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].style(), std::pair(Buttons::ok, Icon::error));
  EXPECT_EQ(asks[0].text.rfind(L"The installed release could not be recorded because this "
                               L"folder cannot be written:\n",
                               0),
            0u);
  EXPECT_FALSE(updater().launched());
}

}  // namespace
}  // namespace zrk
