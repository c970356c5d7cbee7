// A clock for the update engine that never sleeps: each sleep moves its time
// on at once and is recorded, so tests assert on the waits the engine asked
// for instead of on how long they took. on_sleep runs at the start of every
// sleep, on the sleeping thread: the known point to cancel from, or to hold a
// download thread until the engine's stop flags are set.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "update/engine_settings.h"

namespace zrk::test {

class FakeClock {
 public:
  // Into the settings of an engine still to be built.
  void attach(EngineSettings& settings) {
    settings.now_ms = [this] { return now_.load(); };
    settings.sleep = [this](std::uint32_t ms) {
      if (on_sleep) on_sleep(ms);
      std::lock_guard<std::mutex> lock(mutex_);
      sleeps_.push_back(ms);
      now_ += ms;
    };
  }

  EngineSettings settings() {
    EngineSettings out;
    attach(out);
    return out;
  }

  // The time slept so far, in milliseconds, over every thread.
  std::uint64_t slept() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t sum = 0;
    for (std::uint32_t ms : sleeps_) sum += ms;
    return sum;
  }
  std::vector<std::uint32_t> sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }

  std::function<void(std::uint32_t ms)> on_sleep;

 private:
  // Starts near the wrap-around, so a wait across it is exercised too.
  std::atomic<std::uint32_t> now_{0xFFFFFF00u};
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> sleeps_;
};

}  // namespace zrk::test
