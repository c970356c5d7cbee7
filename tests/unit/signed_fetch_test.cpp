// fetch_signed_manifest against the test server, with manifests signed by
// the test keys the test build trusts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "support/log.h"
#include "test_server.h"
#include "update/signed_fetch.h"

namespace zrk {
namespace {

const char kManifest[] = "{\"product\":\"zrk\",\"channel\":\"live\",\"serial\":7}\n";
const char kTampered[] =
    R"({"path":"/manifest.json","count":1,"status":200,"body":"{\"serial\":8}"})";

TEST(ChannelFolderUrl, LiveIsTheBaseItself) {
  EXPECT_EQ(channel_folder_url(L"https://cdn.example.com/patch/", "live"),
            L"https://cdn.example.com/patch/");
  EXPECT_EQ(channel_folder_url(L"https://cdn.example.com/patch/", "beta"),
            L"https://cdn.example.com/patch/beta/");
  EXPECT_EQ(channel_folder_url(L"https://cdn.example.com/patch/", "Live"),
            L"https://cdn.example.com/patch/Live/");
}

class SignedFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRK_REQUIRE_TEST_SERVER(server_);
    std::string error;
    ASSERT_TRUE(session_.open(L"ZRKLauncher/1.0.0", error)) << error;
    log_path_ = scratch_.file(L"launcher.log");
    log_open(log_path_);
    context_.channel = "live";
    context_.base_url = server_->base_url();
    context_.session = &session_;
    context_.wait = [this](std::uint32_t ms) {
      waits_.push_back(ms);
      return waits_.size() != cancel_on_wait_;
    };
  }
  void TearDown() override { log_close(); }

  // manifest.json and a signature by `key` in the channel's folder.
  void publish(const std::string& folder, const std::string& key = "primary") {
    server_->put_file(folder + "manifest.json", kManifest);
    server_->sign(folder + "manifest.json", key);
  }

  SignedFetchResult fetch() {
    return fetch_signed_manifest(context_, manifest_, signature_, error_);
  }

  // The log's messages (without the time and thread prefix).
  std::vector<std::string> log_messages() {
    log_close();
    std::ifstream in(std::filesystem::path(log_path_), std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t end = line.find("] ");
      if (end != std::string::npos) out.push_back(line.substr(end + 2));
    }
    return out;
  }

  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const test::LoggedRequest& r : server_->requests()) out.push_back(r.path);
    return out;
  }

  test::ScratchDir scratch_{"signed_fetch"};
  std::wstring log_path_;
  test::TestServer* server_ = nullptr;
  HttpSession session_;
  SignedFetchContext context_;
  std::vector<std::uint32_t> waits_;
  std::size_t cancel_on_wait_ = 0;  // 1-based; 0: never
  std::string manifest_ = "stale";
  std::string signature_ = "stale";
  std::string error_ = "untouched";
};

using Strings = std::vector<std::string>;
using Waits = std::vector<std::uint32_t>;

