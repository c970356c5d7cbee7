#include "update/range_prefetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "net/download_spans.h"
#include "support/text.h"

namespace zrk {
namespace {

using test::make_content;

class RangePrefetchTest : public test::DownloadEngineTest {};

// Every span is taken in order with exactly its bytes, also when the bound on
// the bytes held ahead is smaller than any span (the one the writer waits
// for always goes), and a span whose answer failed is reported as such.
TEST_F(RangePrefetchTest, SpansArriveInOrderWithinTheBoundAndFailuresShow) {
  const std::string content = make_content(300000, 9);
  const std::string digest = server->put_blob(content);
  const std::wstring url = updater().base_url() + L"files/" + from_utf8(digest);
  const std::vector<ByteSpan> spans = {
      {0, 1000}, {5000, 25000}, {100000, 100001}, {200000, 300000}};
  struct Case {
    const char* name;
    unsigned threads;
    std::uint64_t max_ahead;
    const char* rule;  // for the first request; nullptr: none
    std::vector<bool> arrived;
  };
  const Case cases[] = {
      {"four threads, room for all", 4, 1u << 20, nullptr, {true, true, true, true}},
      {"four threads, a bound below every span", 4, 10, nullptr, {true, true, true, true}},
      // The first request carries every span; cut, they are asked again one
      // by one, and the first span's own answer is cut too.
      {"one thread, the first two answers cut",
       1,
       1u << 20,
       "\"cut_after\":10,\"count\":2",
       {false, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    ASSERT_EQ(server->put_blob(content), digest);
    if (c.rule != nullptr) rule(digest, c.rule);
    RangePrefetch prefetch(updater().http(), url, content.size(), spans, c.threads, c.max_ahead,
                           nullptr, nullptr);
    for (std::size_t i = 0; i < spans.size(); ++i) {
      std::string data;
      EXPECT_EQ(prefetch.take(i, data), c.arrived[i]) << i;
      if (c.arrived[i]) {
        EXPECT_EQ(data, content.substr(spans[i].offset, spans[i].end - spans[i].offset)) << i;
      }
    }
  }
}

// Ending early (the writer handed over) stops and joins every thread, with
// spans still untaken.
TEST_F(RangePrefetchTest, EndingEarlyJoinsTheThreads) {
  const std::string content = make_content(100000, 10);
  const std::string digest = server->put_blob(content);
  const std::wstring url = updater().base_url() + L"files/" + from_utf8(digest);
  {
    RangePrefetch prefetch(updater().http(), url, content.size(),
                           {{0, 100}, {1000, 2000}, {3000, 4000}, {5000, 6000}}, 2, 1, nullptr,
                           nullptr);
    std::string data;
    EXPECT_TRUE(prefetch.take(0, data));
    EXPECT_EQ(data, content.substr(0, 100));
  }
}

// How a server answers a request for several spans decides what follows: a
// correct multipart answer (in any order, merged) serves them all in one
// request; one wide range, the whole file, 416 or a part outside the request
// make the spans come one per request, and the server is asked so for the rest
// of the session; a cut answer or an HTTP error is not held against it. Every
// span arrives exact either way.
TEST_F(RangePrefetchTest, SeveralSpansPerRequestOrOneEachWhereTheServerDeclines) {
  const std::string content = make_content(300000, 11);
  const std::vector<ByteSpan> spans = {
      {0, 1000}, {1500, 25000}, {100000, 100001}, {200000, 300000}};
  struct Case {
    const char* name;
    const char* rule;  // nullptr: none
    std::size_t first_requests;
    std::size_t later_requests;  // of a second prefetch over the same session
  };
  const Case cases[] = {
      {"parts in order", nullptr, 1, 1},
      {"parts in reverse order", "\"multi_range\":\"reversed\"", 1, 1},
      {"neighbours merged", "\"multi_range\":\"merged\"", 1, 1},
      {"one wide range", "\"multi_range\":\"wide\"", 5, 4},
      {"the whole file", "\"multi_range\":\"whole\"", 5, 4},
      {"416", "\"reject_range\":true,\"count\":1", 5, 4},
      {"a part outside the request", "\"multi_range\":\"outside\"", 2, 4},
      {"the answer cut after the first span", "\"cut_after\":2000,\"count\":1", 4, 1},
      {"HTTP 500", "\"status\":500,\"count\":1", 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    const std::string digest = server->put_blob(content);
    const std::wstring url = updater().base_url() + L"files/" + from_utf8(digest);
    if (c.rule != nullptr) rule(digest, c.rule);
    HttpSession http;  // a session of its own: nothing remembered
    std::string error;
    ASSERT_TRUE(http.open(L"ZRKLauncher/1.0.0", error)) << error;
    std::size_t before = 0;
    for (const std::size_t expected : {c.first_requests, c.later_requests}) {
      RangePrefetch prefetch(http, url, content.size(), spans, 1, 1u << 20, nullptr, nullptr);
      for (std::size_t i = 0; i < spans.size(); ++i) {
        std::string data;
        EXPECT_TRUE(prefetch.take(i, data)) << i;
        EXPECT_EQ(data, content.substr(spans[i].offset, spans[i].end - spans[i].offset)) << i;
      }
      const std::vector<std::string> asked = ranges(digest);
      ASSERT_GT(asked.size(), before);
      EXPECT_EQ(asked.size() - before, expected);
      if (expected == 1 || before == 0) {
        EXPECT_EQ(asked[before], "bytes=0-999,1500-24999,100000-100000,200000-299999");
      }
      before = asked.size();
    }
  }
}

// A request carries at most kMaxRangesPerRequest spans and at most
// max_ahead / threads bytes.
TEST_F(RangePrefetchTest, ARequestStaysWithinItsBounds) {
  const std::string content = make_content(400000, 12);
  const std::string digest = server->put_blob(content);
  const std::wstring url = updater().base_url() + L"files/" + from_utf8(digest);
  struct Case {
    const char* name;
    std::vector<ByteSpan> spans;
    unsigned threads;
    std::uint64_t max_ahead;
    std::vector<std::size_t> ranges_per_request;
  };
  std::vector<ByteSpan> many;
  for (std::uint64_t at = 0; at < 150 * 100; at += 100) many.push_back({at, at + 10});
  const Case cases[] = {
      {"150 small spans", many, 1, 1u << 20, {kMaxRangesPerRequest, kMaxRangesPerRequest, 22}},
      {"four spans, two threads sharing the bytes ahead",
       {{0, 100000}, {100000, 200000}, {200000, 300000}, {300000, 400000}},
       2,
       400000,
       {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    ASSERT_EQ(server->put_blob(content), digest);
    {
      RangePrefetch prefetch(updater().http(), url, content.size(), c.spans, c.threads, c.max_ahead,
                             nullptr, nullptr);
      for (std::size_t i = 0; i < c.spans.size(); ++i) {
        std::string data;
        EXPECT_TRUE(prefetch.take(i, data)) << i;
        EXPECT_EQ(data, content.substr(c.spans[i].offset, c.spans[i].end - c.spans[i].offset));
      }
    }
    std::vector<std::size_t> counts;
    for (const std::string& range : ranges(digest)) {
      counts.push_back(static_cast<std::size_t>(std::count(range.begin(), range.end(), ',')) + 1);
    }
    EXPECT_EQ(counts, c.ranges_per_request);
  }
}

}  // namespace
}  // namespace zrk
