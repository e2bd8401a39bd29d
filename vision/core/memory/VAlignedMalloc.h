#pragma once
// Aligned heap blocks for vector scratch buffers.
//
// aligned_malloc takes one heap block of size + alignment - 1 + one pointer
// bytes, returns the first address past the pointer slot that is a multiple
// of the alignment (a power of two), and keeps the block's start in the
// pointer-sized slot just below the returned address, where aligned_free
// finds it. The block is used at once by its callers, so a request the heap
// cannot meet (or whose size overflows) throws the allocator's out-of-memory
// ZException instead of returning null.

#include <cstddef>

namespace TavikVisionLib {

void* aligned_malloc(std::size_t size, std::size_t alignment);
// Frees a block of aligned_malloc; null is ignored.
void aligned_free(void* pointer);
// The C library's malloc, unaligned; freed with free.
void* plain_malloc(std::size_t size);

}  // namespace TavikVisionLib
