// A stretch of bytes of a file: the unit a ranged request asks for.
#pragma once

#include <cstdint>

namespace zrk {

struct ByteSpan {
  std::uint64_t offset = 0;
  std::uint64_t end = 0;  // exclusive
};

}  // namespace zrk
