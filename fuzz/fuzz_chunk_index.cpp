// Fuzzes the chunk index reader. Whatever the bytes, an accepted index must
// keep the format's promises (valid lengths, chunks adding up to the file
// size, each within the bounds) and write back to exactly the same bytes;
// a refused one must say why in one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "manifest/chunk_index.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zrk::ChunkIndex index;
  std::string error;
  if (!zrk::read_chunk_index(bytes, index, error)) {
    check(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
  }
  check(zrk::valid_chunk_params(index.params));
  check(index.digest_size >= zrk::kMinChunkDigestSize &&
        index.digest_size <= zrk::kMaxChunkDigestSize);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < index.chunks.size(); ++i) {
    const std::uint32_t length = index.chunks[i].length;
    check(length > 0 && length <= index.params.maximum);
    check(length >= index.params.minimum || i + 1 == index.chunks.size());
    sum += length;
  }
  check(sum == index.file_size);
  check(zrk::write_chunk_index(index) == bytes);
  return 0;
}
