// The report of a failed download: a plain error for scripts and when nothing
// verified is installed; otherwise, interactively, the offer to start the
// installed release, which keeps the run's code unless the start fails.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/run_stages.h"
#include "engine_fixture.h"
#include "signature_fixture.h"

namespace zrk {
namespace {

const std::wstring kReport =
    L"The update could not be downloaded:\nthe server sent a blob that does not match\n\nThe "
    L"installed files were not changed. Please try again later.";
const std::wstring kOffer = L"\n\nStart the installed version 1.0 instead?";

class DownloadFailureTest : public test::EngineTest {
 protected:
  // The committed signed fixture: release 1.0 whose program is game.exe.
  void record_release() {
    std::string json, sig;
    ASSERT_TRUE(test::read_signature_fixture("manifest.json", json));
    ASSERT_TRUE(test::read_signature_fixture("openssl_primary.sig", sig));
    test::write_bytes(layout().state_file(L"installed_manifest.json"), json);
    test::write_bytes(layout().state_file(L"installed_manifest.sig"), sig);
    test::write_bytes(game("game.exe"), "hello");  // no real program: a start fails
  }
};

TEST_F(DownloadFailureTest, OffersTheInstalledReleaseOnlyInteractivelyAndWhenItVerifies) {
  struct Case {
    const char* name;
    bool recorded;
    bool program_present;
    bool unattended;
    bool no_launch;
    std::optional<Answer> answer;  // none scripted: the plain report expected
    ExitCode given;
    ExitCode expected;
    bool start_logged;
  };
  const Case cases[] = {
      {"yes starts it, the code stays", true, true, false, true, Answer::yes, 30, 30, true},
      {"yes on a disk-full failure", true, true, false, true, Answer::yes, 31, 31, true},
      {"no starts nothing", true, true, false, true, Answer::no, 30, 30, false},
      {"a start that fails is 70", true, true, false, false, Answer::yes, 30, 70, false},
      {"unattended: the report alone", true, true, true, true, std::nullopt, 30, 30, false},
      {"nothing recorded", false, true, false, true, std::nullopt, 30, 30, false},
      {"program missing", true, false, false, true, std::nullopt, 30, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    LaunchOptions opts;
    opts.unattended = c.unattended;
    opts.no_launch = c.no_launch;
    test::FakeUi fake(c.unattended);
    RunPaths paths;
    paths.self_name = L"ZRKLauncher";
    paths.layout = InstallLayout::under(join_path(folder.path(), L"game"));
    Updater run(opts, fake, paths, EngineSettings());
    EXPECT_TRUE(run.layout().create_staging());
    log_close();
    log_open(run.layout().state_file(L"launcher.log"));
    if (c.recorded) {
      std::string json, sig;
      ASSERT_TRUE(test::read_signature_fixture("manifest.json", json));
      ASSERT_TRUE(test::read_signature_fixture("openssl_primary.sig", sig));
      test::write_bytes(run.layout().state_file(L"installed_manifest.json"), json);
      test::write_bytes(run.layout().state_file(L"installed_manifest.sig"), sig);
    }
    if (c.program_present) test::write_bytes(run.layout().game_file("game.exe"), "hello");
    if (c.answer) {
      fake.push_answers({*c.answer, Answer::ok});
    } else if (!c.unattended) {
      fake.push_answers({Answer::ok});
    }

    EXPECT_EQ(report_download_failure(run, "the server sent a blob that does not match", c.given),
              c.expected);
    log_close();
    const std::string log = test::read_bytes(run.layout().state_file(L"launcher.log"));
    const std::vector<test::RecordedAsk> asks = fake.asks();
    ASSERT_FALSE(asks.empty());
    if (!c.answer) {
      ASSERT_EQ(asks.size(), 1u);
      EXPECT_EQ(asks[0].text, kReport);
      EXPECT_EQ(asks[0].style(), std::pair(Buttons::ok, Icon::error));
    } else {
      EXPECT_EQ(asks[0].text, kReport + kOffer);
      EXPECT_EQ(asks[0].style(), std::pair(Buttons::yes_no, Icon::error));
    }
    EXPECT_EQ(log.find("--no-launch: not starting game.exe") != std::string::npos, c.start_logged);
    if (c.expected == 70) {
      ASSERT_EQ(asks.size(), 2u);
      EXPECT_EQ(asks[1].text.rfind(L"ZRK could not be started:\n", 0), 0u);
    }
    EXPECT_EQ(fake.unscripted_asks(), 0);
    EXPECT_FALSE(run.launched());
  }
}

TEST_F(DownloadFailureTest, AnUnfinishedLastUpdateIsNamedBeforeTheOffer) {
  record_release();
  state().set("complete", "0");
  ui.push_answers({Answer::no});
  EXPECT_EQ(report_download_failure(updater(), "the server sent a blob that does not match", 30),
            30);
  ASSERT_EQ(ui.asks().size(), 1u);
  EXPECT_EQ(ui.asks()[0].text,
            kReport +
                L"\n\nWarning: the last update did not finish. The game may not work correctly "
                L"until the next successful update." +
                kOffer);
}

}  // namespace
}  // namespace zrk
