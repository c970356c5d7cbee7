// fall_back and start_game over a temporary install folder, with a scripted Ui
// that records every question.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/updater.h"
#include "fake_ui.h"
#include "manifest/launcher_files.h"
#include "scratch_dir.h"
#include "support/fs.h"

namespace zrk {
namespace {

namespace fs = std::filesystem;

const std::wstring kReason = L"Could not connect to the update server.\n(boom)";
const std::wstring kNotInstalled =
    L"\n\nZRK is not installed in this folder yet, so it cannot be started.\nPlease check your "
    L"internet connection and try again later.";
const std::wstring kWarning =
    L"\n\nWarning: the last update did not finish. The game may not work correctly until the "
    L"next successful update.";

class RunEndTest : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_ / ".zrk_patch"); }

  // An Updater over the folder, as start-up would leave it.
  Updater& make(bool no_launch) {
    options_.no_launch = no_launch;
    RunPaths paths;
    paths.self_name = L"ZRKLauncher";
    paths.layout = InstallLayout::under(root_.wstring());
    updater_ = std::make_unique<Updater>(options_, ui_, paths, EngineSettings());
    updater_->state().load(updater_->layout().state_file(L"state.txt"));
    return *updater_;
  }
  void write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  // Executable, as an installed program is: the fallback starts nothing else.
  void install_default_program() {
    write(root_ / kDefaultStartProgram, "not really a program");
    fs::permissions(root_ / kDefaultStartProgram,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
  }

  // Unique per run, so that two runs of the suite at once stay apart.
  test::ScratchDir scratch_{"fallback"};
  fs::path root_{scratch_.path()};
  LaunchOptions options_;
  test::FakeUi ui_;
  std::unique_ptr<Updater> updater_;
};

TEST_F(RunEndTest, NothingInstalledTurns10Into11AndKeepsTheOtherCodes) {
  const struct {
    ExitCode given;
    ExitCode expected;
  } cases[] = {{10, 11}, {20, 20}, {21, 21}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    Updater& run = make(false);
    const std::size_t before = ui_.asks().size();
    EXPECT_EQ(run.fall_back(c.given, kReason), c.expected);
    ASSERT_EQ(ui_.asks().size(), before + 1);
    EXPECT_EQ(ui_.asks().back().text, kReason + kNotInstalled);
    EXPECT_EQ(ui_.asks().back().style(), std::pair(Buttons::ok, Icon::error));
    EXPECT_EQ(run.result_message(), "Could not connect to the update server.\n(boom)");
    EXPECT_FALSE(run.launched());
  }
}

TEST_F(RunEndTest, WithoutAnInstalledManifestTheDefaultProgramIsOffered) {
  const struct {
    const char* name;
    const char* state;  // state.txt content
    bool warning;
  } cases[] = {
      {"complete absent", "", false},
      {"complete 1", "complete=1\n", false},
      {"complete 0", "complete=0\n", true},
      {"complete empty", "complete=\n", true},
  };
  install_default_program();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(root_ / ".zrk_patch" / "state.txt", c.state);
    Updater& run = make(true);
    ui_.push_answers({Answer::ok});
    EXPECT_EQ(run.fall_back(10, kReason), 10);
    ASSERT_FALSE(ui_.asks().empty());
    EXPECT_EQ(ui_.asks().back().text, kReason + L"\n\nThe installed game will be started." +
                                          (c.warning ? kWarning : std::wstring()));
    EXPECT_EQ(ui_.asks().back().style(), std::pair(Buttons::ok_cancel, Icon::warning));
  }
}

TEST_F(RunEndTest, AnUnverifiableInstalledManifestCountsAsNone) {
  install_default_program();
  write(root_ / ".zrk_patch" / "installed_manifest.json", "{\"format\": 1}");
  write(root_ / ".zrk_patch" / "installed_manifest.sig", std::string(80, 'x'));
  Updater& run = make(true);
  ui_.push_answers({Answer::ok});
  EXPECT_EQ(run.fall_back(21, L"refused"), 21);
  EXPECT_EQ(ui_.asks().back().text, L"refused\n\nThe installed game will be started.");
}

TEST_F(RunEndTest, DecliningTheFallbackQuestionCancels) {
  install_default_program();
  Updater& run = make(false);
  ui_.push_answers({Answer::cancel});
  EXPECT_EQ(run.fall_back(20, L"bad signature"), 60);
  EXPECT_FALSE(run.launched());
  EXPECT_EQ(run.result_message(), "bad signature");
}

TEST_F(RunEndTest, AFallbackWhoseStartFailsEndsWith70) {
  install_default_program();  // exists, but is no program
  Updater& run = make(false);
  ui_.push_answers({Answer::ok, Answer::ok});
  EXPECT_EQ(run.fall_back(10, kReason), 70);
  ASSERT_EQ(ui_.asks().size(), 2u);
  EXPECT_EQ(ui_.asks()[1].text.rfind(L"ZRK could not be started:\n", 0), 0u);
  EXPECT_EQ(ui_.asks()[1].style(), std::pair(Buttons::ok, Icon::error));
  EXPECT_FALSE(run.launched());
}

TEST_F(RunEndTest, StartGameHonoursNoLaunchEvenWithoutTheProgram) {
  Updater& run = make(true);
  EXPECT_EQ(run.start_game("bin/missing", {"-a"}), 0);
  EXPECT_FALSE(run.launched());
  EXPECT_TRUE(ui_.asks().empty());
}

TEST_F(RunEndTest, StartGameReportsAMissingProgramWithItsPath) {
  Updater& run = make(false);
  EXPECT_EQ(run.start_game("bin/missing", {}), 70);
  ASSERT_EQ(ui_.asks().size(), 1u);
  EXPECT_EQ(ui_.asks()[0].text, L"The game program was not found:\n" +
                                    join_path(join_path(root_.wstring(), L"bin"), L"missing"));
  EXPECT_FALSE(run.launched());
}

}  // namespace
}  // namespace zrk
