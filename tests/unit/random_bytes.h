// Reproducible random content for the chunking tests: the same seed gives
// the same bytes on every platform.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace zrk::test {

inline std::vector<unsigned char> random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> out(size);
  for (unsigned char& b : out) b = static_cast<unsigned char>(gen());
  return out;
}

}  // namespace zrk::test
