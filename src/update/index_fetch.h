// What a delta download fetches of the target's two-level chunk index: the
// head (header and coarse table) whole, then, once the seed's fine records
// are known, the fine entries of just those coarse chunks the seed does not
// hold, by Range from the index blob (neighbouring coarse chunks in one
// range, a few ranges on threads of their own). Every byte is checked before
// it is used: the head against its own digest, each coarse chunk's fine
// entries against its coarse digest. The result is the target's complete
// fine index, the held coarse chunks' entries taken from the seed's records.
//
// Blocking network I/O on the calling thread (and the fetch-ahead threads it
// joins before returning).
#pragma once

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

struct CompletedIndex {
  ChunkIndex index;
  std::size_t coarse_fetched = 0;  // coarse chunks whose fine entries were fetched
  std::uint64_t entry_bytes = 0;   // their bytes
  std::size_t ranges = 0;
};

// The target's whole fine index: the coarse chunks of head found among the
// seed's records (cut with the head's lengths and digest length) take their
// fine entries from there, the others are fetched and checked. On failure
// error names the cause and `unfetched` the bytes planned but not arrived.
IndexFetch complete_index(const IndexSource& source, const ChunkIndexHead& head,
                          const std::vector<ChunkRecord>& seed, CompletedIndex& out,
                          std::uint64_t& unfetched, std::string& error);

}  // namespace zrk
