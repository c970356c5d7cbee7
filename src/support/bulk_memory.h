// Memory for the few large buffers that a big manifest fills from start to
// end: the JSON tree's arena chunks and the manifest's records. Taking tens
// of megabytes of fresh memory one 4 KiB page fault at a time costs about as
// much as parsing them, so on Linux these buffers are asked for as huge
// pages (a hint the kernel may ignore); elsewhere they are plain heap memory.
//
// Any thread. Allocation failure throws std::bad_alloc, as operator new does.
#pragma once

#include <cstddef>

namespace zrk {

// The block size of allocate_bulk: one huge page on x86-64 Linux.
inline constexpr std::size_t kBulkBlockSize = std::size_t{2} << 20;

// Room for bytes (a non-zero multiple of kBulkBlockSize), aligned to
// kBulkBlockSize where huge pages are used and to alignof(std::max_align_t)
// elsewhere, and uninitialised. Free it with release_bulk and the same bytes.
void* allocate_bulk(std::size_t bytes);
void release_bulk(void* block, std::size_t bytes) noexcept;

// Hints that the not yet touched buffer [data, data + bytes) is about to be
// filled whole: the huge pages lying wholly inside it are asked for as such.
void advise_bulk_fill(void* data, std::size_t bytes) noexcept;

}  // namespace zrk
