// What a delta download fetches of the target's two-level chunk index: the
// head (header and coarse table) whole, then, once the seeds' fine chunks
// are known, the fine entries of just those coarse chunks no seed holds, by
// Range from the index blob (neighbouring coarse chunks in one
// range, a few ranges on threads of their own). Every byte is checked before
// it is used: the head against its own digest, each coarse chunk's fine
// entries against its coarse digest. The result is the target's complete
// fine index, the held coarse chunks' entries taken from the seeds' own.
//
// Blocking network I/O on the calling thread (and the fetch-ahead threads it
// joins before returning).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "manifest/chunk_index.h"
#include "manifest/chunker.h"
#include "net/http_session.h"
#include "net/rate_limit.h"

namespace zrk {

struct IndexSource {
  const HttpSession* http = nullptr;
  std::wstring url;        // the index blob
  std::uint64_t size = 0;  // its size in the signed manifest
  const std::atomic<bool>* cancel = nullptr;
  TokenBucket* limit = nullptr;
  // Waits ms before a retry; false when cancelled meanwhile.
  std::function<bool(std::uint32_t ms)> wait;
  // Progress: bytes about to be fetched (planned) and bytes that arrived.
  // The header's own bytes count as planned before the first call.
  std::function<void(std::uint64_t)> planned;
  std::function<void(std::uint64_t)> arrived;
};

enum class [[nodiscard]] IndexFetch{ok, cancelled, failed};

// Fetches and checks the head: the header, then the coarse table and its
// digest. On failure error is one line naming the cause; bytes planned but
// not arrived are in `unfetched`.
IndexFetch fetch_index_head(const IndexSource& source, ChunkIndexHead& head,
                            std::uint64_t& unfetched, std::string& error);

// True when some coarse chunk of records (cut with the head's lengths, such
// as a few sampled stretches of a seed) is one of the head's.
bool shares_coarse_chunk(const ChunkIndexHead& head, const std::vector<ChunkRecord>& records);

// The coarse chunks of the seeds' fine entries, each seed grouped on its own
// with the head's rule (so a file cut like the target gives the target's
// coarse chunks wherever they lie), found by coarse digest and fine count.
class SeedCoarseChunks {
 public:
  struct Held {
    std::array<unsigned char, kCoarseDigestSize> digest{};
    std::uint32_t seed = 0;
    std::uint32_t count = 0;
    std::size_t first = 0;  // its first fine entry in that seed's list
    std::uint64_t length = 0;
  };
  // Adds seed number `seed`'s fine entries (its chunks end to end, cut with
  // the head's lengths and digest length). Of equal coarse chunks the first
  // added is found. False only when SHA-256 is unavailable.
  [[nodiscard]] bool add(const ChunkIndexHead& head, std::uint32_t seed,
                         const std::vector<ChunkEntry>& fine);
  // The held coarse chunk with entry's digest and count, or null.
  const Held* find(const CoarseEntry& entry) const;
  // Bytes of the target in coarse chunks of head that no seed holds.
  std::uint64_t missing_bytes(const ChunkIndexHead& head) const;

 private:
  std::vector<Held> held_;  // sorted by digest
};

struct CompletedIndex {
  ChunkIndex index;
  std::size_t coarse_fetched = 0;  // coarse chunks whose fine entries were fetched
  std::uint64_t entry_bytes = 0;   // their bytes
  std::size_t ranges = 0;
};

// The target's whole fine index: the coarse chunks of head that `held` finds
// take their fine entries from that seed's list in seeds_fine (by seed
// number), the others are fetched and checked. On failure error names the
// cause and `unfetched` the bytes planned but not arrived.
IndexFetch complete_index(const IndexSource& source, const ChunkIndexHead& head,
                          const SeedCoarseChunks& held,
                          const std::vector<std::vector<ChunkEntry>>& seeds_fine,
                          CompletedIndex& out, std::uint64_t& unfetched, std::string& error);

}  // namespace zrk
