// download_range against the test server (both back-ends), and the
// Content-Range check on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/content_range.h"
#include "net/download_range.h"
#include "test_server.h"

namespace zrk {
namespace {

TEST(ContentRange, Cases) {
  struct Case {
    const char* value;
    std::uint64_t offset;
    std::uint64_t total;
    bool matches;
  };
  const Case cases[] = {
      {"bytes 1000-4999/5000", 1000, 5000, true},
      {"bytes 1000-4999/*", 1000, 5000, true},
      {"bytes 1000-4999/", 1000, 5000, true},
      {"bytes1000-4999/5000", 1000, 5000, true},
      {"bytes   1000-4999/5000", 1000, 5000, true},
      {"bytes 1000-4999/5000; x", 1000, 5000, true},
      {"bytes 4999-4999/5000", 4999, 5000, true},
      {"bytes 4294967296-8589934591/8589934592", 4294967296ull, 8589934592ull, true},
      {"bytes 0-4999/5000", 1000, 5000, false},
      {"bytes 1000-4998/5000", 1000, 5000, false},
      {"bytes 1000-4999/6000", 1000, 5000, false},
      {"bytes=1000-4999/5000", 1000, 5000, false},
      {"bytes 1000-4999", 1000, 5000, false},
      {"bytes 1000-/5000", 1000, 5000, false},
      {"bytes -4999/5000", 1000, 5000, false},
      {"bytes\t1000-4999/5000", 1000, 5000, false},
      {"bytes */5000", 1000, 5000, false},
      {"items 1000-4999/5000", 1000, 5000, false},
      {"byte", 0, 5000, false},
      {"", 0, 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(content_range_matches(c.value, c.offset, c.total), c.matches);
  }
}

TEST(ContentRange, BoundedSpans) {
  struct Case {
    const char* value;
    std::uint64_t offset;
    std::uint64_t end;
    bool matches;
  };
  const Case cases[] = {
      {"bytes 100-199/5000", 100, 200, true},   {"bytes 0-99/*", 0, 100, true},
      {"bytes 100-4999/5000", 100, 200, false}, {"bytes 100-198/5000", 100, 200, false},
      {"bytes 101-199/5000", 100, 200, false},  {"bytes 100-199/6000", 100, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(content_range_covers(c.value, c.offset, c.end, 5000), c.matches);
  }
}

std::string blob_bytes(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return out;
}

class DownloadRange : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kTotal = 5000;

  void SetUp() override {
    ZRK_REQUIRE_TEST_SERVER(server_);
    std::string error;
    ASSERT_TRUE(session_.open(L"ZRKLauncher/1.0.0", error)) << error;
    data_ = blob_bytes(kTotal);
    server_->put_file("files/blob", data_);
  }

  struct Outcome {
    DownloadResult result{};
    std::uint32_t status = 12345;
    std::string error = "untouched";
    std::string received;
    int sink_calls = 0;
  };

  Outcome run(std::uint64_t offset, std::uint64_t total = kTotal, int refuse_on_call = 0,
              const std::atomic<bool>* cancel = nullptr, const char* path = "files/blob") {
    Outcome out;
    const DownloadSink sink = [&out, refuse_on_call](const char* data, std::uint64_t count) {
      ++out.sink_calls;
      if (out.sink_calls == refuse_on_call) return false;
      out.received.append(data, static_cast<std::size_t>(count));
      return true;
    };
    const std::wstring url = server_->base_url() + std::wstring(path, path + std::strlen(path));
    out.result = download_range(session_, url, offset, total, sink, cancel, out.status, out.error);
    return out;
  }

  test::TestServer* server_ = nullptr;
  HttpSession session_;
  std::string data_;
};

TEST_F(DownloadRange, AnswersAndTheirResults) {
  struct Case {
    const char* name;
    const char* rule;  // nullptr: the plain file
    std::uint64_t offset;
    DownloadResult result;
    std::uint32_t status;
    const char* error;
    bool bytes_expected;  // the sink got exactly data_[offset..]
  };
  const Case cases[] = {
      {"whole blob", nullptr, 0, DownloadResult::ok, 200, "untouched", true},
      {"whole blob, chunked", R"({"path":"/files/blob","chunked":true})", 0, DownloadResult::ok,
       200, "untouched", true},
      {"resumed", nullptr, 1000, DownloadResult::ok, 206, "untouched", true},
      {"resumed, length unknown", R"({"path":"/files/blob","content_range":"bytes 1000-4999/*"})",
       1000, DownloadResult::ok, 206, "untouched", true},
      {"other size", R"({"path":"/files/blob","content_length":4999})", 0,
       DownloadResult::bad_answer, 200,
       "the server reports a different file size (4999 instead of 5000 bytes)", false},
      {"range ignored", R"({"path":"/files/blob","ignore_range":true})", 1000,
       DownloadResult::range_ignored, 200, "untouched", false},
      {"range rejected", R"({"path":"/files/blob","reject_range":true})", 1000,
       DownloadResult::range_rejected, 416, "the server rejected the resume position (HTTP 416)",
       false},
      {"missing", R"({"path":"/files/blob","status":404})", 0, DownloadResult::http_status, 404,
       "the server answered HTTP 404", false},
      {"server error", R"({"path":"/files/blob","status":503})", 1000, DownloadResult::http_status,
       503, "the server answered HTTP 503", false},
      {"wrong start", R"({"path":"/files/blob","content_range":"bytes 0-4999/5000"})", 1000,
       DownloadResult::bad_answer, 206, "the server returned an unexpected byte range", false},
      {"wrong end", R"({"path":"/files/blob","content_range":"bytes 1000-4998/5000"})", 1000,
       DownloadResult::bad_answer, 206, "the server returned an unexpected byte range", false},
      {"wrong length", R"({"path":"/files/blob","content_range":"bytes 1000-4999/6000"})", 1000,
       DownloadResult::bad_answer, 206, "the server returned an unexpected byte range", false},
      {"no Content-Range", R"({"path":"/files/blob","no_content_range":true})", 1000,
       DownloadResult::bad_answer, 206, "partial response without Content-Range", false},
      {"one byte too many", R"({"path":"/files/blob","extra_bytes":1})", 1000,
       DownloadResult::bad_answer, 206, "the server sent more data than expected", false},
      {"one byte too few", R"({"path":"/files/blob","missing_bytes":1})", 1000,
       DownloadResult::transport, 206, "the connection closed before the download finished", false},
      {"one byte too few, chunked", R"({"path":"/files/blob","missing_bytes":1,"chunked":true})", 0,
       DownloadResult::transport, 200, "the connection closed before the download finished", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    server_->put_file("files/blob", data_);
    if (c.rule != nullptr) server_->add_rule(c.rule);
    const Outcome out = run(c.offset);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.error, c.error);
    if (c.bytes_expected) {
      EXPECT_TRUE(out.received == data_.substr(c.offset)) << out.received.size() << " bytes";
    }
    if (c.result == DownloadResult::range_ignored || c.result == DownloadResult::range_rejected ||
        c.result == DownloadResult::http_status) {
      EXPECT_EQ(out.sink_calls, 0);
    }
  }
}

TEST_F(DownloadRange, RangeHeaderOnlyWithAnOffset) {
  ASSERT_EQ(run(0).result, DownloadResult::ok);
  ASSERT_EQ(run(1000).result, DownloadResult::ok);
  const std::vector<test::LoggedRequest> log = server_->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].headers.count("Range"), 0u);
  EXPECT_EQ(log[0].headers.count("Cache-Control"), 0u);
  EXPECT_EQ(log[0].headers.count("Pragma"), 0u);
  EXPECT_EQ(log[1].headers.at("Range"), "bytes=1000-");
}

TEST_F(DownloadRange, BoundedSpans) {
  struct Case {
    const char* name;
    const char* rule;  // nullptr: the plain file
    std::uint64_t offset;
    std::uint64_t end;
    DownloadResult result;
    const char* range_header;
  };
  const Case cases[] = {
      {"middle", nullptr, 100, 200, DownloadResult::ok, "bytes=100-199"},
      {"from the start", nullptr, 0, 100, DownloadResult::ok, "bytes=0-99"},
      {"to the end", nullptr, 4000, kTotal, DownloadResult::ok, "bytes=4000-"},
      {"ignored from the start", R"({"path":"/files/blob","ignore_range":true})", 0, 100,
       DownloadResult::range_ignored, "bytes=0-99"},
      {"answer runs to the end", R"({"path":"/files/blob","content_range":"bytes 100-4999/5000"})",
       100, 200, DownloadResult::bad_answer, "bytes=100-199"},
      {"one byte too many", R"({"path":"/files/blob","extra_bytes":1})", 100, 200,
       DownloadResult::bad_answer, "bytes=100-199"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    server_->put_file("files/blob", data_);
    if (c.rule != nullptr) server_->add_rule(c.rule);
    std::string received;
    const DownloadSink sink = [&received](const char* data, std::uint64_t count) {
      received.append(data, static_cast<std::size_t>(count));
      return true;
    };
    std::uint32_t status = 0;
    std::string error;
    const DownloadResult result =
        download_span(session_, server_->base_url() + L"files/blob", c.offset, c.end, kTotal, sink,
                      nullptr, status, error);
    EXPECT_EQ(result, c.result) << error;
    if (result == DownloadResult::ok) {
      EXPECT_TRUE(received == data_.substr(c.offset, c.end - c.offset)) << received.size();
    }
    const std::vector<test::LoggedRequest> log = server_->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].headers.at("Range"), c.range_header);
  }
}

TEST_F(DownloadRange, LargeBlobResumedFarIn) {
  const std::string big = blob_bytes(3 * 1048576 + 17);
  server_->put_file("files/big", big);
  const Outcome out = run(1048577, big.size(), 0, nullptr, "files/big");
  ASSERT_EQ(out.result, DownloadResult::ok) << out.error;
  EXPECT_TRUE(out.received == big.substr(1048577)) << out.received.size() << " bytes";
  EXPECT_EQ(server_->requests().at(0).headers.at("Range"), "bytes=1048577-");
}

// With the caller's buffers every read goes where the caller says and takes
// at most the room given; the sink sees the bytes there.
TEST_F(DownloadRange, ReadsGoIntoTheBuffersTheCallerHandsOut) {
  const std::string big = blob_bytes(2 * 1048576 + 3);
  server_->put_file("files/big", big);
  std::vector<char> room(1000);
  std::string received;
  bool outside = false;
  const DownloadBuffers buffers = [&](std::size_t& capacity) {
    capacity = room.size();
    return room.data();
  };
  const DownloadSink sink = [&](const char* data, std::uint64_t count) {
    if (data != room.data() || count > room.size()) outside = true;
    received.append(data, static_cast<std::size_t>(count));
    return true;
  };
  std::uint32_t status = 0;
  std::string error;
  EXPECT_EQ(download_range(session_, server_->base_url() + L"files/big", 0, big.size(), sink,
                           nullptr, status, error, buffers),
            DownloadResult::ok)
      << error;
  EXPECT_FALSE(outside);
  EXPECT_TRUE(received == big) << received.size() << " bytes";
}

TEST_F(DownloadRange, SinkRefusalStopsAfterOneRead) {
  const Outcome out = run(0, kTotal, 1);
  EXPECT_EQ(out.result, DownloadResult::sink_failed);
  EXPECT_EQ(out.error, "could not write the downloaded data");
  EXPECT_EQ(out.sink_calls, 1);
  EXPECT_EQ(out.status, 200u);
}

TEST_F(DownloadRange, CancelAlreadySetStopsBeforeAnyRead) {
  const std::atomic<bool> cancel{true};
  const Outcome out = run(1000, kTotal, 0, &cancel);
  EXPECT_EQ(out.result, DownloadResult::cancelled);
  EXPECT_EQ(out.error, "cancelled");
  EXPECT_EQ(out.sink_calls, 0);
  // The cancel also ends a request that still waits for its answer, so the
  // request may have been ended before or after the answer came.
  EXPECT_TRUE(out.status == 0 || out.status == 206u) << out.status;
  EXPECT_LE(server_->requests().size(), 1u);
}

TEST_F(DownloadRange, CutConnectionIsATransportFailure) {
  server_->add_rule(R"({"path":"/files/blob","cut_after":3000})");
  const Outcome out = run(0);
  EXPECT_EQ(out.result, DownloadResult::transport);
  // WinHTTP under Wine sees an early end, the others a failed read.
  EXPECT_TRUE(out.error == "the connection closed before the download finished" ||
              out.error.rfind("download: ", 0) == 0)
      << out.error;
  EXPECT_LE(out.received.size(), 3000u);
  EXPECT_TRUE(out.received == data_.substr(0, out.received.size()));
}

TEST_F(DownloadRange, RefusedUrlAndRefusedConnection) {
  std::uint32_t status = 7;
  std::string error;
  const DownloadSink sink = [](const char*, std::uint64_t) { return true; };
  EXPECT_EQ(download_range(session_, L"http://cdn.example.com/files/x", 0, 10, sink, nullptr,
                           status, error),
            DownloadResult::bad_answer);
  EXPECT_EQ(error, "plain HTTP is only allowed for a local test server (127.0.0.1 / localhost)");
  EXPECT_EQ(status, 0u);

  status = 7;
  const std::wstring refused =
      L"http://127.0.0.1:" + std::to_wstring(test::unused_loopback_port()) + L"/files/x";
  EXPECT_EQ(download_range(session_, refused, 0, 10, sink, nullptr, status, error),
            DownloadResult::transport);
  EXPECT_EQ(error, "send: could not connect to the server");
  EXPECT_EQ(status, 0u);
}

// A cancel reaches a transfer that waits for the server, before the answer
// or in the middle of the body. The cancel is set once the server has
// reached the stall (its request log says so), so the transfer is known to
// be waiting in the transport. The server gives up after 20 s (a transfer
// that missed the cancel then ends otherwise); Wine's WinHTTP only returns
// then, as closing the request handle does not end its blocked call.
TEST_F(DownloadRange, CancelEndsATransferThatWaitsForTheServer) {
  struct Case {
    const char* name;
    const char* rule;
    bool body_stall;  // else: the server holds back the answer itself
  };
  const Case cases[] = {
      {"stalled in the body", R"({"path":"/files/blob","stall_after":1000,"stall_for":20})", true},
      {"no answer yet", R"({"path":"/files/blob","delay":20})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    server_->put_file("files/blob", data_);
    server_->add_rule(c.rule);
    std::atomic<bool> cancel{false};
    Outcome out;
    std::thread transfer([&] { out = run(0, kTotal, 0, &cancel); });
    for (;;) {
      const std::vector<test::LoggedRequest> log = server_->requests();
      if (!log.empty() && (!c.body_stall || log[0].stalled)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    cancel = true;
    transfer.join();
    EXPECT_EQ(out.result, DownloadResult::cancelled);
    EXPECT_EQ(out.error, "cancelled");
    EXPECT_TRUE(out.received == data_.substr(0, out.received.size()));
  }
}

// One byte every 50 ms is far below the low-speed rule (here 1024 bytes per
// second over 1 s): the transfer ends as timed out instead of trickling on.
TEST_F(DownloadRange, ATrickleBelowTheLowSpeedRuleTimesOut) {
  TransferLimits limits;
  limits.low_speed_window_s = 1;
  session_.set_limits(limits);
  // 400 bytes: Wine's WinHttpReadData returns only with the whole body
  // (20 s), which the rule then finds too slow.
  const std::string slow = blob_bytes(400);
  server_->put_file("files/slow", slow);
  server_->add_rule(R"({"path":"/files/slow","drip":0.05})");
  const Outcome out = run(0, slow.size(), 0, nullptr, "files/slow");
  EXPECT_EQ(out.result, DownloadResult::transport);
  EXPECT_EQ(out.error, "download: the connection timed out");
  EXPECT_LT(out.received.size(), slow.size());
}

// Answers that asking again cannot mend are told apart from a broken
// connection, so the caller does not retry them.
TEST_F(DownloadRange, AnswersThatCanOnlyFailAgainAreRefused) {
  struct Case {
    const char* name;
    std::string rule;
    const char* error_part;  // nullptr: the back-end's own wording
  };
  const std::wstring base = server_->base_url();
  const std::string self = "http://127.0.0.1:" + std::to_string(server_->port()) + "/files/blob";
  std::vector<Case> cases = {
      {"not HTTP", R"({"path":"/files/blob","garbage":"hello there\r\n\r\n"})", nullptr},
      {"a redirect loop",
       R"({"path":"/files/blob","status":302,"headers":{"Location":")" + self + R"("}})", nullptr},
  };
#ifndef _WIN32
  // WinHTTP follows redirects without asking the URL policy.
  cases.push_back({"a redirect to a refused address",
                   R"({"path":"/files/blob","status":302,"headers":{"Location":)"
                   R"("http://updates.example.com/files/blob"}})",
                   "the server redirected to a refused address: plain HTTP is only allowed"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    server_->put_file("files/blob", data_);
    server_->add_rule(c.rule);
    const Outcome out = run(0);
    EXPECT_EQ(out.result, DownloadResult::refused) << out.error;
    EXPECT_FALSE(out.error.empty());
    if (c.error_part != nullptr) {
      EXPECT_NE(out.error.find(c.error_part), std::string::npos) << out.error;
    }
    EXPECT_EQ(out.sink_calls, 0);
  }
}

// A transfer through the bucket never gets ahead of it: N bytes at rate R
// take at least (N - burst) / R on the real clock. Only this lower bound is
// checked: a loaded machine can only make it slower.
TEST_F(DownloadRange, ABucketHoldsTheTransferToItsRate) {
  const std::string big = blob_bytes(400000);
  server_->put_file("files/big", big);
  TokenBucket bucket(1000000, system_rate_clock(nullptr));
  std::uint64_t calls_over_burst = 0;
  std::string received;
  const DownloadSink sink = [&](const char* data, std::uint64_t count) {
    if (count > bucket.burst()) ++calls_over_burst;
    received.append(data, static_cast<std::size_t>(count));
    return true;
  };
  std::uint32_t status = 0;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(download_range(session_, server_->base_url() + L"files/big", 0, big.size(), sink,
                           nullptr, status, error, {}, &bucket),
            DownloadResult::ok)
      << error;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(received == big);
  EXPECT_EQ(calls_over_burst, 0u);
  const auto floor_ms = (big.size() - bucket.burst()) * 1000 / bucket.rate();
  EXPECT_GE(elapsed, std::chrono::milliseconds(floor_ms));
}

// A stop while the transfer waits for the bucket ends it as cancelled.
TEST_F(DownloadRange, AStoppedBucketWaitCancels) {
  RateClock clock;
  std::uint32_t now = 0;
  clock.now_ms = [&now] { return now; };
  clock.wait = [](std::uint32_t) { return false; };
  TokenBucket bucket(1000, clock, 100);  // 100 bytes, then a wait that is stopped
  std::string received;
  const DownloadSink sink = [&](const char* data, std::uint64_t count) {
    received.append(data, static_cast<std::size_t>(count));
    return true;
  };
  std::uint32_t status = 0;
  std::string error;
  EXPECT_EQ(download_range(session_, server_->base_url() + L"files/blob", 0, kTotal, sink, nullptr,
                           status, error, {}, &bucket),
            DownloadResult::cancelled);
  EXPECT_EQ(error, "cancelled");
  EXPECT_EQ(received, data_.substr(0, 100));
}

}  // namespace
}  // namespace zrk
