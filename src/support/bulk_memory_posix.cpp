#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "support/bulk_memory.h"

namespace zrk {

namespace {

std::uintptr_t align_up(std::uintptr_t at) {
  return (at + kBulkBlockSize - 1) & ~std::uintptr_t{kBulkBlockSize - 1};
}

// madvise only hints: where transparent huge pages are off, or the range is
// refused, the memory stays in ordinary pages and works the same.
void advise_huge(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  madvise(data, bytes, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace

void* allocate_bulk(std::size_t bytes) {
  // One block more than needed is mapped, so that an aligned run of bytes
  // lies inside; the unaligned head and tail go back at once.
  const std::size_t mapped = bytes + kBulkBlockSize;
  void* map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) throw std::bad_alloc();
  // Offsets from the mapping, not integers turned into pointers.
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(map);
  const std::size_t head = align_up(start) - start;
  const std::size_t tail = mapped - head - bytes;
  char* const result = static_cast<char*>(map) + head;
  if (head != 0) munmap(map, head);
  if (tail != 0) munmap(result + bytes, tail);
  advise_huge(result, bytes);
  return result;
}

void release_bulk(void* block, std::size_t bytes) noexcept {
  if (block != nullptr) munmap(block, bytes);
}

void advise_bulk_fill(void* data, std::size_t bytes) noexcept {
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = align_up(start);
  const std::uintptr_t last = (start + bytes) & ~std::uintptr_t{kBulkBlockSize - 1};
  if (last > first) advise_huge(static_cast<char*>(data) + (first - start), last - first);
}

}  // namespace zrk
