// Fuzzes the chunk index reader. Whatever the bytes, an accepted index must
// keep the format's promises (valid lengths, chunks adding up to the file
// size, each within the bounds, coarse counts adding up to the chunks) and
// write back to exactly the same bytes; its head alone must read back the
// same way; a refused one must say why in one line.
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
  zrk::ChunkIndexHead head;
  std::string head_error;
  const bool header = zrk::read_chunk_index_header(bytes, head, head_error);
  check(header || (!head_error.empty() && head_error.find('\n') == std::string::npos));
  if (header && head.head_size() <= size) {
    const bool read =
        zrk::read_chunk_index_head(bytes.substr(0, head.head_size()), head, head_error);
    check(read || !head_error.empty());
    if (read) check(head.first_fine.back() == head.fine_count);
  }
  zrk::ChunkIndex index;
  std::string error;
  if (!zrk::read_chunk_index(bytes, index, error)) {
    check(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
  }
  check(header);
  check(zrk::valid_chunk_params(index.params));
  check(zrk::valid_coarse_params(index.coarse_params));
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
  std::uint64_t grouped = 0;
  for (const zrk::CoarseEntry& entry : index.coarse) grouped += entry.count;
  check(grouped == index.chunks.size());
  check(zrk::write_chunk_index(index) == bytes);
  return 0;
}
