// The first steps of server contact over a temporary state folder: the
// refusals that end the run with 99, the remembered channel, and a cancel
// while the manifest is being fetched. The server is a closed local port.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/run_stages.h"
#include "fake_ui.h"
#include "scratch_dir.h"
#include "support/fs.h"
#include "support/text.h"

namespace zrk {
namespace {

namespace fs = std::filesystem;

// The discard port: nothing listens on it here, so every connect is refused.
// Written without its final slash, which the run adds.
std::wstring closed_port_url() { return L"http://127.0.0.1:9/patch"; }

class ServerContactTest : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_ / ".zrk_patch"); }
  Updater& make(const std::string& state_text) {
    std::ofstream(root_ / ".zrk_patch" / "state.txt") << state_text;
    updater_ = std::make_unique<Updater>(options_, ui_);
    updater_->engine.layout = InstallLayout::under(root_.wstring());
    updater_->self_name = L"ZRKLauncher";
    updater_->engine.state.load(updater_->layout().state_file(L"state.txt"));
    return *updater_;
  }
  std::string state_file() {
    std::ifstream in(root_ / ".zrk_patch" / "state.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Unique per run, so that two runs of the suite at once stay apart.
  test::ScratchDir scratch_{"contact"};
  fs::path root_{scratch_.path()};
  LaunchOptions options_;
  test::FakeUi ui_{true};
  std::unique_ptr<Updater> updater_;
  AcceptedRelease release_;
};

TEST_F(ServerContactTest, RefusalsBeforeAnyContactEndWith99) {
  const struct {
    const char* name;
    const wchar_t* channel;
    const char* state;
    const wchar_t* base_url;
    std::wstring text;
  } cases[] = {
      {"capital letter", L"Beta", "", L"http://127.0.0.1:9/", L"Invalid channel name: Beta"},
      {"33 characters", L"abcdefghijklmnopqrstuvwxyz0123456", "", L"http://127.0.0.1:9/",
       L"Invalid channel name: abcdefghijklmnopqrstuvwxyz0123456"},
      {"remembered empty channel", L"", "channel=\n", L"http://127.0.0.1:9/",
       L"Invalid channel name: "},
      {"plain HTTP to another host", L"", "", L"http://example.com/patch/",
       L"Invalid update server address:\nhttp://example.com/patch/\n(plain HTTP is only allowed "
       L"for a local test server (127.0.0.1 / localhost))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options_.channel = c.channel;
    options_.base_url = c.base_url;
    Updater& run = make(c.state);
    const std::size_t before = ui_.asks().size();
    EXPECT_EQ(contact_server(run, release_), std::optional<ExitCode>(kExitFatal));
    ASSERT_EQ(ui_.asks().size(), before + 1);
    EXPECT_EQ(ui_.asks().back().text, c.text);
    EXPECT_EQ(ui_.asks().back().flags, kMbIconError);
    // The record carries the reason too: an unattended run shows no question.
    EXPECT_EQ(run.result_message, to_utf8(c.text));
  }
}

TEST_F(ServerContactTest, ChannelFromTheCommandLineIsRememberedBeforeContact) {
  options_.channel = L"beta";
  options_.base_url = closed_port_url();
  Updater& run = make("serial.live=3\n");
  // The server cannot be reached and nothing is installed: 11.
  EXPECT_EQ(contact_server(run, release_), std::optional<ExitCode>(kExitNotInstalled));
  EXPECT_EQ(run.channel, "beta");
  EXPECT_EQ(run.engine.base_url, L"http://127.0.0.1:9/patch/");
  EXPECT_EQ(state_file(), "channel=beta\nserial.live=3\n");
}

TEST_F(ServerContactTest, CancelDuringTheFetchEndsWith60AndNoMessage) {
  options_.base_url = closed_port_url();
  Updater& run = make("");
  ui_.on_status = [this](const test::RecordedStatus& status) {
    if (status.headline == L"Connecting to the update server...") ui_.request_cancel();
  };
  EXPECT_EQ(contact_server(run, release_), std::optional<ExitCode>(kExitCancelled));
  EXPECT_TRUE(ui_.asks().empty());
  EXPECT_TRUE(run.result_message.empty());
  EXPECT_EQ(run.channel, "live");
}

}  // namespace
}  // namespace zrk
