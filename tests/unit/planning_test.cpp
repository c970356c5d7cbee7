// The questions of the download stage over a temporary install folder: the
// first-install confirmation (with and without other files) and the disk
// space loop. Nothing here reaches a server: every case ends before the
// download.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/run_stages.h"
#include "fake_ui.h"
#include "manifest/launcher_files.h"
#include "scratch_dir.h"
#include "support/fs.h"
#include "support/text.h"

namespace zrk {
namespace {

namespace fs = std::filesystem;

const std::string kDigest(64, 'a');

class PlanningTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / ".zrk_patch" / "dl");
    fs::create_directories(root_ / ".zrk_patch" / "blobs");
    std::ofstream(root_ / "ZRKLauncher") << "launcher";

    ManifestFile game;
    game.path = "bin/game";
    game.size = 3 * 1024 * 1024;
    game.sha256 = kDigest;
    release_.manifest.version = "4.2";
    release_.manifest.exe = game.path;
    release_.manifest.files = {game};
  }
  Updater& make() {
    RunPaths paths;
    paths.self_name = L"ZRKLauncher";
    paths.layout = InstallLayout::under(root_.wstring());
    updater_ = std::make_unique<Updater>(options_, ui_, paths, EngineSettings());
    return *updater_;
  }
  std::wstring question(bool note) const {
    std::wstring text = L"ZRK is not installed in this folder yet.\n\nInstall ZRK 4.2 into:\n" +
                        root_.wstring() + L"\n\nDownload: 3.0 MB\nFree disk space needed: 3.0 MB";
    if (note) {
      text += L"\n\nNote: this folder already contains other files. It is best to put " +
              std::wstring(kLauncherFileName) +
              L" into its own empty folder first (for example Documents\\ZRK).";
    }
    return text + L"\n\nContinue?";
  }

  // Unique per run, so that two runs of the suite at once stay apart.
  test::ScratchDir scratch_{"planning"};
  fs::path root_{scratch_.path()};
  LaunchOptions options_;
  test::FakeUi ui_;
  std::unique_ptr<Updater> updater_;
  AcceptedRelease release_;
};

TEST_F(PlanningTest, FirstInstallAnsweredNoCancelsBeforeAnyDownload) {
  const struct {
    const char* name;
    const char* extra;  // another entry in the folder, or nullptr
    bool directory;
  } cases[] = {
      {"only the launcher and its state", nullptr, false},
      {"another file", "notes.txt", false},
      {"a sub-folder", "Saved", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.extra != nullptr && c.directory) fs::create_directories(root_ / c.extra);
    if (c.extra != nullptr && !c.directory) std::ofstream(root_ / c.extra) << "x";
    Updater& run = make();
    ui_.push_answers({Answer::no});
    PlannedWork work;
    ASSERT_EQ(plan_and_download(run, release_, work), std::optional<ExitCode>(kExitCancelled));
    EXPECT_EQ(work.needed, std::vector<std::size_t>{0});
    ASSERT_FALSE(ui_.asks().empty());
    EXPECT_EQ(ui_.asks().back().text, question(c.extra != nullptr));
    EXPECT_EQ(ui_.asks().back().style(), std::pair(Buttons::yes_no, Icon::question));
    EXPECT_TRUE(fs::is_empty(root_ / ".zrk_patch" / "dl"));
    if (c.extra != nullptr) fs::remove_all(root_ / c.extra);
  }
}

TEST_F(PlanningTest, DiskSpaceIsMeasuredAgainOnRetryUntilCancelled) {
  release_.manifest.min_free_disk = std::uint64_t(1) << 62;
  Updater& run = make();
  ui_.push_answers({Answer::yes, Answer::retry, Answer::cancel});
  PlannedWork work;
  EXPECT_EQ(plan_and_download(run, release_, work), std::optional<ExitCode>(kExitDiskSpace));
  EXPECT_EQ(run.result_message(), "not enough disk space");
  const std::vector<test::RecordedAsk> asks = ui_.asks();
  ASSERT_EQ(asks.size(), 3u);
  const std::wstring needed_text = format_size((std::uint64_t(1) << 62) + 3 * 1024 * 1024);
  for (std::size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(asks[i].style(), std::pair(Buttons::retry_cancel, Icon::warning));
    EXPECT_EQ(asks[i].text.rfind(L"Not enough free disk space for the update.\n\nNeeded: " +
                                     needed_text + L"\nAvailable: ",
                                 0),
              0u);
    EXPECT_NE(asks[i].text.find(L"\n\nFree some space, then press Retry."), std::wstring::npos);
  }
}

TEST_F(PlanningTest, AnInstalledReleaseIsNotAskedAbout) {
  // The state names an installed version: an update, not a first install.
  std::ofstream(root_ / ".zrk_patch" / "state.txt") << "installed.version=4.1\n";
  release_.manifest.min_free_disk = std::uint64_t(1) << 62;
  Updater& run = make();
  run.state().load(run.layout().state_file(L"state.txt"));
  ui_.push_answers({Answer::cancel});
  PlannedWork work;
  EXPECT_EQ(plan_and_download(run, release_, work), std::optional<ExitCode>(kExitDiskSpace));
  ASSERT_EQ(ui_.asks().size(), 1u);
  EXPECT_EQ(ui_.asks()[0].style(), std::pair(Buttons::retry_cancel, Icon::warning));
}

}  // namespace
}  // namespace zrk