TEST_F(SignedFetch, VerifiedAtTheBaseForLiveAndBelowItForOtherChannels) {
  struct Case {
    const char* channel;
    const char* folder;
    const char* key;
  };
  const Case cases[] = {{"live", "", "primary"}, {"test", "test/", "backup"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    server_->reset();
    waits_.clear();
    publish(c.folder, c.key);
    context_.channel = c.channel;
    ASSERT_EQ(fetch(), SignedFetchResult::verified) << error_;
    EXPECT_EQ(manifest_, kManifest);
    EXPECT_EQ(signature_.size(), 80u);
    EXPECT_EQ(error_, "untouched");
    EXPECT_TRUE(waits_.empty());
    const std::string f = std::string("/") + c.folder;
    EXPECT_EQ(paths(), (Strings{f + "manifest.json", f + "manifest.sig"}));
  }
  const Strings log = log_messages();
  const std::string size = std::to_string(std::string(kManifest).size());
  EXPECT_EQ(log, (Strings{"manifest: " + size + " bytes, signature OK (key primary)",
                          "manifest: " + size + " bytes, signature OK (key backup)"}));
}

TEST_F(SignedFetch, NotPublishedEndsAfterOneRequest) {
  server_->put_file("beta/manifest.json", kManifest);  // another channel's
  EXPECT_EQ(fetch(), SignedFetchResult::not_published);
  EXPECT_EQ(error_, "HTTP 404");
  EXPECT_EQ(paths(), Strings{"/manifest.json"});
  EXPECT_TRUE(waits_.empty());
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(SignedFetch, UnreachableAfterTwoAttemptsAndOneRealPause) {
  context_.base_url =
      L"http://127.0.0.1:" + std::to_wstring(test::unused_loopback_port()) + L"/patch/";
  context_.wait = [this](std::uint32_t ms) {
    waits_.push_back(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(), SignedFetchResult::unreachable);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(error_, "send: could not connect to the server");
  EXPECT_EQ(waits_, Waits{1500});
  EXPECT_EQ(log_messages(),
            (Strings{"manifest fetch failed (attempt 1): send: could not connect to the server",
                     "manifest fetch failed (attempt 2): send: could not connect to the server"}));
}

TEST_F(SignedFetch, ServerErrorThreeTimes) {
  publish("");
  server_->add_rule(R"({"path":"/manifest.json","status":500})");
  EXPECT_EQ(fetch(), SignedFetchResult::unreachable);
  EXPECT_EQ(error_, "HTTP 500");
  EXPECT_EQ(waits_, (Waits{1500, 3000}));
  EXPECT_EQ(paths(), (Strings(3, "/manifest.json")));
  EXPECT_EQ(log_messages(), (Strings(3, "manifest fetch: HTTP 500")));
}

TEST_F(SignedFetch, MissingSignatureIsRetriedLikeAnyFailure) {
  server_->put_file("manifest.json", kManifest);
  EXPECT_EQ(fetch(), SignedFetchResult::unreachable);
  EXPECT_EQ(error_, "manifest.sig: HTTP 404");
  EXPECT_EQ(waits_, (Waits{1500, 3000}));
  EXPECT_EQ(paths().size(), 6u);
  EXPECT_EQ(log_messages(),
            (Strings{"signature fetch failed (attempt 1): manifest.sig: HTTP 404",
                     "signature fetch failed (attempt 2): manifest.sig: HTTP 404",
                     "signature fetch failed (attempt 3): manifest.sig: HTTP 404"}));
}

TEST_F(SignedFetch, SignatureFailingOnceThenVerifying) {
  publish("");
  server_->add_rule(kTampered);
  ASSERT_EQ(fetch(), SignedFetchResult::verified) << error_;
  EXPECT_EQ(manifest_, kManifest);  // nothing of the failed pass kept
  EXPECT_EQ(waits_, Waits{1500});
  EXPECT_EQ(paths(),
            (Strings{"/manifest.json", "/manifest.sig", "/manifest.json", "/manifest.sig"}));
  const Strings log = log_messages();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0],
            "manifest signature check FAILED (attempt 1): signature does not match the manifest");
  EXPECT_EQ(log[1].rfind("manifest: ", 0), 0u) << log[1];
}

TEST_F(SignedFetch, SignatureFailureThenTransportFailuresGivesOutcome3) {
  publish("");
  server_->add_rule(kTampered);
  server_->add_rule(R"({"path":"/manifest.json","drop":true})");
  EXPECT_EQ(fetch(), SignedFetchResult::signature_failed);
  // No early end after two transport failures: the flag is set.
  EXPECT_EQ(waits_, (Waits{1500, 3000}));
  EXPECT_EQ(error_.rfind("receive: ", 0), 0u) << error_;
  const Strings log = log_messages();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0],
            "manifest signature check FAILED (attempt 1): signature does not match the manifest");
  EXPECT_EQ(log[1], "manifest fetch failed (attempt 2): " + error_);
  EXPECT_EQ(log[2], "manifest fetch failed (attempt 3): " + error_);
}

TEST_F(SignedFetch, CancelDuringAPauseEndsAtOnce) {
  struct Case {
    const char* name;
    const char* rule;
    SignedFetchResult outcome;
    const char* error;
  };
  const Case cases[] = {
      {"after a server error", R"({"path":"/manifest.json","status":500})",
       SignedFetchResult::unreachable, "HTTP 500"},
      {"after a signature failure", kTampered, SignedFetchResult::signature_failed,
       "signature does not match the manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    publish("");
    server_->add_rule(c.rule);
    waits_.clear();
    cancel_on_wait_ = 1;
    EXPECT_EQ(fetch(), c.outcome);
    EXPECT_EQ(error_, c.error);
    EXPECT_EQ(waits_, Waits{1500});
    EXPECT_EQ(paths().front(), "/manifest.json");
    EXPECT_LE(paths().size(), 2u);  // the first pass only
  }
}

// A manifest or signature that stops arriving part-way: the cancel ends the
// fetch itself, without waiting for a time-out and without another pass.
TEST_F(SignedFetch, CancelDuringAStalledFetchEndsIt) {
  for (const char* stalled : {"/manifest.json", "/manifest.sig"}) {
    SCOPED_TRACE(stalled);
    server_->reset();
    publish("");
    server_->add_rule(std::string(R"({"path":")") + stalled +
                      R"(","stall_after":10,"stall_for":20})");
    waits_.clear();
    std::atomic<bool> cancel{false};
    context_.cancel = &cancel;
    SignedFetchResult outcome = SignedFetchResult::verified;
    std::thread fetching([&] { outcome = fetch(); });
    for (;;) {
      const std::vector<test::LoggedRequest> log = server_->requests();
      if (!log.empty() && log.back().path == stalled && log.back().stalled) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    cancel = true;
    fetching.join();
    EXPECT_EQ(outcome, SignedFetchResult::unreachable);
    EXPECT_EQ(error_, "cancelled");
    EXPECT_TRUE(waits_.empty());
    EXPECT_EQ(paths().back(), stalled);
  }
}

}  // namespace
}  // namespace zrk
