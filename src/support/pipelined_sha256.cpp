#include "support/pipelined_sha256.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace zrk {

PipelinedSha256::PipelinedSha256() {
  for (Buffer& buffer : buffers_) buffer.data.reset(new char[kBufferSize]);
  if (!hasher_.valid()) {
    failed_ = true;
    return;
  }
  try {
    thread_ = std::thread([this] { hash_queued(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    threaded_ = false;  // hashed on the caller's thread instead
  }
}

PipelinedSha256::~PipelinedSha256() { stop_thread(); }

void PipelinedSha256::stop_thread() {
  if (!threaded_) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  threaded_ = false;
}

void PipelinedSha256::hash_queued() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return queued_ > 0 || stopping_; });
    // finish stops the thread only once the ring is empty; a stop from the
    // destructor drops what is still queued.
    if (stopping_) return;
    // The buffer stays queued while it is hashed, so the caller cannot
    // refill it.
    Buffer& buffer = buffers_[head_];
    lock.unlock();
    const bool hashed = !failed_ && hasher_.update(buffer.data.get(), buffer.size);
    lock.lock();
    if (!hashed) failed_ = true;
    head_ = (head_ + 1) % kBuffers;
    --queued_;
    changed_.notify_all();
  }
}

bool PipelinedSha256::queue_filled() {
  if (!threaded_) {
    Buffer& filled = buffers_[filling_];
    const bool ok = !failed_ && hasher_.update(filled.data.get(), filled.size);
    if (!ok) failed_ = true;
    filled.size = 0;
    return ok;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ++queued_;
    changed_.notify_all();
    // The next buffer to fill must be free: wait while the ring is full.
    changed_.wait(lock, [this] { return queued_ < kBuffers; });
  }
  filling_ = (filling_ + 1) % kBuffers;
  buffers_[filling_].size = 0;
  return !failed_;
}

char* PipelinedSha256::free_room(std::size_t& room) {
  Buffer& buffer = buffers_[filling_];
  room = kBufferSize - buffer.size;  // a full buffer is queued at once
  return buffer.data.get() + buffer.size;
}

bool PipelinedSha256::update(const void* data, std::uint64_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (failed_) return false;
    Buffer& buffer = buffers_[filling_];
    const std::size_t room = kBufferSize - buffer.size;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, room));
    // Received into free_room: already in place.
    if (bytes != buffer.data.get() + buffer.size) {
      std::memcpy(buffer.data.get() + buffer.size, bytes, take);
    }
    buffer.size += take;
    bytes += take;
    size -= take;
    if (buffer.size == kBufferSize && !queue_filled()) return false;
  }
  return true;
}

bool PipelinedSha256::finish(unsigned char* out) {
  bool ok = !failed_;
  if (ok && buffers_[filling_].size > 0) ok = queue_filled();
  if (threaded_) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queued_ == 0; });
  }
  ok = ok && !failed_;
  stop_thread();
  failed_ = true;  // spent: a second finish or update fails
  return ok && hasher_.finish(out);
}

}  // namespace zrk
