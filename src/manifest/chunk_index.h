// The chunk index of a file: how the publisher cut it and a short digest of
// every chunk, published as an ordinary content blob beside the file's own.
//
// Binary, little endian:
//   8 bytes  magic "ZRKCHNK1" (the 1 is the format version)
//   u32      minimum chunk length
//   u32      average chunk length
//   u32      maximum chunk length
//   u64      file size
//   u32      chunk count
//   u8       digest length, 16 to 32
//   per chunk: u32 length, then the first digest-length bytes of its SHA-256
// The lengths add up to the file size; every chunk but the last is at least
// the minimum long, none is longer than the maximum or empty.
//
// Pure functions, no I/O, any thread. Errors are one English line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/chunker.h"
#include "manifest/manifest.h"  // kMaxChunkIndexSize

namespace zrk {

inline constexpr char kChunkIndexMagic[8] = {'Z', 'R', 'K', 'C', 'H', 'N', 'K', '1'};
inline constexpr std::size_t kChunkIndexHeaderSize = 8 + 4 * 3 + 8 + 4 + 1;
inline constexpr std::size_t kMinChunkDigestSize = 16;
inline constexpr std::size_t kMaxChunkDigestSize = 32;
// What the publisher writes: enough to tell chunks apart in any real file;
// the whole-file SHA-256 of the signed manifest decides in the end.
inline constexpr std::size_t kChunkDigestSize = 16;

struct ChunkEntry {
  std::uint32_t length = 0;
  std::array<unsigned char, 32> digest{};  // the first digest_size bytes count
};

struct ChunkIndex {
  ChunkParams params;
  std::uint64_t file_size = 0;
  std::size_t digest_size = kChunkDigestSize;
  std::vector<ChunkEntry> chunks;
};

// The index of the chunks of a file of file_size bytes cut with params
// (records as from cut_and_hash_*), keeping digest_size bytes of each digest.
ChunkIndex make_chunk_index(const ChunkParams& params, std::uint64_t file_size,
                            std::size_t digest_size, const std::vector<ChunkRecord>& records);

// The binary form of index; index must be one read_chunk_index accepts.
std::string write_chunk_index(const ChunkIndex& index);

// Parses and checks bytes strictly; on failure error names what is wrong,
// e.g. "chunk index: chunk lengths add up to 10 bytes, not the file size 12";
// out must not be used then.
[[nodiscard]] bool read_chunk_index(std::string_view bytes, ChunkIndex& out, std::string& error);

// read_chunk_index, then the parameters the publisher writes for a file of
// the index's size (chunk_params_for, kChunkDigestSize) and nothing else:
// what the launcher and verify accept. Other lengths may be well formed yet
// cost without bound (tiny chunks make the seed's records outgrow the file),
// e.g. "chunk index: chunk lengths 64/64/64 are not the publisher's
// 2048/8192/65536 for a file of 1073741824 bytes".
[[nodiscard]] bool read_published_chunk_index(std::string_view bytes, ChunkIndex& out,
                                              std::string& error);

}  // namespace zrk
