// Aligned heap blocks: the block start is kept just below the aligned address.
#include "vision/core/memory/VAlignedMalloc.h"

#include "foundation/errors/ZException.h"
#include "foundation/memory/ZAllocator.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace TavikVisionLib {

void* aligned_malloc(std::size_t size, std::size_t alignment)
{
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        alignment = alignof(std::max_align_t);
    const std::size_t extra = alignment - 1 + sizeof(void*);
    if (size > std::numeric_limits<std::size_t>::max() - extra)
        throw ZException(z_out_of_memory_text, 0);
    // The global allocator pages images out before it gives up, and throws
    // when it does; its blocks come from the C heap, so free returns them.
    void* block = ZAllocator::inq_global().allocate(size + extra);
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(block) + sizeof(void*);
    const std::uintptr_t aligned = (first + alignment - 1) & ~std::uintptr_t(alignment - 1);
    void** slot = reinterpret_cast<void**>(aligned) - 1;
    *slot = block;
    return reinterpret_cast<void*>(aligned);
}

void aligned_free(void* pointer)
{
    if (pointer == nullptr)
        return;
    std::free(*(static_cast<void**>(pointer) - 1));
}

void* plain_malloc(std::size_t size)
{
    return std::malloc(size);
}

}  // namespace TavikVisionLib
