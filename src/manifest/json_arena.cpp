// Chunks grow geometrically up to a cap, so a small document stays small and
// a large one wastes at most the unused tail of its last chunks. A request
// larger than a quarter of the cap (the children of a long array) gets a
// chunk of its own and leaves the current chunk's free room in use.
#include "manifest/json_arena.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace zrk {

namespace {

constexpr std::size_t kMaxChunkSize = std::size_t{1} << 20;

}  // namespace

struct JsonArena::Chunk {
  Chunk* next;
};

namespace {

// Chunk data starts here, after the link, so every alignment up to
// max_align_t holds.
constexpr std::size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(void*), "the chunk link must fit before the data");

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
    ::operator delete(static_cast<void*>(chunks_));
    chunks_ = next;
  }
  pos_ = nullptr;
  end_ = nullptr;
}

void* JsonArena::allocate(std::size_t bytes, std::size_t align) {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(pos_);
  const std::size_t pad = static_cast<std::size_t>((align - at % align) % align);
  if (pos_ != nullptr && static_cast<std::size_t>(end_ - pos_) >= pad + bytes) {
    char* result = pos_ + pad;
    pos_ = result + bytes;
    return result;
  }
  return allocate_slow(bytes, align);
}

void* JsonArena::allocate_slow(std::size_t bytes, std::size_t align) {
  const bool own_chunk = bytes > kMaxChunkSize / 4;
  std::size_t size = bytes;
  if (!own_chunk) {
    size = next_size_;
    while (size < bytes + align) size *= 2;
  }
  Chunk* chunk = static_cast<Chunk*>(::operator new(kHeader + size));
  chunk->next = chunks_;
  chunks_ = chunk;
  char* data = reinterpret_cast<char*>(chunk) + kHeader;
  if (own_chunk) return data;
  if (next_size_ < kMaxChunkSize) next_size_ *= 2;
  pos_ = data;
  end_ = data + size;
  return allocate(bytes, align);
}

std::string_view JsonArena::copy(std::string_view text) {
  if (text.empty()) return std::string_view();
  char* chars = static_cast<char*>(allocate(text.size(), 1));
  std::memcpy(chars, text.data(), text.size());
  return std::string_view(chars, text.size());
}

}  // namespace zrk
