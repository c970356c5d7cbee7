#include <new>

#include "support/bulk_memory.h"

namespace zrk {

// Large pages on Windows need a privilege that players' accounts do not
// hold, so bulk memory is ordinary heap memory there.
void* allocate_bulk(std::size_t bytes) { return ::operator new(bytes); }

void release_bulk(void* block, std::size_t /*bytes*/) noexcept { ::operator delete(block); }

void advise_bulk_fill(void* /*data*/, std::size_t /*bytes*/) noexcept {}

}  // namespace zrk
