// Chunks grow geometrically up to a cap, so a small document stays small and
// a large one wastes at most the unused tail of its last chunks. Chunks of the
// cap's size are bulk memory, which a large document fills with far fewer
// page faults. A request larger than a quarter of the cap (the children of a
// long array) gets a heap chunk of its own and leaves the current chunk's free
// room in use.
#include "manifest/json_arena.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "support/bulk_memory.h"

namespace zrk {

namespace {

constexpr std::size_t kMaxChunkSize = kBulkBlockSize;

}  // namespace

struct JsonArena::Chunk {
  Chunk* next;
  std::size_t bulk_bytes;  // the size of a bulk block; 0 for heap memory
};

namespace {

// Chunk data starts here, after the header, so every alignment up to
// max_align_t holds.
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

JsonArena::JsonArena(JsonArena&& other) noexcept
    : chunks_(std::exchange(other.chunks_, nullptr)),
      pos_(std::exchange(other.pos_, nullptr)),
      end_(std::exchange(other.end_, nullptr)),
      next_size_(std::exchange(other.next_size_, 4096)) {}

JsonArena& JsonArena::operator=(JsonArena&& other) noexcept {
  if (this != &other) {
    release();
    chunks_ = std::exchange(other.chunks_, nullptr);
    pos_ = std::exchange(other.pos_, nullptr);
    end_ = std::exchange(other.end_, nullptr);
    next_size_ = std::exchange(other.next_size_, 4096);
  }
  return *this;
}

JsonArena::~JsonArena() { release(); }

void JsonArena::release() noexcept {
  while (chunks_ != nullptr) {
    Chunk* next = chunks_->next;
    if (chunks_->bulk_bytes != 0) {
      release_bulk(chunks_, chunks_->bulk_bytes);
    } else {
      ::operator delete(static_cast<void*>(chunks_));
    }
    chunks_ = next;
  }
  pos_ = nullptr;
  end_ = nullptr;
}

void* JsonArena::allocate_slow(std::size_t bytes, std::size_t align) {
  static_assert(kHeader >= sizeof(Chunk), "the chunk header must fit before the data");
  const bool own_chunk = bytes > kMaxChunkSize / 4;
  std::size_t size = bytes;
  if (!own_chunk) {
    size = next_size_;
    while (size < bytes + align) size *= 2;
  }
  // Once chunks reach the cap, the header comes out of the block, which
  // keeps a whole number of bulk blocks per chunk.
  const bool bulk = !own_chunk && size + kHeader >= kMaxChunkSize;
  if (bulk && size + kHeader > kMaxChunkSize) size = kMaxChunkSize - kHeader;
  Chunk* chunk =
      static_cast<Chunk*>(bulk ? allocate_bulk(kMaxChunkSize) : ::operator new(kHeader + size));
  chunk->next = chunks_;
  chunk->bulk_bytes = bulk ? kMaxChunkSize : 0;
  chunks_ = chunk;
  char* data = reinterpret_cast<char*>(chunk) + kHeader;
  if (own_chunk) return data;
  if (next_size_ < kMaxChunkSize) next_size_ *= 2;
  pos_ = data;
  end_ = data + size;
  return allocate(bytes, align);
}

}  // namespace zrk
