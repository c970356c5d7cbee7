// Content-defined chunking: a file is cut where a rolling gear hash of the
// last 64 bytes meets a mask, so an insertion or deletion moves only the cuts
// near it. The cuts depend only on the bytes and the three lengths, which the
// chunk index records; the launcher cuts its installed file with the index's
// lengths to find the chunks it already holds.
//
// Normalized chunking: below the average length the mask has two bits more
// than log2(average), from it on two bits fewer, which narrows the spread of
// chunk lengths around the average.
//
// Pure computation; a Chunker is used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zrk {

// The lengths that decide the cuts. Valid when 64 <= minimum <= average <=
// maximum <= kMaxChunkLength and average is a power of two (check with
// valid_chunk_params).
struct ChunkParams {
  std::uint32_t minimum = 0;
  std::uint32_t average = 0;
  std::uint32_t maximum = 0;
};

inline constexpr std::uint32_t kMinChunkLength = 64;
inline constexpr std::uint32_t kMaxChunkLength = 64u << 20;

bool valid_chunk_params(const ChunkParams& params);

// The lengths the publisher uses for a file of size bytes: an average of
// 2 KiB (small chunks make each change cost little; the two-level index
// keeps their entries off the wire where nothing changed), doubled until the
// file has at most 2^21 chunks on average, so that its index stays far under
// 64 MiB; minimum a quarter and maximum eight times the average.
ChunkParams chunk_params_for(std::uint64_t file_size);

// Finds cuts in a stream given in pieces of any size; the cuts do not depend
// on how the stream is split.
class Chunker {
 public:
  // params must be valid.
  explicit Chunker(const ChunkParams& params);

  // Scans data for the end of the current chunk and returns how many of its
  // bytes belong to that chunk: all of them, with cut false, when the chunk
  // goes on past data; otherwise the chunk ends after the returned count, cut
  // is true, and the next call starts a new chunk. The bytes after the end of
  // the stream's last cut form its last chunk (when there are any).
  std::size_t scan(const unsigned char* data, std::size_t size, bool& cut);

  // Bytes of the current chunk scanned so far.
  std::uint64_t pending() const { return length_; }

 private:
  std::uint32_t minimum_;
  std::uint32_t average_;
  std::uint32_t maximum_;
  std::uint64_t mask_small_;  // before the average length: harder to cut
  std::uint64_t mask_large_;  // from the average on: easier to cut
  std::uint64_t length_ = 0;
  std::uint64_t hash_ = 0;
};

// The chunk lengths of a whole buffer.
std::vector<std::uint32_t> chunk_lengths(const ChunkParams& params, const unsigned char* data,
                                         std::size_t size);

// One chunk with its place and the leading digest_size bytes of its SHA-256.
struct ChunkRecord {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::array<unsigned char, 32> digest{};
};

// Cuts and hashes a buffer. digest_size is 1 to 32.
[[nodiscard]] bool cut_and_hash_memory(const ChunkParams& params, std::size_t digest_size,
                                       const unsigned char* data, std::size_t size,
                                       std::vector<ChunkRecord>& out, std::string& error);

// Called with the bytes read so far (a running total); false cancels.
using ChunkProgress = std::function<bool(std::uint64_t bytes_read)>;

// Cuts and hashes the file at path, read once front to back in blocks of
// 4 MiB, so memory stays bounded whatever the file's size (the records
// themselves aside). error gets a one-line text naming the cause, "cancelled"
// when progress returned false. Blocking I/O; any thread.
[[nodiscard]] bool cut_and_hash_file(const std::wstring& path, const ChunkParams& params,
                                     std::size_t digest_size, std::vector<ChunkRecord>& out,
                                     std::string& error, const ChunkProgress& progress = nullptr);

// Reads the next bytes of a stream into buffer: got 0 at its end; false with a
// one-line error when the read fails.
using ChunkReader = std::function<bool(unsigned char* buffer, std::size_t capacity,
                                       std::size_t& got, std::string& error)>;

// The same for any stream, read in blocks of 4 MiB with read (for a file the
// caller holds open, such as one read at fixed offsets).
[[nodiscard]] bool cut_and_hash_stream(const ChunkReader& read, const ChunkParams& params,
                                       std::size_t digest_size, std::vector<ChunkRecord>& out,
                                       std::string& error, const ChunkProgress& progress = nullptr);

}  // namespace zrk
