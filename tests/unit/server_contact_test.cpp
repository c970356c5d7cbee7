// The first steps of server contact over a temporary state folder: the
// refusals that end the run with 99, the remembered channel, and a cancel
// while the manifest is being fetched. The server is a closed local port.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "app/run_stages.h"
#include "fake_ui.h"
#include "scratch_dir.h"
#include "support/fs.h"
#include "support/text.h"
#include "test_server.h"
#include "zrk/build_config.h"

namespace zrk {
namespace {

namespace fs = std::filesystem;

// The discard port: nothing listens on it here, so every connect is refused.
// Written without its final slash, which the run adds.
std::wstring closed_port_url() { return L"http://127.0.0.1:9/patch"; }

class ServerContactTest : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_ / ".zrk_patch"); }
  Updater& make(const std::string& state_text, EngineSettings settings = {}) {
    std::ofstream(root_ / ".zrk_patch" / "state.txt") << state_text;
    RunPaths paths;
    paths.self_name = L"ZRKLauncher";
    paths.layout = InstallLayout::under(root_.wstring());
    updater_ = std::make_unique<Updater>(options_, ui_, paths, std::move(settings));
    updater_->state().load(updater_->layout().state_file(L"state.txt"));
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
    const char* channel;
    const char* state;
    const wchar_t* base_url;
    std::wstring text;
  } cases[] = {
      {"capital letter", "Beta", "", L"http://127.0.0.1:9/", L"Invalid channel name: Beta"},
      {"33 characters", "abcdefghijklmnopqrstuvwxyz0123456", "", L"http://127.0.0.1:9/",
       L"Invalid channel name: abcdefghijklmnopqrstuvwxyz0123456"},
      {"remembered empty channel", "", "channel=\n", L"http://127.0.0.1:9/",
       L"Invalid channel name: "},
      {"plain HTTP to another host", "", "", L"http://example.com/patch/",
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
    EXPECT_EQ(ui_.asks().back().style(), std::pair(Buttons::ok, Icon::error));
    // The record carries the reason too: an unattended run shows no question.
    EXPECT_EQ(run.result_message(), to_utf8(c.text));
  }
}

TEST_F(ServerContactTest, ChannelFromTheCommandLineIsRememberedBeforeContact) {
  options_.channel = "beta";
  options_.base_url = closed_port_url();
  Updater& run = make("serial.live=3\n");
  // The server cannot be reached and nothing is installed: 11.
  EXPECT_EQ(contact_server(run, release_), std::optional<ExitCode>(kExitNotInstalled));
  EXPECT_EQ(release_.channel, "beta");
  EXPECT_EQ(run.base_url(), L"http://127.0.0.1:9/patch/");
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
  EXPECT_TRUE(run.result_message().empty());
  EXPECT_EQ(release_.channel, "live");
}

// The manifest's expiry is judged by the engine's clock, with a day allowed
// for a clock that runs ahead; an expired one goes to the fallback with 22.
TEST_F(ServerContactTest, ExpiryIsJudgedByTheEnginesClock) {
  test::TestServer* server = nullptr;
  ZRK_REQUIRE_TEST_SERVER(server);
  const std::string manifest =
      std::string("{\"format\": 1, \"product\": \"") + build::kProduct +
      "\", \"channel\": \"live\", \"version\": \"1.0\", \"serial\": 1, \"exe\": "
      "\"game.exe\", \"expires\": \"2027-01-31T00:00:00Z\", \"files\": [{\"path\": "
      "\"game.exe\", \"size\": 1, \"sha256\": \"" +
      std::string(64, 'a') + "\"}]}";
  server->put_file("manifest.json", manifest);
  server->sign("manifest.json");
  const std::int64_t expires = 1801353600;
  const struct {
    const char* name;
    std::int64_t now;
    std::optional<ExitCode> result;
  } cases[] = {
      {"a month before", expires - 30 * 86400, std::nullopt},
      {"at the time", expires, std::nullopt},
      {"a day after", expires + 86400, std::nullopt},
      {"a day and a second after", expires + 86401, kExitManifestExpired},
      {"a year after", expires + 365 * 86400, kExitManifestExpired},
  };
  options_.base_url = server->base_url();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSettings settings;
    settings.utc_now = [&c] { return c.now; };
    Updater& run = make("", settings);
    const std::size_t before = ui_.asks().size();
    EXPECT_EQ(contact_server(run, release_), c.result);
    if (c.result.has_value()) {
      // Nothing is installed: the reason with the not-installed text, and no other code.
      ASSERT_EQ(ui_.asks().size(), before + 1);
      EXPECT_EQ(ui_.asks().back().text.rfind(expired_manifest_text(expires), 0), 0u);
      EXPECT_EQ(run.result_message(),
                "The update information from the server is out of date: it expired on "
                "2027-01-31 00:00 UTC, so it was ignored.\nPlease check that this computer's "
                "clock shows the right date and time.");
    } else {
      EXPECT_EQ(release_.manifest.expires, std::optional<std::int64_t>(expires));
      EXPECT_TRUE(run.result_message().empty());
    }
  }
}

}  // namespace
}  // namespace zrk
