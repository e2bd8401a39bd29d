#include "platform/PlatformHeap.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace platform {

namespace {

// The largest mapping threshold the C library accepts on 64-bit systems.
constexpr int mapped_from = 32 << 20;

} // namespace

bool keep_freed_blocks()
{
#ifdef __GLIBC__
    // A fixed threshold also stops the library from moving it with every
    // mapped block freed; the kept top is then the one set here.
    return mallopt(M_MMAP_THRESHOLD, mapped_from) == 1 && mallopt(M_TRIM_THRESHOLD, int(kept_heap_top)) == 1;
#else
    return false;
#endif
}

bool give_back_free_pages()
{
#ifdef __GLIBC__
    // Counting the free bytes walks the free lists; far cheaper than a
    // trim, which also walks every free block and pays for the pages that
    // fault in again.
    if (mallinfo2().fordblks < kept_free_bytes)
        return false;
    return malloc_trim(0) == 1;
#else
    return false;
#endif
}

} // namespace platform
