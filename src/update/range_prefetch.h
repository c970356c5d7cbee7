// Small ranges of a delta fetched ahead of the writer on a few threads, and
// several of them per request where the server answers that correctly
// (net/download_spans.h), so that an update with hundreds of changes is not
// hundreds of round trips one after the other. A server that does not is
// asked one range per request from then on (net/range_support.h). The writer
// still takes the spans strictly in file order and checks every chunk before
// it writes it; a range that failed here is simply fetched again by the
// writer, with its own retries and rules.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/byte_span.h"
#include "net/http_session.h"
#include "net/rate_limit.h"

namespace zrk {

class RangePrefetch {
 public:
  // Fetches spans (in file order, not overlapping, each at most max_ahead
  // bytes) of the total-byte blob at url on `threads` threads, holding at
  // most max_ahead bytes that the writer has not taken yet (the span the
  // writer waits for is always fetched). A request asks for up to
  // kMaxRangesPerRequest neighbouring spans of at most max_ahead / threads
  // bytes together. cancel (may be null) and limit (may be null) are those of
  // every transfer.
  RangePrefetch(const HttpSession& http, std::wstring url, std::uint64_t total,
                std::vector<ByteSpan> spans, unsigned threads, std::uint64_t max_ahead,
                const std::atomic<bool>* cancel, TokenBucket* limit);
  // Stops the transfers and joins the threads.
  ~RangePrefetch();
  RangePrefetch(const RangePrefetch&) = delete;
  RangePrefetch& operator=(const RangePrefetch&) = delete;

  // Waits for span i (taken in ascending order) and moves its bytes into
  // data: true when the answer was complete and fit the request, false when
  // it failed (the caller fetches the span itself).
  [[nodiscard]] bool take(std::size_t i, std::string& data);

  // The requests made so far (for the log and tests).
  std::size_t requests() const { return requests_; }

 private:
  enum class State { waiting, running, arrived, failed };
  struct Group {
    std::size_t first = 0;
    std::size_t count = 0;
  };
  void work();
  [[nodiscard]] bool next_group(Group& group);
  std::size_t group_size() const;
  void fetch_one(std::size_t i);
  void fetch_several(const Group& group);
  void settle(std::size_t i, bool ok, std::string bytes);

  const HttpSession& http_;
  const std::wstring url_;
  const std::uint64_t total_;
  const std::vector<ByteSpan> spans_;
  const std::uint64_t max_ahead_;
  const std::uint64_t group_bytes_;
  const std::string server_;  // the RangeSupport key; empty for a refused URL
  const std::atomic<bool>* cancel_;
  TokenBucket* limit_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<State> states_;
  std::vector<std::string> data_;
  std::size_t next_ = 0;           // the next span a thread starts
  std::vector<std::size_t> redo_;  // spans of a declined request, to fetch one by one
  std::size_t taken_ = 0;          // spans below this one are the writer's
  std::uint64_t held_ = 0;         // bytes of spans started and not taken
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> requests_{0};
  std::vector<std::thread> threads_;
};

}  // namespace zrk
