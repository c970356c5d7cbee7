#include "net/low_speed.h"

namespace zrk {

void LowSpeedCheck::start(std::uint32_t bytes_per_second, std::uint32_t window_s,
                          std::uint32_t now_ms) {
  const std::uint32_t seconds = window_s == 0 ? 1 : window_s;
  need_ = static_cast<std::uint64_t>(bytes_per_second) * seconds;
  window_ms_ = seconds * 1000;
  window_start_ = now_ms;
  window_bytes_ = 0;
}

bool LowSpeedCheck::add(std::uint64_t bytes, std::uint32_t now_ms) {
  window_bytes_ += bytes;
  if (now_ms - window_start_ < window_ms_) return true;
  const bool enough = window_bytes_ >= need_;
  window_start_ = now_ms;
  window_bytes_ = 0;
  return enough;
}

}  // namespace zrk
