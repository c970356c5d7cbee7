// The transport contract, run against this platform's back-end (libcurl
// natively, WinHTTP under Wine) and the test server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/fetch_to_memory.h"
#include "net/http_session.h"
#include "test_server.h"

namespace zrk {
namespace {

std::string pattern(std::size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  unsigned x = seed * 2654435761u + 12345u;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return out;
}

class HttpTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRK_REQUIRE_TEST_SERVER(server_);
    std::string error;
    ASSERT_TRUE(session_.open(L"ZRKLauncher/1.0.0", error)) << error;
  }

  std::wstring url(const std::string& path) const {
    return server_->base_url() + std::wstring(path.begin(), path.end());
  }

  bool get(const std::string& path, const std::wstring& headers, HttpRequest& request,
           std::uint32_t& status, std::string& error) {
    ParsedUrl parsed;
    if (!parse_url(url(path), parsed, error)) return false;
    return send_get(session_, parsed, headers, request, status, error);
  }

  // Reads the body in pieces of at most `piece` bytes; false on a failed read.
  static bool read_all(HttpRequest& request, std::size_t piece, std::string& body,
                       std::uint32_t& code) {
    std::vector<char> buffer(piece);
    for (;;) {
      std::size_t got = 0;
      if (!request.read(buffer.data(), buffer.size(), got, code)) return false;
      if (got == 0) return true;
      EXPECT_LE(got, piece);
      body.append(buffer.data(), got);
    }
  }

  test::TestServer* server_ = nullptr;
  HttpSession session_;
};

TEST_F(HttpTransport, SessionIsClosedUntilOpened) {
  HttpSession fresh;
  EXPECT_FALSE(fresh.is_open());
  EXPECT_TRUE(session_.is_open());
}

TEST_F(HttpTransport, BodyWithAndWithoutContentLength) {
  struct Case {
    const char* name;
    const char* rule;  // nullptr: none
    std::size_t piece;
    bool has_length;
  };
  const Case cases[] = {
      {"content-length, large reads", nullptr, 1 << 20, true},
      {"content-length, small reads", nullptr, 7, true},
      {"chunked", R"({"path":"/files/body","chunked":true})", 1 << 20, false},
      {"chunked, small reads", R"({"path":"/files/body","chunked":true})", 1000, false},
  };
  const std::string data = pattern(300000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    server_->put_file("files/body", data);
    if (c.rule != nullptr) server_->add_rule(c.rule);
    HttpRequest request;
    std::uint32_t status = 0;
    std::string error;
    ASSERT_TRUE(get("files/body", L"", request, status, error)) << error;
    EXPECT_EQ(status, 200u);
    std::string length;
    EXPECT_EQ(request.header(L"content-length", length), c.has_length);
    if (c.has_length) {
      EXPECT_EQ(length, "300000");
    }
    std::string body;
    std::uint32_t code = 0;
    ASSERT_TRUE(read_all(request, c.piece, body, code)) << http_error_text("read", code);
    EXPECT_TRUE(body == data) << "body of " << body.size() << " bytes differs";
  }
}

TEST_F(HttpTransport, NotFoundWithoutReadingAndTheSessionStaysUsable) {
  server_->put_file("there", "yes");
  {
    HttpRequest request;
    std::uint32_t status = 0;
    std::string error;
    ASSERT_TRUE(get("missing", L"", request, status, error)) << error;
    EXPECT_EQ(status, 404u);
  }  // closed without reading the body
  HttpRequest request;
  std::uint32_t status = 0;
  std::string error;
  ASSERT_TRUE(get("there", L"", request, status, error)) << error;
  EXPECT_EQ(status, 200u);
  std::string body;
  std::uint32_t code = 0;
  ASSERT_TRUE(read_all(request, 100, body, code));
  EXPECT_EQ(body, "yes");
}

TEST_F(HttpTransport, RedirectIsFollowedAndTheFinalAnswerCounts) {
  server_->put_file("new/blob", "final body");
  server_->add_rule(
      R"({"path":"/old/blob","status":302,"body":"moved","headers":{"Location":"/new/blob","X-Hop":"1"}})");
  HttpRequest request;
  std::uint32_t status = 0;
  std::string error;
  ASSERT_TRUE(get("old/blob", L"", request, status, error)) << error;
  EXPECT_EQ(status, 200u);
  std::string value;
  EXPECT_FALSE(request.header(L"X-Hop", value));  // a header of the redirect itself
  EXPECT_TRUE(request.header(L"Content-Length", value));
  EXPECT_EQ(value, "10");
  std::string body;
  std::uint32_t code = 0;
  ASSERT_TRUE(read_all(request, 4096, body, code));
  EXPECT_EQ(body, "final body");
}

