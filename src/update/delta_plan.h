// The plan of a delta download: which chunks of the target file the seeds
// (installed files: the one at the same path, others the recorded release
// lists) already hold, and which byte ranges of the target blob to fetch, in
// the order the ".part" file is written.
//
// Pure functions, no I/O, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "manifest/chunk_index.h"
#include "manifest/chunker.h"

namespace zrk {

// Where a chunk of a seed lies: which seed file (the caller's numbering),
// and where in it; found by the leading bytes of its digest.
struct SeedChunk {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t seed = 0;
};

// The seed's chunks sorted by their digest's leading bytes: the index's
// digest length (8 to 16 bytes, the rest of the 16-byte key zero) or, for a
// longer digest, its first 16: 32 bytes a chunk, about a third of a hash
// table's, which bounds a delta's memory for a seed of many small chunks.
// A short key may match a chunk that differs: every copied chunk is checked
// against the target index's digest as it is written.
class SeedMap {
 public:
  using Key = std::array<unsigned char, 16>;
  struct Entry {
    Key key{};
    SeedChunk chunk;
  };
  explicit SeedMap(std::vector<Entry> sorted) : entries_(std::move(sorted)) {}
  // The first seed chunk with the digest's leading 16 bytes, or null.
  const SeedChunk* find(const unsigned char* digest) const;
  std::size_t size() const { return entries_.size(); }
  // The sorted entries, handed back so that more seeds can join them.
  std::vector<Entry> take_entries() { return std::move(entries_); }

 private:
  std::vector<Entry> entries_;
};

// Adds the chunks of seed file `seed` (records as from cut_and_hash_*, cut
// with the target index's params and digest size) to entries.
void add_seed_chunks(std::vector<SeedMap::Entry>& entries, const std::vector<ChunkRecord>& chunks,
                     std::size_t digest_size, std::uint32_t seed);
// The same from the seed's fine entries (its chunks lie end to end), of
// digest_size bytes.
void add_seed_chunks(std::vector<SeedMap::Entry>& entries, const std::vector<ChunkEntry>& chunks,
                     std::size_t digest_size, std::uint32_t seed);
// The same from the seed's own chunk index.
void add_seed_chunks(std::vector<SeedMap::Entry>& entries, const ChunkIndex& index,
                     std::uint32_t seed);
// The map of entries; of equal chunks the first added counts.
SeedMap make_seed_map(std::vector<SeedMap::Entry> entries);
// The map of one seed's records, as seed file 0.
SeedMap make_seed_map(const std::vector<ChunkRecord>& seed_chunks, std::size_t digest_size);

struct DeltaOptions {
  // Two fetched ranges with at most this many reused bytes between them are
  // fetched as one: a request costs headers both ways and a round trip.
  std::uint64_t merge_gap = 16u << 10;
  // When more than this share of the file would be fetched, the whole
  // download is simpler and hardly dearer.
  unsigned whole_percent = 70;
};

// One piece of the target in file order: target_length bytes at
// target_offset, copied from the seed at seed_offset or fetched from the blob
// (the same offsets, since the blob is the target); seed names the seed file
// of a copy. first_chunk and
// chunk_count name the index's chunks it covers, so that each fetched chunk
// can be checked against its digest as it arrives.
struct DeltaStep {
  bool fetch = false;
  std::uint64_t target_offset = 0;
  std::uint64_t length = 0;
  std::uint64_t seed_offset = 0;  // copies only
  std::uint32_t seed = 0;         // copies only
  std::size_t first_chunk = 0;
  std::size_t chunk_count = 0;
};

struct DeltaPlan {
  // True when the whole download is the better way (too much to fetch, or
  // nothing to reuse); steps is then empty.
  bool whole = false;
  std::vector<DeltaStep> steps;
  std::uint64_t fetch_bytes = 0;
  std::uint64_t reused_bytes = 0;
  std::size_t fetch_ranges = 0;
};

// Walks the target's chunks against the seeds. A chunk counts as held when a
// seed has a chunk of the same digest and length; a seed chunk that lies
// beyond its file's size in seed_sizes (a map that does not fit the file),
// or names no seed there, counts as absent.
DeltaPlan plan_delta(const ChunkIndex& target, const SeedMap& seed,
                     const std::vector<std::uint64_t>& seed_sizes,
                     const DeltaOptions& options = {});
// One seed file (number 0) of seed_size bytes.
DeltaPlan plan_delta(const ChunkIndex& target, const SeedMap& seed, std::uint64_t seed_size,
                     const DeltaOptions& options = {});

}  // namespace zrk
