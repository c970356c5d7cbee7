// The low-speed rule for a back-end whose reads cannot watch it themselves
// (WinHTTP): a transfer that receives fewer than a given number of bytes per
// second over a window of seconds has stalled. Times come from the caller.
#pragma once

#include <cstdint>

namespace zrk {

class LowSpeedCheck {
 public:
  // Starts the first window at now_ms. bytes_per_second 0: never stalled.
  void start(std::uint32_t bytes_per_second, std::uint32_t window_s, std::uint32_t now_ms);

  // After a read that brought `bytes` at now_ms (milliseconds on a counter
  // that may wrap). False once a whole window passed with fewer than
  // bytes_per_second x window_s bytes; each full window starts the next.
  bool add(std::uint64_t bytes, std::uint32_t now_ms);

 private:
  std::uint64_t need_ = 0;  // bytes a window must bring
  std::uint32_t window_ms_ = 0;
  std::uint32_t window_start_ = 0;
  std::uint64_t window_bytes_ = 0;
};

}  // namespace zrk