TEST_F(HttpTransport, ResponseHeaderAsText) {
  server_->put_file("h", "x");
  server_->add_rule(R"({"path":"/h","headers":{"X-Zrk-Test":"  some value "}})");
  HttpRequest request;
  std::uint32_t status = 0;
  std::string error;
  ASSERT_TRUE(get("h", L"", request, status, error)) << error;
  std::string value;
  EXPECT_TRUE(request.header(L"X-Zrk-Test", value));
  EXPECT_EQ(value, "some value");
  EXPECT_FALSE(request.header(L"Content-Range", value));
}

TEST_F(HttpTransport, FetchToMemoryLimitIsInclusive) {
  const std::string data = pattern(4096);
  server_->put_file("sig", data);
  struct Case {
    std::uint64_t limit;
    std::int32_t result;
    const char* error;
  };
  const Case cases[] = {
      {4096, 200, "untouched"},
      {4095, 0, "response is larger than expected"},
      {0, 0, "response is larger than expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    std::string body = "stale";
    std::string error = "untouched";
    EXPECT_EQ(fetch_to_memory(session_, url("sig"), body, c.limit, error), c.result);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(body == (c.result == 200 ? data : std::string())) << body.size() << " bytes";
  }
}

TEST_F(HttpTransport, FetchToMemoryStatusesAndEmptyBody) {
  server_->put_file("empty", "");
  server_->add_rule(R"({"path":"/boom","status":500,"body":"server error page"})");
  struct Case {
    const char* path;
    std::int32_t result;
  };
  const Case cases[] = {{"empty", 200}, {"missing", 404}, {"boom", 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string body = "stale";
    std::string error = "untouched";
    EXPECT_EQ(fetch_to_memory(session_, url(c.path), body, 4096, error), c.result);
    EXPECT_EQ(body, "");
    EXPECT_EQ(error, "untouched");
  }
}

TEST_F(HttpTransport, ConnectionCutWhileReading) {
  if (test::running_under_wine()) {
    // Measured: Wine's WinHttpReadData ends the body without an error when
    // the connection breaks (closed or reset, with or without a length).
    GTEST_SKIP() << "Wine reports a broken connection as the end of the body";
  }
  server_->put_file("cut", pattern(200000));
  // Aborted with a reset: a plain close is an early end of the body that
  // only a reader counting against an expected size can notice.
  server_->add_rule(R"({"path":"/cut","cut_after":70000,"reset":true})");
  std::string body = "stale";
  std::string error;
  EXPECT_EQ(fetch_to_memory(session_, url("cut"), body, 1 << 20, error), 0);
  EXPECT_EQ(error.rfind("read: ", 0), 0u) << error;
  EXPECT_GT(error.size(), 6u);
  EXPECT_TRUE(body.empty()) << body.size() << " bytes";
}

TEST_F(HttpTransport, RefusedConnectionIsReportedUnderSend) {
  const std::wstring refused =
      L"http://127.0.0.1:" + std::to_wstring(test::unused_loopback_port()) + L"/manifest.json";
  std::string body;
  std::string error;
  EXPECT_EQ(fetch_to_memory(session_, refused, body, 4096, error), 0);
  EXPECT_EQ(error, "send: could not connect to the server");
}

TEST_F(HttpTransport, FailedNameLookupIsReportedUnderSend) {
  // ".invalid" never resolves (reserved for this); no server is contacted.
  std::string body;
  std::string error;
  EXPECT_EQ(fetch_to_memory(session_, L"https://zrk-test-host.invalid/patch/manifest.json", body,
                            4096, error),
            0);
  EXPECT_EQ(error, "send: the server name could not be resolved");
}

TEST_F(HttpTransport, FailedTlsHandshakeIsReportedUnderSend) {
  // The test server speaks plain HTTP, so the handshake cannot succeed.
  const std::wstring url = L"https://127.0.0.1:" + std::to_wstring(server_->port()) + L"/x";
  std::string body;
  std::string error;
  EXPECT_EQ(fetch_to_memory(session_, url, body, 4096, error), 0);
  if (test::running_under_wine()) {
    // Wine reports its TLS failures under other codes than Windows (12157).
    EXPECT_EQ(error.rfind("send: ", 0), 0u) << error;
  } else {
    EXPECT_EQ(error, "send: the secure (TLS) connection failed");
  }
  EXPECT_TRUE(body.empty());
}

TEST_F(HttpTransport, PolicyRefusalOpensNoConnection) {
  std::string body;
  std::string error;
  EXPECT_EQ(
      fetch_to_memory(session_, L"http://updates.example.com/manifest.json", body, 4096, error), 0);
  EXPECT_EQ(error, "plain HTTP is only allowed for a local test server (127.0.0.1 / localhost)");
}

TEST_F(HttpTransport, RequestAsTheServerSawIt) {
  server_->put_file("dir/manifest.json", "{}");
  std::string body;
  std::string error;
  ASSERT_EQ(fetch_to_memory(session_, url("dir/manifest.json?channel=beta&x=1"), body, 4096, error),
            200)
      << error;
  HttpRequest request;
  std::uint32_t status = 0;
  ASSERT_TRUE(get("dir/manifest.json", L"Range: bytes=1-\r\n", request, status, error)) << error;
  EXPECT_EQ(status, 206u);
  request.close();

  const std::vector<test::LoggedRequest> log = server_->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/dir/manifest.json?channel=beta&x=1");
  EXPECT_EQ(log[0].headers.at("Cache-Control"), "no-cache");
  EXPECT_EQ(log[0].headers.at("Pragma"), "no-cache");
  EXPECT_EQ(log[0].headers.at("User-Agent"), "ZRKLauncher/1.0.0");
  EXPECT_EQ(log[0].headers.count("Range"), 0u);
  EXPECT_EQ(log[1].headers.at("Range"), "bytes=1-");
  EXPECT_EQ(log[1].headers.count("Cache-Control"), 0u);
}

TEST_F(HttpTransport, SessionSharedByThreads) {
  std::vector<std::string> blobs;
  for (unsigned i = 0; i < 4; ++i) {
    blobs.push_back(pattern(400000 + i * 1000, i + 1));
    server_->put_file("files/b" + std::to_string(i), blobs.back());
  }
  std::vector<std::string> got(blobs.size());
  std::vector<std::int32_t> results(blobs.size(), -1);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    threads.emplace_back([&, i] {
      std::string error;
      for (int round = 0; round < 3; ++round) {
        results[i] =
            fetch_to_memory(session_, url("files/b" + std::to_string(i)), got[i], 1 << 20, error);
        if (results[i] != 200) return;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i], 200);
    EXPECT_TRUE(got[i] == blobs[i]);
  }
}

// A manifest that trickles in slower than it can ever finish ends at the
// fetch's deadline (here 300 ms, with the low-speed rule out of the way).
TEST_F(HttpTransport, FetchToMemoryEndsAtItsDeadline) {
  TransferLimits limits;
  limits.low_speed_bytes = 1;
  limits.small_fetch_deadline_ms = 300;
  session_.set_limits(limits);
  // Wine's WinHttpReadData waits for the whole body, so there the deadline
  // is only seen after it (20 s).
  server_->put_file("manifest.json", pattern(1000));
  server_->add_rule(R"({"path":"/manifest.json","drip":0.02})");
  std::string body = "stale";
  std::string error;
  EXPECT_EQ(fetch_to_memory(session_, url("manifest.json"), body, 1 << 20, error), 0);
  EXPECT_EQ(error, "read: the server took longer than 1 s to send it");
  EXPECT_TRUE(body.empty());
}

// A cancel ends a fetch stalled in the body; the request log says when the
// server has stopped sending, so the fetch is known to be waiting.
TEST_F(HttpTransport, FetchToMemoryCancelledWhileStalled) {
  server_->put_file("manifest.json", pattern(4000));
  server_->add_rule(R"({"path":"/manifest.json","stall_after":100,"stall_for":20})");
  std::atomic<bool> cancel{false};
  std::int32_t result = -1;
  std::string body = "stale";
  std::string error;
  std::thread fetch([&] {
    result = fetch_to_memory(session_, url("manifest.json"), body, 1 << 20, error, &cancel);
  });
  for (;;) {
    const std::vector<test::LoggedRequest> log = server_->requests();
    if (!log.empty() && log[0].stalled) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  cancel = true;
  fetch.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, "cancelled");
  EXPECT_TRUE(body.empty());
}

TEST(HttpErrorText, FixedTextsAndFallback) {
  struct Case {
    const char* step;
    std::uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"send", 12002, "send: the connection timed out"},
      {"send", 12007, "send: the server name could not be resolved"},
      {"send", 12029, "send: could not connect to the server"},
      {"read", 12030, "read: the connection was reset"},
      {"download", 12175, "download: the secure (TLS) connection failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(http_error_text(c.step, c.code), c.text);
  }
  // Any other code gets the back-end's own text, which always names the code.
  const std::string other = http_error_text("receive", 12152);
  EXPECT_EQ(other.rfind("receive: ", 0), 0u);
  EXPECT_NE(other.find("12152"), std::string::npos) << other;
}

}  // namespace
}  // namespace zrk
