#include "update/range_prefetch.h"

#include <algorithm>
#include <utility>

#include "net/download_range.h"

namespace zrk {

RangePrefetch::RangePrefetch(const HttpSession& http, std::wstring url, std::uint64_t total,
                             std::vector<ByteSpan> spans, unsigned threads, std::uint64_t max_ahead,
                             const std::atomic<bool>* cancel, TokenBucket* limit)
    : http_(http),
      url_(std::move(url)),
      total_(total),
      spans_(std::move(spans)),
      max_ahead_(max_ahead),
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
  for (;;) {
    std::size_t i = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The span the writer waits for next starts whatever is held; any
      // later one only while the bytes ahead stay within the bound.
      changed_.wait(lock, [this] {
        if (stop_ || next_ == spans_.size()) return true;
        const std::uint64_t size = spans_[next_].end - spans_[next_].offset;
        return next_ == taken_ || held_ + size <= max_ahead_;
      });
      if (stop_ || next_ == spans_.size()) return;
      i = next_++;
      held_ += spans_[i].end - spans_[i].offset;
      states_[i] = State::running;
    }
    std::string bytes;
    const DownloadSink sink = [&](const char* data, std::uint64_t count) {
      if (stop_) return false;
      bytes.append(data, static_cast<std::size_t>(count));
      return true;
    };
    std::uint32_t status = 0;
    std::string error;
    const bool ok = download_span(http_, url_, spans_[i].offset, spans_[i].end, total_, sink,
                                  cancel_, status, error, {}, limit_) == DownloadResult::ok;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      states_[i] = ok ? State::arrived : State::failed;
      if (ok) data_[i] = std::move(bytes);
    }
    changed_.notify_all();
  }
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
