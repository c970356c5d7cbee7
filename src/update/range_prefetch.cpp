#include "update/range_prefetch.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "net/download_range.h"
#include "net/download_spans.h"
#include "support/log.h"

namespace zrk {
namespace {

std::string server_of(const std::wstring& url) {
  ParsedUrl parsed;
  std::string error;
  return parse_url(url, parsed, error) ? RangeSupport::key(parsed) : std::string();
}

}  // namespace

RangePrefetch::RangePrefetch(const HttpSession& http, std::wstring url, std::uint64_t total,
                             std::vector<ByteSpan> spans, unsigned threads, std::uint64_t max_ahead,
                             const std::atomic<bool>* cancel, TokenBucket* limit)
    : http_(http),
      url_(std::move(url)),
      total_(total),
      spans_(std::move(spans)),
      max_ahead_(max_ahead),
      group_bytes_(std::max<std::uint64_t>(1, max_ahead / std::max(1u, threads))),
      server_(server_of(url_)),
      cancel_(cancel),
      limit_(limit),
      states_(spans_.size(), State::waiting),
      data_(spans_.size()) {
  const std::size_t count = std::min<std::size_t>(threads, spans_.size());
  threads_.reserve(count);
  for (std::size_t t = 0; t < count; ++t) threads_.emplace_back([this] { work(); });
}

RangePrefetch::~RangePrefetch() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void RangePrefetch::work() {
  Group group;
  while (next_group(group)) {
    if (group.count == 1) {
      fetch_one(group.first);
    } else {
      fetch_several(group);
    }
  }
}

// The spans a thread fetches next: one left over from a declined request,
// else the next ones in file order, as many as one request may carry.
bool RangePrefetch::next_group(Group& group) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The span the writer waits for next starts whatever is held; any later
  // one only while the bytes ahead stay within the bound.
  changed_.wait(lock, [this] {
    if (stop_ || !redo_.empty() || next_ == spans_.size()) return true;
    const std::uint64_t size = spans_[next_].end - spans_[next_].offset;
    return next_ == taken_ || held_ + size <= max_ahead_;
  });
  if (stop_) return false;
  if (!redo_.empty()) {
    group = {redo_.front(), 1};
    redo_.erase(redo_.begin());
    states_[group.first] = State::running;
    return true;
  }
  if (next_ == spans_.size()) return false;
  std::size_t count = group_size();
  if (count > 1 && (server_.empty() || !http_.range_support().several(server_))) count = 1;
  group = {next_, count};
  for (std::size_t i = next_; i < next_ + count; ++i) {
    held_ += spans_[i].end - spans_[i].offset;
    states_[i] = State::running;
  }
  next_ += count;
  return true;
}

// How many spans from next_ one request takes: the first always, then more
// while the count, the request's bytes and the bytes held stay within bounds.
std::size_t RangePrefetch::group_size() const {
  std::uint64_t bytes = spans_[next_].end - spans_[next_].offset;
  std::size_t count = 1;
  while (next_ + count < spans_.size() && count < kMaxRangesPerRequest) {
    const ByteSpan& span = spans_[next_ + count];
    const std::uint64_t size = span.end - span.offset;
    if (bytes + size > group_bytes_ || held_ + bytes + size > max_ahead_) break;
    bytes += size;
    ++count;
  }
  return count;
}

void RangePrefetch::fetch_one(std::size_t i) {
  std::string bytes;
  const DownloadSink sink = [&](const char* data, std::uint64_t count) {
    if (stop_) return false;
    bytes.append(data, static_cast<std::size_t>(count));
    return true;
  };
  std::uint32_t status = 0;
  std::string error;
  ++requests_;
  const bool ok = download_span(http_, url_, spans_[i].offset, spans_[i].end, total_, sink, cancel_,
                                status, error, {}, limit_) == DownloadResult::ok;
  settle(i, ok, std::move(bytes));
}

// One request for the group's spans; each span goes to the writer as soon as
// its bytes are complete, and whatever did not come is fetched one range per
// request. When the server declines, so is everything asked of it later.
void RangePrefetch::fetch_several(const Group& group) {
  const std::vector<ByteSpan> asked(
      spans_.begin() + static_cast<std::ptrdiff_t>(group.first),
      spans_.begin() + static_cast<std::ptrdiff_t>(group.first + group.count));
  std::vector<std::string> bytes(group.count);
  std::vector<std::uint64_t> filled(group.count, 0);
  for (std::size_t r = 0; r < group.count; ++r) {
    bytes[r].resize(static_cast<std::size_t>(asked[r].end - asked[r].offset));
  }
  const PartSink sink = [&](std::size_t r, std::uint64_t offset, const char* data,
                            std::size_t count) {
    if (stop_) return false;
    std::memcpy(&bytes[r][static_cast<std::size_t>(offset - asked[r].offset)], data, count);
    filled[r] += count;
    if (filled[r] == bytes[r].size()) settle(group.first + r, true, std::move(bytes[r]));
    return true;
  };
  std::uint32_t status = 0;
  std::string error;
  ++requests_;
  const DownloadResult result =
      download_spans(http_, url_, asked, total_, sink, cancel_, status, error, limit_);
  const bool declined = result == DownloadResult::range_ignored ||
                        result == DownloadResult::range_rejected ||
                        result == DownloadResult::bad_answer;
  RangeSupport& support = http_.range_support();
  if (result == DownloadResult::ok) {
    support.answered(server_, true);
  } else if (declined) {
    support.answered(server_, false);
    log_write("%s: several ranges in one request failed (%s); one range per request from now on",
              server_.c_str(), error.c_str());
  } else {
    support.undecided(server_);
  }
  // What did not come is fetched one range per request, unless the run
  // ends or the sink refused.
  const bool again = result != DownloadResult::cancelled && result != DownloadResult::sink_failed;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t r = 0; r < group.count; ++r) {
      const std::size_t i = group.first + r;
      if (states_[i] != State::running) continue;
      if (again && !stop_) {
        states_[i] = State::waiting;
        redo_.insert(std::lower_bound(redo_.begin(), redo_.end(), i), i);
      } else {
        states_[i] = State::failed;
      }
    }
  }
  changed_.notify_all();
}

void RangePrefetch::settle(std::size_t i, bool ok, std::string bytes) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    states_[i] = ok ? State::arrived : State::failed;
    if (ok) data_[i] = std::move(bytes);
  }
  changed_.notify_all();
}

bool RangePrefetch::take(std::size_t i, std::string& data) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(
      lock, [&] { return stop_ || states_[i] == State::arrived || states_[i] == State::failed; });
  const bool arrived = states_[i] == State::arrived;
  data = std::move(data_[i]);
  data_[i] = std::string();
  if (states_[i] == State::arrived || states_[i] == State::failed) {
    held_ -= spans_[i].end - spans_[i].offset;
  }
  taken_ = i + 1;
  lock.unlock();
  changed_.notify_all();
  return arrived;
}

}  // namespace zrk
