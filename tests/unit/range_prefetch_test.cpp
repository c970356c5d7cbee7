#include "update/range_prefetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download_fixture.h"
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
      {"one thread, the first answer cut",
       1,
       1u << 20,
       "\"cut_after\":10,\"count\":1",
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

}  // namespace
}  // namespace zrk
