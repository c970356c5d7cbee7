// Coarse chunks: runs of consecutive fine chunks whose ends are decided by the
// fine chunks' lengths and digests alone, so that any list of fine records (a
// scanned installed file, or a published index) gives the same coarse chunks,
// and an insertion moves only the coarse ends near it. A coarse chunk's digest
// is hashed from its fine entries, so no file byte is hashed twice.
//
// A fine chunk ends its coarse chunk when the chunk count is at least the
// minimum and the digest's bytes 4 to 7 (little endian) are 0 modulo the
// average, or when the count reaches the maximum. The coarse digest is the
// first 8 bytes of the SHA-256 of each fine chunk's length (u32, little
// endian) followed by the first digest-length bytes of its digest. Both rules
// are part of the format.
//
// Pure computation, no I/O, any thread; a CoarseGrouper is one thread's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "manifest/chunker.h"
#include "support/sha256.h"

namespace zrk {

// In fine chunks. Valid when 1 <= minimum <= average <= maximum <=
// kMaxCoarseCount (check with valid_coarse_params).
struct CoarseParams {
  std::uint32_t minimum = 0;
  std::uint32_t average = 0;
  std::uint32_t maximum = 0;
};

inline constexpr std::uint32_t kMaxCoarseCount = 65535;  // stored in 2 bytes

bool valid_coarse_params(const CoarseParams& params);

// What the publisher uses for every file: coarse chunks of about 48 fine
// chunks, 12 to 192 (measured: fewer make the head dearer, more make each
// change fetch more fine entries).
CoarseParams coarse_params();

struct CoarseChunk {
  std::size_t first = 0;  // the first fine chunk
  std::uint32_t count = 0;
  std::uint64_t length = 0;  // bytes
  std::array<unsigned char, 8> digest{};
};

inline constexpr std::size_t kCoarseDigestSize = 8;

// True when a fine chunk with this digest, the count-th of its coarse chunk
// (1-based), ends it.
bool ends_coarse_chunk(const CoarseParams& params, std::uint32_t count,
                       const unsigned char* digest);

// Feeds fine chunks in order; each that ends a coarse chunk completes one.
class CoarseGrouper {
 public:
  // params must be valid; digest_size is the fine digest length hashed.
  CoarseGrouper(const CoarseParams& params, std::size_t digest_size)
      : params_(params), digest_size_(digest_size) {}

  // Adds the next fine chunk; true (with done filled) when it ended a coarse
  // chunk. False in `ok` when SHA-256 is unavailable.
  bool add(std::uint32_t length, const unsigned char* digest, CoarseChunk& done, bool& ok);
  // Completes the last coarse chunk when fine chunks are pending.
  bool finish(CoarseChunk& done, bool& ok);

 private:
  bool close(CoarseChunk& done, bool& ok);

  CoarseParams params_;
  std::size_t digest_size_;
  Sha256 sha_;
  CoarseChunk current_;
  std::size_t next_ = 0;
};

// The coarse chunks of a list of fine records, in order. False only when
// SHA-256 is unavailable.
[[nodiscard]] bool coarse_chunks_of(const CoarseParams& params, std::size_t digest_size,
                                    const std::vector<ChunkRecord>& records,
                                    std::vector<CoarseChunk>& out);

}  // namespace zrk
