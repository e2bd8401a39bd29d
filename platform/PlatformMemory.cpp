#include "platform/PlatformMemory.h"

#include <cstdint>

#include <sys/mman.h>

namespace platform {

namespace {

constexpr std::uintptr_t huge_page = std::uintptr_t(2) << 20;
// Below this a block has too few whole huge pages to be worth a system call.
constexpr std::size_t smallest_advised = std::size_t(4) << 20;

} // namespace

void advise_large_block(void* block, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    if (!block || bytes < smallest_advised)
        return;
    // Only the whole huge pages inside the block: the advice applies to the
    // pages it names, and the block's ends share pages with other blocks.
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(block) + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(huge_page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

} // namespace platform
