// Throughput of hash_file over one file, best of N runs. Run through
// hash_throughput.sh, which compares it with reference tools on the same file
// in the same run.
//
//   bench_hash_throughput <file> [runs]
// prints: digest, bytes, best seconds and GB/s (10^9 bytes per second).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fs.h"
#include "support/sha256.h"
#include "support/text.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <file> [runs]\n", argv[0]);
    return 2;
  }
  const std::wstring path = zrk::full_path(zrk::from_utf8(argv[1]));
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::uint64_t size = 0;
  std::uint64_t time = 0;
  if (!zrk::file_info(path, size, time)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  double best = 0;
  std::string digest;
  for (int i = 0; i < runs; ++i) {
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    digest = zrk::hash_file(path, nullptr, &error);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (digest.empty()) {
      std::fprintf(stderr, "hash_file failed: %s\n", error.c_str());
      return 1;
    }
    if (i == 0 || seconds < best) best = seconds;
  }
  std::printf("%s %llu %.4f %.3f\n", digest.c_str(), static_cast<unsigned long long>(size), best,
              static_cast<double>(size) / best / 1e9);
  return 0;
}
