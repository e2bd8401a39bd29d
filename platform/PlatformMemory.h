#pragma once
// Memory advice to the operating system.

#include <cstddef>

namespace platform {

// Asks the system to back a large block (a whole picture) with huge pages
// where it can. A picture is touched from end to end right after it is
// allocated: with 4 KB pages that is a page fault every 4 KB, which costs more
// than the pixel loop itself on a virtual machine. Small blocks, and systems
// without the feature, are left alone; the block works the same either way.
void advise_large_block(void* block, std::size_t bytes);

} // namespace platform
