#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/run_stages.h"
#include "engine_fixture.h"

namespace zrk {
namespace {

class RecordTest : public test::EngineTest {
 protected:
  // Release 3.0 with its one file in place, but not recorded yet.
  AcceptedRelease installed_but_unrecorded() {
    const std::string content = "the game";
    AcceptedRelease release;
    release.manifest.version = "3.0";
    release.manifest.serial = 12;
    release.manifest.channel = "live";
    release.manifest.files.push_back(test::manifest_file("game.bin", content));
    release.manifest.exe = "game.bin";
    test::write_bytes(layout().game_file("game.bin"), content);
    return release;
  }
};

TEST_F(RecordTest, WritesCopiesThenStateInKeyOrder) {
  Manifest m;
  m.version = "2.1.0";
  m.serial = 42;
  m.channel = "live";
  const std::string manifest_bytes = "\xef\xbb\xbf{\"format\": 1}\r\n";
  const std::string signature_bytes = std::string("sig\0bytes", 9);
  state().set("channel", "live");
  state().set("complete", "0");
  state().set("serial.test", "7");

  std::string error;
  EXPECT_TRUE(engine().record_installed(m, manifest_bytes, signature_bytes, error)) << error;

  const std::wstring state_dir = layout().state_dir;
  EXPECT_EQ(test::read_bytes(join_path(state_dir, L"installed_manifest.json")), manifest_bytes);
  EXPECT_EQ(test::read_bytes(join_path(state_dir, L"installed_manifest.sig")), signature_bytes);
  EXPECT_EQ(test::read_bytes(join_path(state_dir, L"state.txt")),
            "channel=live\n"
            "complete=1\n"
            "installed.channel=live\n"
            "installed.serial=42\n"
            "installed.version=2.1.0\n"
            "serial.live=42\n"
            "serial.test=7\n");
}

TEST_F(RecordTest, OtherChannelLeavesLiveSerialAlone) {
  Manifest m;
  m.version = "3";
  m.serial = 9;
  m.channel = "test";
  state().set("serial.live", "42");
  std::string error;
  ASSERT_TRUE(engine().record_installed(m, "{}", "s", error)) << error;
  StateStore saved;
  saved.load(join_path(layout().state_dir, L"state.txt"));
  EXPECT_EQ(saved.get("serial.live", "?"), "42");
  EXPECT_EQ(saved.get("serial.test", "?"), "9");
  EXPECT_EQ(saved.get("installed.channel", "?"), "test");
}

TEST_F(RecordTest, AStateThatCannotBeSavedIsReportedAndTheOldOneStays) {
  state().set("serial.live", "7");
  ASSERT_TRUE(state().save());
  const std::wstring state_file = join_path(layout().state_dir, L"state.txt");
  const std::string before = test::read_bytes(state_file);
  // The temporary name is taken by a folder: the save cannot go through.
  ASSERT_TRUE(create_directories(state_file + L".tmp"));
  Manifest m;
  m.version = "2.0";
  m.serial = 8;
  m.channel = "live";

  std::string error;
  EXPECT_FALSE(engine().record_installed(m, "{}", "s", error));
  EXPECT_EQ(error, "state.txt could not be saved");

  EXPECT_EQ(test::read_bytes(state_file), before);
  EXPECT_TRUE(logged("cannot save state.txt: the release 2.0 is installed but not recorded"));
}

// The fallback and the next run's dropped-file check read the manifest copy:
// a release whose copy could not be written is not marked complete either.
TEST_F(RecordTest, AManifestCopyThatCannotBeWrittenLeavesTheReleaseUnrecorded) {
  for (const wchar_t* blocked : {L"installed_manifest.json.tmp", L"installed_manifest.sig.tmp"}) {
    SCOPED_TRACE(to_utf8(blocked));
    state().set("complete", "0");
    state().set("serial.live", "7");
    ASSERT_TRUE(state().save());
    const std::wstring folder = join_path(layout().state_dir, blocked);
    ASSERT_TRUE(create_directories(folder));
    Manifest m;
    m.version = "2.0";
    m.serial = 8;
    m.channel = "live";

    std::string error;
    EXPECT_FALSE(engine().record_installed(m, "{}", "s", error));

    EXPECT_EQ(error, "installed_manifest.json could not be saved");
    StateStore saved;
    saved.load(join_path(layout().state_dir, L"state.txt"));
    EXPECT_EQ(saved.get("complete", "?"), "0");
    EXPECT_EQ(saved.get("serial.live", "?"), "7");
    EXPECT_TRUE(logged(
        "cannot write the installed manifest: the release 2.0 is installed but not recorded"));
    std::uint32_t code = 0;
    ASSERT_TRUE(remove_empty_folder(folder, code));
  }
}

TEST_F(RecordTest, AnUpToDateFolderWhoseManifestCopyCannotBeSavedEndsWith42) {
  AcceptedRelease release = installed_but_unrecorded();
  ASSERT_TRUE(create_directories(join_path(layout().state_dir, L"installed_manifest.json.tmp")));

  PlannedWork work;
  EXPECT_EQ(plan_and_download(updater(), release, work), std::optional<ExitCode>(kExitNotWritable));

  EXPECT_EQ(updater().result_message(),
            "the folder cannot be written: installed_manifest.json could not be saved");
  EXPECT_FALSE(updater().launched());
}

TEST_F(RecordTest, AnUpToDateFolderWhoseStateCannotBeSavedEndsWith42) {
  AcceptedRelease release = installed_but_unrecorded();
  ASSERT_TRUE(create_directories(join_path(layout().state_dir, L"state.txt.tmp")));

  PlannedWork work;
  EXPECT_EQ(plan_and_download(updater(), release, work), std::optional<ExitCode>(kExitNotWritable));

  EXPECT_EQ(updater().result_message(),
            "the folder cannot be written: state.txt could not be saved");
  EXPECT_FALSE(updater().launched());
  ASSERT_EQ(ui.asks().size(), 1u);
  EXPECT_EQ(ui.asks()[0].style(), std::pair(Buttons::ok, Icon::error));
}

}  // namespace
}  // namespace zrk
