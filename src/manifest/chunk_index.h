// The chunk index of a file: how the publisher cut it and a short digest of
// every chunk, published as an ordinary content blob beside the file's own.
// Two levels: a small head (the coarse chunks, runs of fine chunks, see
// chunk_groups.h) that a launcher fetches whole, then the fine entries in
// file order, of which a launcher fetches by Range only those of the coarse
// chunks its installed file does not hold.
//
// Binary, little endian:
//   8 bytes  magic "ZRKCHNK2" (the 2 is the format version)
//   u32 x 3  minimum, average, maximum fine chunk length
//   u32 x 3  minimum, average, maximum fine chunks per coarse chunk
//   u64      file size
//   u32      fine chunk count
//   u32      coarse chunk count
//   u8       digest length D, 8 to 16
//   per coarse chunk: u16 fine count, then its 8-byte coarse digest
//   32 bytes SHA-256 of everything above (the head checks itself)
//   per fine chunk: its length (u16 when the maximum is below 65536, else
//   u32), then the first D bytes of its SHA-256
// The fine lengths add up to the file size; every fine chunk but the last is
// at least the minimum long, none is longer than the maximum or empty. The
// coarse counts add up to the fine count and are exactly the coarse chunks
// the grouping rule gives for the fine entries, each with its digest.
//
// Pure functions, no I/O, any thread. Errors are one English line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/chunk_groups.h"
#include "manifest/chunker.h"
#include "manifest/manifest.h"  // kMaxChunkIndexSize

namespace zrk {

inline constexpr char kChunkIndexMagic[8] = {'Z', 'R', 'K', 'C', 'H', 'N', 'K', '2'};
inline constexpr std::size_t kChunkIndexHeaderSize = 8 + 4 * 3 + 4 * 3 + 8 + 4 + 4 + 1;
inline constexpr std::size_t kCoarseEntrySize = 2 + kCoarseDigestSize;
inline constexpr std::size_t kHeadDigestSize = 32;
inline constexpr std::size_t kMinChunkDigestSize = 8;
inline constexpr std::size_t kMaxChunkDigestSize = 16;
// What the publisher writes: 64 bits tell the chunks of any real file apart
// (a false match only costs the whole download: every chunk written is
// checked, and the whole-file SHA-256 of the signed manifest decides), and
// every byte of an entry is paid on each change.
inline constexpr std::size_t kChunkDigestSize = 8;

// Bytes of a fine entry's length for chunks of at most `maximum` bytes.
constexpr std::size_t fine_length_size(std::uint32_t maximum) { return maximum < 65536 ? 2 : 4; }

struct ChunkEntry {
  std::uint32_t length = 0;
  std::array<unsigned char, kMaxChunkDigestSize> digest{};  // the first digest_size bytes count
};

struct CoarseEntry {
  std::uint32_t count = 0;
  std::array<unsigned char, kCoarseDigestSize> digest{};
};

// The head: the header and the coarse table, with where the fine table lies.
struct ChunkIndexHead {
  ChunkParams params;
  CoarseParams coarse_params;
  std::uint64_t file_size = 0;
  std::uint64_t fine_count = 0;
  std::uint64_t coarse_count = 0;
  std::size_t digest_size = kChunkDigestSize;
  std::vector<CoarseEntry> coarse;  // filled by read_chunk_index_head
  // first_fine[k]: the first fine chunk of coarse chunk k (coarse_count + 1
  // values, filled by read_chunk_index_head).
  std::vector<std::uint64_t> first_fine;

  std::uint64_t head_size() const {
    return kChunkIndexHeaderSize + coarse_count * kCoarseEntrySize + kHeadDigestSize;
  }
  std::uint64_t fine_entry_size() const { return fine_length_size(params.maximum) + digest_size; }
  std::uint64_t total_size() const { return head_size() + fine_count * fine_entry_size(); }
  // Where the fine entries of coarse chunk k start in the index blob.
  std::uint64_t fine_offset(std::size_t k) const {
    return head_size() + first_fine[k] * fine_entry_size();
  }
};

struct ChunkIndex {
  ChunkParams params;
  CoarseParams coarse_params;
  std::uint64_t file_size = 0;
  std::size_t digest_size = kChunkDigestSize;
  std::vector<CoarseEntry> coarse;
  std::vector<ChunkEntry> chunks;  // the fine entries in file order
};

// The head's parameters and coarse table with no fine entries yet.
ChunkIndex index_of_head(const ChunkIndexHead& head);

// The index of the chunks of a file of file_size bytes cut with params
// (records as from cut_and_hash_*), keeping digest_size bytes of each digest,
// grouped with coarse. False only when SHA-256 is unavailable.
[[nodiscard]] bool make_chunk_index(const ChunkParams& params, const CoarseParams& coarse,
                                    std::uint64_t file_size, std::size_t digest_size,
                                    const std::vector<ChunkRecord>& records, ChunkIndex& out);

// The binary form of index; index must be one read_chunk_index accepts.
// Empty when SHA-256 is unavailable.
std::string write_chunk_index(const ChunkIndex& index);

// Reads the fixed header (the first kChunkIndexHeaderSize bytes at least):
// out's parameters, sizes and counts, with coarse and first_fine still
// empty, so that the head's size is known before the coarse table is fetched.
[[nodiscard]] bool read_chunk_index_header(std::string_view bytes, ChunkIndexHead& out,
                                           std::string& error);

// Reads and checks the head (exactly head_size() bytes: header, coarse table
// and its digest), e.g. "chunk index: the head does not match its digest".
[[nodiscard]] bool read_chunk_index_head(std::string_view bytes, ChunkIndexHead& out,
                                         std::string& error);

// Reads the fine entries of coarse chunk k of head from bytes (exactly its
// count of entries) and checks them against its digest, the length rules
// and the grouping rule; appends them to out.
[[nodiscard]] bool read_fine_entries(std::string_view bytes, const ChunkIndexHead& head,
                                     std::size_t k, std::vector<ChunkEntry>& out,
                                     std::string& error);

// Parses and checks a whole index strictly; on failure error names what is
// wrong, e.g. "chunk index: chunk lengths add up to 10 bytes, not the file
// size 12"; out must not be used then.
[[nodiscard]] bool read_chunk_index(std::string_view bytes, ChunkIndex& out, std::string& error);

// The parameters the publisher writes for a file of the head's size
// (chunk_params_for, coarse_params, kChunkDigestSize) and nothing else: what
// the launcher and verify accept. Other lengths may be well formed yet cost
// without bound (tiny chunks make the seed's records outgrow the file), e.g.
// "chunk index: chunk lengths 64/64/64 are not the publisher's 512/2048/16384
// for a file of 1073741824 bytes".
[[nodiscard]] bool check_published_params(const ChunkIndexHead& head, std::string& error);

// read_chunk_index, then check_published_params.
[[nodiscard]] bool read_published_chunk_index(std::string_view bytes, ChunkIndex& out,
                                              std::string& error);

}  // namespace zrk
