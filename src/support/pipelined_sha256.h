// SHA-256 of a byte stream, computed on a thread of its own while the caller
// goes on receiving and writing. Where hashing runs at about the speed of
// the network or the disk (any processor without SHA instructions), a
// download then takes the time of the slower of the two instead of their sum.
//
// update copies the bytes into one of a few 1 MiB buffers and waits only
// when all of them are still queued, so the caller may reuse its data at
// once. A caller that receives its data piece by piece may instead receive
// it straight into free_room and pass that to update, which then queues it
// without a copy. One caller thread at a time; when no thread can be
// started, the bytes are hashed on the caller's thread instead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "support/sha256.h"

namespace zrk {

class PipelinedSha256 {
 public:
  PipelinedSha256();
  ~PipelinedSha256();
  PipelinedSha256(const PipelinedSha256&) = delete;
  PipelinedSha256& operator=(const PipelinedSha256&) = delete;

  // Queues size bytes. False once hashing has failed (the digest is then
  // lost; finish reports it too).
  [[nodiscard]] bool update(const void* data, std::uint64_t size);

  // The free part of the buffer being filled (room > 0 bytes). Bytes written
  // there and then passed to update (the same pointer, at most room bytes)
  // are taken as they lie. Valid until the next update or finish.
  char* free_room(std::size_t& room);

  // Waits until every queued byte is hashed and writes the 32-byte digest.
  // False when hashing failed at any point; the object is spent afterwards.
  [[nodiscard]] bool finish(unsigned char* out);

 private:
  static constexpr std::size_t kBuffers = 4;
  static constexpr std::size_t kBufferSize = 1024 * 1024;

  struct Buffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };

  void hash_queued();   // the hashing thread's loop
  bool queue_filled();  // hands the buffer being filled to the thread
  void stop_thread();

  Sha256 hasher_;
  Buffer buffers_[kBuffers];
  // Guarded by mutex_: the ring of queued buffers [head_, head_ + queued_)
  // and the stop request. The buffer after the ring, filling_, is the one
  // being filled, which only the caller touches.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t head_ = 0;
  std::size_t queued_ = 0;
  bool stopping_ = false;
  std::size_t filling_ = 0;
  std::atomic<bool> failed_{false};
  bool threaded_ = false;
  std::thread thread_;
};

}  // namespace zrk
