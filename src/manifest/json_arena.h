// Bump allocation for the nodes and text of one JSON tree: a document of many
// thousand values costs a few large blocks instead of one heap block per
// value, and the whole tree is released at once.
//
// Not thread-safe; memory is handed out uninitialised and never reused until
// the arena is destroyed. Objects placed in it are never destroyed one by
// one, so only objects whose destructor does nothing may live here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zrk {

class JsonArena {
 public:
  JsonArena() = default;
  JsonArena(JsonArena&& other) noexcept;
  JsonArena& operator=(JsonArena&& other) noexcept;
  JsonArena(const JsonArena&) = delete;
  JsonArena& operator=(const JsonArena&) = delete;
  ~JsonArena();

  // Uninitialised room for bytes, aligned to align (a power of two, at most
  // alignof(std::max_align_t)). bytes may be 0. Inline, as the reader asks
  // for room for every string and list of a document.
  void* allocate(std::size_t bytes, std::size_t align) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(pos_);
    const std::size_t pad = static_cast<std::size_t>((align - at % align) % align);
    if (pos_ != nullptr && static_cast<std::size_t>(end_ - pos_) >= pad + bytes) {
      char* result = pos_ + pad;
      pos_ = result + bytes;
      return result;
    }
    return allocate_slow(bytes, align);
  }

  // A copy of text kept in the arena; an empty text gives an empty view.
  std::string_view copy(std::string_view text) {
    if (text.empty()) return std::string_view();
    char* chars = static_cast<char*>(allocate(text.size(), 1));
    std::memcpy(chars, text.data(), text.size());
    return std::string_view(chars, text.size());
  }

 private:
  struct Chunk;
  void* allocate_slow(std::size_t bytes, std::size_t align);
  void release() noexcept;

  Chunk* chunks_ = nullptr;  // every chunk, newest first
  char* pos_ = nullptr;      // free room of the current chunk
  char* end_ = nullptr;
  std::size_t next_size_ = 4096;
};

}  // namespace zrk
